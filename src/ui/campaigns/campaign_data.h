#pragma once

#include "services/delivery_account.h"
#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// Column positions of the campaign table.
enum class CampaignColumn : int { NAME = 0, SUBJECT = 1, STATUS = 2, CREATED = 3, SCHEDULED = 4, SENT = 5 };

inline const QStringList& campaign_column_headers() {
    static const QStringList headers{QStringLiteral("Campaign Name"), QStringLiteral("Subject"),
                                     QStringLiteral("Status"),        QStringLiteral("Created"),
                                     QStringLiteral("Scheduled For"), QStringLiteral("Sent At")};
    return headers;
}

// One row of the campaign table, as the page prepared it for display.
struct CampaignData {
    qint64 id = 0;
    QString name;
    QString subject; // organisation-name token already replaced
    QString status;  // stored text; unknown texts still show
    DateTime created_at;
    OptDateTime scheduled_for;
    OptDateTime sent_at;
    std::optional<QString> from_email;
    std::optional<QString> from_name;
    // From the delivery rows of its latest run, read for sent and failed campaigns: how much of it went out.
    DeliveryAccount account;
    // The first run booked for it (a pending schedule, one still to come before a missed one), the zone it was
    // chosen in and how that schedule recurs ("weekly").
    OptDateTime next_run;
    QString next_run_zone;
    QString next_run_recurrence;
    // The zone the user chose for its runs (its latest schedule's); empty for one never scheduled. Its planned and
    // sent times are shown in it.
    QString zone;

    // A failed run that sent some of its rows: shown as partly sent, not as failed.
    bool partly_sent() const { return account.partly_sent(status); }
    bool resumable() const { return account.resumable(status); }
    // A sent run some of whose recipients failed: they can be sent again.
    bool sent_with_failures() const { return account.sent_with_failures(status); }
};

} // namespace vonnel
