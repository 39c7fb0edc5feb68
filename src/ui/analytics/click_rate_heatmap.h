/*
 * Presets the engagement heatmap for click rates with its own title, value label and colour scale;
 * data and painting stay with the base class.
 */
#pragma once

#include "ui/analytics/engagement_heatmap.h"

namespace vonnel {

class ClickRateHeatmap : public EngagementHeatmap {
    Q_OBJECT
public:
    explicit ClickRateHeatmap(QWidget* parent = nullptr) : EngagementHeatmap(parent) {
        set_title(QStringLiteral("Click Rate by Day & Hour"));
        set_value_label(QStringLiteral("Click Rate (%)"));
        set_colormap(QStringLiteral("PuBu"));
    }
};

} // namespace vonnel
