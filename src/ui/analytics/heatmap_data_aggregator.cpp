/*
 * Turns open, click or send events into counts per weekday and hour; typesOf decides which two
 * type strings belong to each kind. A list in memory goes through count, which adds 1 for each
 * matching event. Stored events arrive as groups already counted by date and hour, and
 * aggregate_stored adds each group's total to the weekday of its date.
 */
#include "ui/analytics/heatmap_data_aggregator.h"

#include "models/database.h"
#include "repositories/email_event_repository.h"
#include "utils/logging.h"

#include <chrono>

namespace vonnel {

namespace {

std::pair<const char*, const char*> typesOf(HeatmapDataAggregator::Kind kind) {
    switch (kind) {
    case HeatmapDataAggregator::Kind::Opens:
        return {"open", "unique_open"};
    case HeatmapDataAggregator::Kind::Clicks:
        return {"click", "unique_click"};
    // Sends leaves the switch for the last return, so the function ends in a pair whatever value
    // it gets.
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
    // Stored times are "YYYY-MM-DD HH:MM:SS.ffffff". The database counts per date and hour (a cut of the text
    // the index already holds in order); the few thousand groups are then put on their weekdays here.
    const auto [a, b] = typesOf(kind);
    HeatmapData grid;
    for (const auto& [key, events] :
         EmailEventRepository(session).count_by_hour(QLatin1String(a), QLatin1String(b), campaign_id)) {
        // The key "2024-03-05 14" is cut into 2024, 3, 5 and 14. toInt gives 0 for text that is no
        // number, so the flags are what tells a broken key from a real hour 0.
        bool okYear = false, okMonth = false, okDay = false, okHour = false;
        const int year = key.mid(0, 4).toInt(&okYear);
        const int month = key.mid(5, 2).toInt(&okMonth);
        const int day = key.mid(8, 2).toInt(&okDay);
        const int hour = key.mid(11, 2).toInt(&okHour);
        const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                                              std::chrono::day(unsigned(day))};
        if (!okYear || !okMonth || !okDay || !okHour || !ymd.ok() || hour < 0 || hour > 23)
            continue; // a time stamp that is not a date
        // 5 March 2024 is a Tuesday, encoded 2, so its row is (2 + 6) % 7 = 1. Many dates share a
        // cell, hence the adding.
        const std::chrono::weekday wd{std::chrono::sys_days(ymd)};
        grid.data()[size_t((wd.c_encoding() + 6) % 7)][size_t(hour)] += double(events);
    }
    return grid;
}

} // namespace vonnel
