#pragma once

#include "analytics/campaign_metrics.h"
#include "analytics/date_range_metrics.h"
#include "analytics/run_metrics.h"
#include "models/enums.h"
#include "utils/date_time.h"
#include "utils/logging.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// Read-only metrics queries over the delivery log and the stored provider events. Both range ends are
// inclusive and compared with the stored naive UTC times; an absent end is unbounded.
//
// Delivery rows give processed (sent, delivered, opened, clicked, bounced), delivered (delivered, opened,
// clicked) and bounces; an event count replaces the matching one when it is larger. Simulated events (id
// beginning "sim_") and events without an id are left out when asked.
class EventAggregator {
public:
    explicit EventAggregator(Session& session);

    CampaignMetrics get_campaign_metrics(qint64 campaign_id, const OptDateTime& start_date = std::nullopt,
                                         const OptDateTime& end_date = std::nullopt,
                                         bool exclude_simulated = false) const;
    // get_campaign_metrics of many campaigns with one grouped query per table instead of four per campaign.
    std::map<qint64, CampaignMetrics> get_campaigns_metrics(const std::vector<qint64>& campaign_ids,
                                                            const OptDateTime& start_date = std::nullopt,
                                                            const OptDateTime& end_date = std::nullopt,
                                                            bool exclude_simulated = false) const;

    // The current run of each campaign (all its rows when it does not recur), from its account: processed is what
    // went out (sent and bounced), delivered and bounces are its rows', the rows left out or still queued count
    // nowhere; the events are those since the run's occurrence began. Event counts replace the rows' as in
    // get_campaign_metrics, and leaving the simulated events out works the same way. Two grouped queries on events
    // for all the campaigns, besides the account's.
    std::map<qint64, RunMetrics> get_run_metrics(const std::vector<qint64>& campaign_ids,
                                                 bool exclude_simulated = false) const;
    RunMetrics get_run_metrics(qint64 campaign_id, bool exclude_simulated = false) const;
    // Every run that went out in [start, end], with the campaign it belongs to: a campaign that does not recur has
    // one run, of its Sent At; each occurrence of a recurring campaign is a run of its own, of the moment it began
    // (as its schedule's history tells it), with its rows and the events between its start and the next's.
    std::vector<RunMetrics> get_runs_in(const DateTime& start, const DateTime& end,
                                        bool exclude_simulated = false) const;

    qint64 get_delivery_count(qint64 campaign_id, const OptDateTime& start_date = std::nullopt,
                              const OptDateTime& end_date = std::nullopt) const;
    qint64 get_open_count(qint64 campaign_id, bool unique = true, const OptDateTime& start_date = std::nullopt,
                          const OptDateTime& end_date = std::nullopt) const;
    qint64 get_click_count(qint64 campaign_id, bool unique = true, const OptDateTime& start_date = std::nullopt,
                           const OptDateTime& end_date = std::nullopt) const;
    qint64 get_bounce_count(qint64 campaign_id, std::optional<BounceType> bounce_type = std::nullopt,
                            const OptDateTime& start_date = std::nullopt,
                            const OptDateTime& end_date = std::nullopt) const;
    qint64 get_spam_report_count(qint64 campaign_id, const OptDateTime& start_date = std::nullopt,
                                 const OptDateTime& end_date = std::nullopt) const;
    qint64 get_unsubscribe_count(qint64 campaign_id, const OptDateTime& start_date = std::nullopt,
                                 const OptDateTime& end_date = std::nullopt) const;
    // Highest count first.
    std::vector<QPair<QString, qint64>> get_click_urls(qint64 campaign_id, int limit = 10,
                                                       const OptDateTime& start_date = std::nullopt,
                                                       const OptDateTime& end_date = std::nullopt) const;
    DateRangeMetrics get_daily_metrics(qint64 campaign_id, const DateTime& start_date, const DateTime& end_date) const;
    // Event type to count, only the types that occur.
    QMap<QString, qint64> get_subscriber_engagement(qint64 subscriber_id,
                                                    std::optional<qint64> campaign_id = std::nullopt) const;

private:
    qint64 countEvents(qint64 campaign_id, EmailEventType type, bool distinctAddresses, const OptDateTime& start,
                       const OptDateTime& end, const char* extra = nullptr,
                       const std::optional<QString>& extraValue = std::nullopt) const;

    Session& m_session;
    Logger m_log;
};

} // namespace vonnel
