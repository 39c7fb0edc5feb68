/*
 * Fills the inherited line chart with an open rate series and, when given, a click rate series,
 * both over the same dates and coloured from one table.
 */
#include "ui/analytics/trend_line_chart.h"

namespace vonnel {

const QMap<QString, QString> TrendLineChart::TREND_COLORS = {
    {QStringLiteral("open_rate"), QStringLiteral("#2196F3")},
    {QStringLiteral("click_rate"), QStringLiteral("#4CAF50")},
    {QStringLiteral("bounce_rate"), QStringLiteral("#F44336")},
    {QStringLiteral("unsubscribe_rate"), QStringLiteral("#FF9800")}};

void TrendLineChart::set_open_rate_trend(const QStringList& dates, const std::vector<double>& open_rates,
                                         const std::vector<double>& click_rates) {
    // Clearing first makes a repeated call replace the old lines instead of adding to them.
    clear_series();
    add_series(QStringLiteral("Open Rate"), open_rates, dates, TREND_COLORS.value(QStringLiteral("open_rate")));
    if (!click_rates.empty())
        add_series(QStringLiteral("Click Rate"), click_rates, dates, TREND_COLORS.value(QStringLiteral("click_rate")));
}

} // namespace vonnel
