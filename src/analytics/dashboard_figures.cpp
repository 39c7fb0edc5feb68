#include "analytics/dashboard_figures.h"

#include "analytics/event_aggregator.h"
#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "services/delivery_account.h"

#include <algorithm>

namespace vonnel {

namespace {

// The sent and cut campaigns (those that may have sent) whose Sent At lies in the range, with their accounts.
std::vector<qint64> sentIn(Session& session, const DateTime& start, const DateTime& end) {
    std::vector<qint64> candidates;
    std::vector<QString> statuses;
    {
        auto q = session.query("SELECT id, status FROM campaigns WHERE status IN ('sent', 'failed') AND sent_at >= ? "
                               "AND sent_at <= ?",
                               start, end);
        while (q.next()) {
            candidates.push_back(q.toInt(0));
            statuses.push_back(q.toText(1));
        }
    }
    if (candidates.empty())
        return {};
    const QHash<qint64, DeliveryAccount> accounts = DeliveryAccount::of_campaigns(session, candidates);
    std::vector<qint64> ids;
    for (size_t i = 0; i < candidates.size(); ++i)
        if (accounts.value(candidates[i]).went_out(statuses[i]))
            ids.push_back(candidates[i]);
    return ids;
}

} // namespace

DashboardFigures DashboardFigures::read(Session& session, const DateTime& start, const DateTime& end,
                                        bool include_simulated) {
    DashboardFigures f;
    f.subscribers = session.scalarInt("SELECT count(*) FROM subscribers").value_or(0);
    f.active_campaigns =
        session.scalarInt("SELECT count(*) FROM campaigns WHERE status IN ('scheduled', 'sending')").value_or(0);
    const std::vector<qint64> ids = sentIn(session, start, end);
    f.campaigns = qint64(ids.size());
    if (ids.empty())
        return f;
    for (const auto& [id, run] : EventAggregator(session).get_run_metrics(ids, !include_simulated)) {
        f.sent += run.account.sent;
        f.processed += run.metrics.processed;
        f.delivered += run.metrics.delivered;
        f.bounces += run.metrics.bounces;
        f.unique_opens += run.metrics.unique_opens;
        f.unique_clicks += run.metrics.unique_clicks;
    }
    return f;
}

std::vector<Campaign> DashboardFigures::sent_campaigns(Session& session, const OptDateTime& since) {
    CampaignRepository repository(session);
    std::vector<Campaign> out = repository.get_by_status(CampaignStatus::SENT);
    std::vector<Campaign> cut = repository.get_by_status(CampaignStatus::FAILED);
    std::vector<qint64> cutIds;
    for (const Campaign& c : cut)
        cutIds.push_back(*c.id);
    const QHash<qint64, DeliveryAccount> accounts = DeliveryAccount::of_campaigns(session, cutIds);
    for (Campaign& c : cut)
        if (accounts.value(*c.id).went_out(QStringLiteral("failed")))
            out.push_back(std::move(c));
    if (since)
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const Campaign& c) { return !c.sent_at() || *c.sent_at() < *since; }),
                  out.end());
    std::stable_sort(out.begin(), out.end(), [](const Campaign& a, const Campaign& b) {
        if (a.sent_at().has_value() != b.sent_at().has_value())
            return a.sent_at().has_value();
        return a.sent_at() > b.sent_at();
    });
    return out;
}

} // namespace vonnel
