#pragma once

#include "services/delivery_account.h"

#include <QHash>

namespace vonnel {

class Session;

// The Campaigns page's counts bar: campaigns by status, a failed campaign whose run went out in part (or was cut
// short) counted as partly sent, as its Status cell reads, from the same accounts.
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
