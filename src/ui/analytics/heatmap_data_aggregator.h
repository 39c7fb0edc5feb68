#pragma once

#include "ui/analytics/heatmap_data.h"

#include <QString>
#include <optional>
#include <tuple>
#include <vector>

namespace vonnel {

class Session;

// Counts events into a weekday-by-hour grid, either from a list in memory or straight from the stored events.
class HeatmapDataAggregator {
public:
    // (time stamp, event type, campaign id); the campaign id is not looked at.
    using Event = std::tuple<DateTime, QString, qint64>;
    enum class Kind { Opens, Clicks, Sends };

    static HeatmapData aggregate_opens(const std::vector<Event>& events);
    static HeatmapData aggregate_clicks(const std::vector<Event>& events);
    static HeatmapData aggregate_sends(const std::vector<Event>& events);

    // The same counts over the stored events (of one campaign, or all), grouped by the database so the events
    // never pass through memory one by one.
    static HeatmapData aggregate_stored(Session& session, Kind kind, std::optional<qint64> campaign_id = std::nullopt);
};

} // namespace vonnel
