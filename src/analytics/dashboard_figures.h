#pragma once

#include "analytics/campaign_metrics.h"
#include "models/campaign.h"
#include "utils/date_time.h"

#include <vector>

namespace vonnel {

class Session;

// What the Analytics page's cards show: the subscribers, the active campaigns, and the runs that went out in a range
// of send times, told from each run's account as the Campaigns list tells it (a run cut short counts the messages it
// sent; a bounce is not a send).
struct DashboardFigures {
    qint64 subscribers = 0;
    qint64 active_campaigns = 0;
    qint64 campaigns = 0; // the campaigns whose run went out in the range
    qint64 sent = 0;      // the messages those runs sent, as their Status cells count them
    qint64 processed = 0; // what went out, bounces included: the bounce rate's denominator
    qint64 delivered = 0;
    qint64 bounces = 0;
    qint64 unique_opens = 0;
    qint64 unique_clicks = 0;

    // Opens and clicks of the delivered, or of what went out while no delivery is known.
    double open_rate() const { return CampaignMetrics::percent(unique_opens, rateBase()); }
    double click_rate() const { return CampaignMetrics::percent(unique_clicks, rateBase()); }
    double bounce_rate() const { return CampaignMetrics::percent(bounces, processed); }

    // The figures of the runs whose Sent At lies in [start, end]; simulated events count only when asked.
    static DashboardFigures read(Session& session, const DateTime& start, const DateTime& end, bool include_simulated);
    // The campaigns whose latest run sent something (sent, or partly sent), newest Sent At first; since, when given,
    // keeps those sent at or after it.
    static std::vector<Campaign> sent_campaigns(Session& session, const OptDateTime& since = std::nullopt);

private:
    qint64 rateBase() const { return delivered > 0 ? delivered : processed; }
};

} // namespace vonnel
