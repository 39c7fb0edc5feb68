#pragma once

#include "ui/analytics/base_chart_widget.h"

#include <vector>

class QGraphicsSimpleTextItem;

namespace vonnel {

// One bar per data point at positions 0, 1, 2, ..., each in its own colour, with its value written past its end.
class BarChartWidget : public BaseChartWidget {
    Q_OBJECT
public:
    explicit BarChartWidget(QWidget* parent = nullptr, QSizeF figsize = QSizeF(8, 4), int dpi = 100);

    void set_data(const QStringList& labels, const std::vector<double>& values, const QStringList& colors = {});
    void plot(bool horizontal = false, bool show_values = true, const QString& x_label = QString(),
              const QString& y_label = QString());
    void clear_data();
    const std::vector<ChartDataPoint>& data() const { return m_data; }

    // The texts written past the bars in the last drawing, in data order.
    QStringList value_texts() const;
    // "1,000" for 999.6: rounded half to even, commas between thousands.
    static QString value_text(double value);

protected:
    std::vector<ChartDataPoint> m_data;

protected:
    void clear_extras() override;

private:
    void place_value_labels();

    struct ValueLabel {
        QGraphicsSimpleTextItem* item;
        int position;
        double at; // the bar's end plus 2 % of the largest value
    };
    std::vector<ValueLabel> m_valueLabels;
    bool m_horizontal = false;
};

} // namespace vonnel
