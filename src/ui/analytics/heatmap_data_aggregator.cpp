#include "ui/analytics/heatmap_data_aggregator.h"

#include "models/database.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

std::pair<const char*, const char*> typesOf(HeatmapDataAggregator::Kind kind) {
    switch (kind) {
    case HeatmapDataAggregator::Kind::Opens:
        return {"open", "unique_open"};
    case HeatmapDataAggregator::Kind::Clicks:
        return {"click", "unique_click"};
    case HeatmapDataAggregator::Kind::Sends:
        break;
    }
    return {"processed", "delivered"};
}

HeatmapData count(const std::vector<HeatmapDataAggregator::Event>& events, HeatmapDataAggregator::Kind kind) {
    const auto [a, b] = typesOf(kind);
    HeatmapData grid;
    for (const auto& [when, type, campaign] : events) {
        (void)campaign;
        if (type == QLatin1String(a) || type == QLatin1String(b))
            grid.data()[size_t(HeatmapData::weekday_row(when))][size_t(when.hour())] += 1.0;
    }
    return grid;
}

} // namespace

HeatmapData HeatmapDataAggregator::aggregate_opens(const std::vector<Event>& events) {
    HeatmapData grid = count(events, Kind::Opens);
    get_logger("vonnel_app.ui.analytics.heatmap")->debug("Aggregated {} events into heatmap", events.size());
    return grid;
}

HeatmapData HeatmapDataAggregator::aggregate_clicks(const std::vector<Event>& events) {
    return count(events, Kind::Clicks);
}

HeatmapData HeatmapDataAggregator::aggregate_sends(const std::vector<Event>& events) {
    return count(events, Kind::Sends);
}

HeatmapData HeatmapDataAggregator::aggregate_stored(Session& session, Kind kind, std::optional<qint64> campaign_id) {
    // Stored times are "YYYY-MM-DD HH:MM:SS.ffffff": the date gives the weekday (%w, Sunday = 0), characters
    // 12 and 13 the hour.
#define HEATMAP_SELECT                                                                                                 \
    "SELECT (CAST(strftime('%w', substr(event_timestamp, 1, 10)) AS INTEGER) + 6) % 7, "                               \
    "CAST(substr(event_timestamp, 12, 2) AS INTEGER), count(*) FROM email_events WHERE "
    const auto [a, b] = typesOf(kind);
    auto q = campaign_id ? session.query(HEATMAP_SELECT "campaign_id = ? AND event_type IN (?, ?) GROUP BY 1, 2",
                                         *campaign_id, a, b)
                         : session.query(HEATMAP_SELECT "event_type IN (?, ?) GROUP BY 1, 2", a, b);
#undef HEATMAP_SELECT
    HeatmapData grid;
    while (q.next()) {
        if (q.isNull(0) || q.isNull(1))
            continue; // a time stamp that is not a date
        grid.set_value(int(q.toInt(0)), int(q.toInt(1)), double(q.toInt(2)));
    }
    return grid;
}

} // namespace vonnel
