/*
 * Builds the dashboard's totals and its list of campaigns that sent something. The totals add up
 * the runs that EventAggregator finds in the period, plus two plain counts that ignore the period.
 * The list joins campaigns marked sent with those failed ones whose delivery account shows that
 * mail went out, then filters and sorts them by send time.
 */
#include "analytics/dashboard_figures.h"

#include "analytics/event_aggregator.h"
#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "services/delivery_account.h"

#include <QSet>
#include <algorithm>

namespace vonnel {

DashboardFigures DashboardFigures::read(Session& session, const DateTime& start, const DateTime& end,
                                        bool include_simulated) {
    DashboardFigures f;
    f.subscribers = session.scalarInt("SELECT count(*) FROM subscribers").value_or(0);
    f.active_campaigns =
        session.scalarInt("SELECT count(*) FROM campaigns WHERE status IN ('scheduled', 'sending')").value_or(0);
    // Every run of the period, each occurrence of a recurring campaign among them; the card says how many
    // campaigns they are.
    QSet<qint64> campaigns;
    // The flag is inverted here because the aggregator asks what to exclude. Unique opens and
    // clicks are unique within one run only: an address that opened two runs adds 2.
    for (const RunMetrics& run : EventAggregator(session).get_runs_in(start, end, !include_simulated)) {
        campaigns.insert(run.metrics.campaign_id);
        f.sent += run.account.sent;
        f.processed += run.metrics.processed;
        f.delivered += run.metrics.delivered;
        f.bounces += run.metrics.bounces;
        f.unique_opens += run.metrics.unique_opens;
        f.unique_clicks += run.metrics.unique_clicks;
    }
    f.campaigns = campaigns.size();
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
    // With a lower bound, a campaign without a send time is removed, since it can't be placed in
    // the period.
    if (since)
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const Campaign& c) { return !c.sent_at() || *c.sent_at() < *since; }),
                  out.end());
    // Campaigns without a send time go last; equal times keep their order, sent ones before failed
    // ones.
    std::stable_sort(out.begin(), out.end(), [](const Campaign& a, const Campaign& b) {
        if (a.sent_at().has_value() != b.sent_at().has_value())
            return a.sent_at().has_value();
        return a.sent_at() > b.sent_at();
    });
    return out;
}

} // namespace vonnel
