#pragma once

#include "services/delivery_account.h"

#include <QHash>

namespace vonnel {

class Session;

// The Campaigns page's counts bar: campaigns by status, from the same accounts as the Status cells. A campaign
// whose run reached only part of its list (cut short, or sent with failures) is counted as partly sent, in the
// colour its cell reads in; "Sent" counts the runs that reached everyone.
struct CampaignCounts {
    qint64 total = 0;
    qint64 drafts = 0;
    qint64 scheduled = 0;
    qint64 sending = 0;
    qint64 sent = 0;
    qint64 partly_sent = 0;
    qint64 failed = 0;

    static CampaignCounts of(Session& session, const QHash<qint64, DeliveryAccount>& accounts);
};

} // namespace vonnel
