/*
 * An engagement heat map that starts with its own title, value label and RdYlGn scale; the
 * inherited setters can still replace them.
 */
#pragma once

#include "ui/analytics/engagement_heatmap.h"

namespace vonnel {

class OpenRateHeatmap : public EngagementHeatmap {
    Q_OBJECT
public:
    explicit OpenRateHeatmap(QWidget* parent = nullptr) : EngagementHeatmap(parent) {
        set_title(QStringLiteral("Open Rate by Day & Hour"));
        set_value_label(QStringLiteral("Open Rate (%)"));
        set_colormap(QStringLiteral("RdYlGn"));
    }
};

} // namespace vonnel
