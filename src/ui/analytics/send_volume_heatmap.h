/*
 * An engagement heat map for counts of sent emails; its starting title, value label and Blues
 * scale are what it changes.
 */
#pragma once

#include "ui/analytics/engagement_heatmap.h"

namespace vonnel {

class SendVolumeHeatmap : public EngagementHeatmap {
    Q_OBJECT
public:
    explicit SendVolumeHeatmap(QWidget* parent = nullptr) : EngagementHeatmap(parent) {
        set_title(QStringLiteral("Send Volume by Day & Hour"));
        set_value_label(QStringLiteral("Emails Sent"));
        set_colormap(QStringLiteral("Blues"));
    }
};

} // namespace vonnel
