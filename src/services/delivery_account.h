#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>

namespace vonnel {

class Session;

// How a campaign's current run stands, read from its delivery rows: the one account that the campaign list,
// its counts bar and the run reports all tell, so that none of them can say another thing.
struct DeliveryAccount {
    qint64 sent = 0;     // went out (later events such as "opened" included)
    qint64 failed = 0;   // failed sends and bounces, not the rows left out
    qint64 retryable = 0; // the failed sends alone: a bounce is not sent again
    qint64 queued = 0;   // still to go, the rows in doubt among them
    qint64 in_doubt = 0; // queued rows whose message may have left before the program ended
    qint64 left_out = 0; // never sent: the subscriber was no longer a recipient
    OptDateTime first_sent_at;
    OptDateTime last_sent_at;
    QStringList causes; // the failures' own texts, each once

    // The rows the run was for.
    qint64 run_rows() const { return sent + failed + queued; }
    // The rows of the campaign's current occurrence (every row of a campaign that does not recur).
    static DeliveryAccount of_campaign(Session& session, qint64 campaign_id);
    // The rows made since the moment, and those still queued; every row without one.
    static DeliveryAccount since(Session& session, qint64 campaign_id, const OptDateTime& start);
    // What one run did: the rows it changed since it began, and those still queued.
    static DeliveryAccount of_run(Session& session, qint64 campaign_id, const DateTime& run_start);

    // A "failed" campaign some of whose run went out.
    bool partly_sent(const QString& status) const { return status == QLatin1String("failed") && sent > 0; }
    // A "sent" campaign some of whose recipients its run did not reach: they can be sent again.
    bool sent_with_failures(const QString& status) const { return status == QLatin1String("sent") && failed > 0; }
    // Such a campaign has failed sends that a send of the failures would reach.
    bool can_send_failures(const QString& status) const { return status == QLatin1String("sent") && retryable > 0; }
    // "Partly sent (84 of 110)", "Sent with failures (11 of 14)", or the status's own label.
    QString status_text(const QString& status, const QString& label) const;
};

} // namespace vonnel
