#pragma once

#include "utils/date_time.h"

#include <array>
#include <utility>
#include <vector>

namespace vonnel {

// A value for every hour of every weekday: row 0 is Monday, row 6 Sunday; column = hour 0 to 23.
class HeatmapData {
public:
    static constexpr int DAYS = 7;
    static constexpr int HOURS = 24;
    using Grid = std::array<std::array<double, HOURS>, DAYS>;

    HeatmapData() = default;

    // Logs a warning and changes nothing outside the grid.
    void set_value(int day, int hour, double value);
    // 0.0 outside the grid.
    double get_value(int day, int hour) const;
    double get_max() const;
    double get_min() const;

    Grid& data() { return m_data; }
    const Grid& data() const { return m_data; }
    // The same grid under its other name.
    const Grid& matrix() const { return m_data; }

    // Each cell sums the values of the events in that weekday and hour, times taken as given (stored times are
    // UTC, so cells are UTC weekdays and hours).
    static HeatmapData from_events(const std::vector<std::pair<DateTime, double>>& events);
    // Row of a time's weekday, Monday = 0.
    static int weekday_row(const DateTime& t);

private:
    Grid m_data{};
};

} // namespace vonnel
