/*
 * Tallies the campaigns table in one pass, by stored status and, for sent and failed campaigns, by
 * the delivery account the caller supplies.
 */
#include "services/campaign_counts.h"

#include "models/database.h"

namespace vonnel {

CampaignCounts CampaignCounts::of(Session& session, const QHash<qint64, DeliveryAccount>& accounts) {
    CampaignCounts c;
    auto q = session.query("SELECT id, status FROM campaigns");
    while (q.next()) {
        // Counted before the status is read: a status not named below shows in the total alone.
        ++c.total;
        const QString status = q.toText(1);
        if (status == QLatin1String("draft"))
            ++c.drafts;
        else if (status == QLatin1String("scheduled"))
            ++c.scheduled;
        else if (status == QLatin1String("sending"))
            ++c.sending;
        else if (status == QLatin1String("sent"))
            ++(accounts.value(q.toInt(0)).sent_with_failures(status) ? c.partly_sent : c.sent);
        else if (status == QLatin1String("failed"))
            ++(accounts.value(q.toInt(0)).partly_sent(status) ? c.partly_sent : c.failed);
    }
    return c;
}

} // namespace vonnel
