/*
 * Hands one figure per campaign to the bar chart and retitles it at once; the bars wait for
 * plot().
 */
#include "ui/analytics/campaign_comparison_chart.h"

namespace vonnel {

void CampaignComparisonChart::set_campaign_comparison(const QStringList& campaign_names,
                                                      const std::vector<double>& values, const QString& metric_name) {
    set_data(campaign_names, values);
    set_title(QStringLiteral("Campaign Comparison: %1").arg(metric_name));
}

} // namespace vonnel
