#pragma once

#include "ui/analytics/base_chart_widget.h"

#include <vector>

namespace vonnel {

// Lines through the values of each series at positions 0, 1, 2, ...; the labels of the last series that has
// any name every step-th position.
class LineChartWidget : public BaseChartWidget {
    Q_OBJECT
public:
    explicit LineChartWidget(QWidget* parent = nullptr, QSizeF figsize = QSizeF(8, 4), int dpi = 100);

    void add_series(const QString& name, const std::vector<double>& values, const QStringList& labels = {},
                    const QString& color = QString());
    void plot(bool show_markers = true, bool show_legend = true, const QString& x_label = QString(),
              const QString& y_label = QString());
    void clear_series();
    const std::vector<ChartSeries>& series() const { return m_series; }

    // At most about ten labelled ticks: every step-th of count labels.
    static int tick_step(int count) { return count / 10 > 1 ? count / 10 : 1; }

protected:
    std::vector<ChartSeries> m_series;
};

} // namespace vonnel
