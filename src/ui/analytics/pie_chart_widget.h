#pragma once

#include "ui/analytics/base_chart_widget.h"

#include <optional>
#include <vector>

class QPieSeries;

namespace vonnel {

// Slices in data order counter-clockwise from start_angle (degrees from the positive horizontal axis).
class PieChartWidget : public BaseChartWidget {
    Q_OBJECT
public:
    explicit PieChartWidget(QWidget* parent = nullptr, QSizeF figsize = QSizeF(6, 6), int dpi = 100);

    void set_data(const QStringList& labels, const std::vector<double>& values, const QStringList& colors = {});
    void plot(bool show_percentages = true, bool show_legend = true, std::optional<int> explode_index = std::nullopt,
              double start_angle = 90);
    void clear_data();
    const std::vector<ChartDataPoint>& data() const { return m_data; }

    // The series of the last drawing, or null.
    QPieSeries* pie() const;
    // "90.0%": one slice's share of the total.
    static QString percent_text(double value, double total);

protected:
    std::vector<ChartDataPoint> m_data;
};

} // namespace vonnel
