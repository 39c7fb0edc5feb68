/*
 * Adds fixed trend colours and a single filling call to the general line chart.
 */
#pragma once

#include "ui/analytics/line_chart_widget.h"

#include <QMap>

namespace vonnel {

// Open and click rates (percentages) over dates.
class TrendLineChart : public LineChartWidget {
    Q_OBJECT
public:
    static const QMap<QString, QString> TREND_COLORS;

    explicit TrendLineChart(QWidget* parent = nullptr) : LineChartWidget(parent) {}

    // Replaces the series shown; empty click_rates leave out the second line.
    void set_open_rate_trend(const QStringList& dates, const std::vector<double>& open_rates,
                             const std::vector<double>& click_rates = {});
};

} // namespace vonnel
