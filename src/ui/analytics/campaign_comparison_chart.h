#pragma once

#include "ui/analytics/bar_chart_widget.h"

namespace vonnel {

// One bar per campaign for one figure, in the default colours by position.
class CampaignComparisonChart : public BarChartWidget {
    Q_OBJECT
public:
    explicit CampaignComparisonChart(QWidget* parent = nullptr) : BarChartWidget(parent) {}

    void set_campaign_comparison(const QStringList& campaign_names, const std::vector<double>& values,
                                 const QString& metric_name = QStringLiteral("Value"));
};

} // namespace vonnel
