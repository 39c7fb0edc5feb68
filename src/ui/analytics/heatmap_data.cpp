/*
 * Keeps one number per weekday and hour in a grid that starts at zero, and adds timed events into
 * it, with weekday_row choosing the row.
 */
#include "ui/analytics/heatmap_data.h"

#include "utils/logging.h"

#include <algorithm>
#include <chrono>

namespace vonnel {

void HeatmapData::set_value(int day, int hour, double value) {
    if (day < 0 || day >= DAYS || hour < 0 || hour >= HOURS) {
        get_logger("vonnel_app.ui.analytics.heatmap")->warn("Invalid day {} or hour {}", day, hour);
        return;
    }
    m_data[size_t(day)][size_t(hour)] = value;
}

double HeatmapData::get_value(int day, int hour) const {
    if (day < 0 || day >= DAYS || hour < 0 || hour >= HOURS)
        return 0.0;
    return m_data[size_t(day)][size_t(hour)];
}

// Starting from a cell instead of 0 keeps the result right when every value is negative; get_min
// does the same.
double HeatmapData::get_max() const {
    double best = m_data[0][0];
    for (const auto& row : m_data)
        best = std::max(best, *std::max_element(row.begin(), row.end()));
    return best;
}

double HeatmapData::get_min() const {
    double least = m_data[0][0];
    for (const auto& row : m_data)
        least = std::min(least, *std::min_element(row.begin(), row.end()));
    return least;
}

// c_encoding counts Sunday as 0, so the shift puts Monday first: Monday (1 + 6) % 7 = 0, Sunday (0
// + 6) % 7 = 6.
int HeatmapData::weekday_row(const DateTime& t) {
    const std::chrono::weekday wd{std::chrono::floor<std::chrono::days>(t.timePoint())};
    return int((wd.c_encoding() + 6) % 7);
}

HeatmapData HeatmapData::from_events(const std::vector<std::pair<DateTime, double>>& events) {
    HeatmapData grid;
    for (const auto& [when, value] : events)
        grid.m_data[size_t(weekday_row(when))][size_t(when.hour())] += value;
    return grid;
}

} // namespace vonnel
