/*
 * Keeps labelled values, each with an optional colour, and draws them as slices on the inherited
 * chart. set_data only stores the points, so plot has to be called again before new data is seen.
 * The series is not kept in a member: pie() looks it up in the chart each time.
 */
#include "ui/analytics/pie_chart_widget.h"

#include "utils/number_format.h"

#include <QChart>
#include <QLegend>
#include <QPieLegendMarker>
#include <QPieSeries>
#include <QPieSlice>
#include <algorithm>

namespace vonnel {

PieChartWidget::PieChartWidget(QWidget* parent, QSizeF figsize, int dpi) : BaseChartWidget(parent, figsize, dpi) {}

// Pairs the lists by position up to the shorter of labels and values: 4 labels with 3 values give
// 3 points. A point beyond the end of colors gets an empty colour, which plot passes to color_for
// along with the slice's index.
void PieChartWidget::set_data(const QStringList& labels, const std::vector<double>& values, const QStringList& colors) {
    m_data.clear();
    const size_t n = std::min(size_t(labels.size()), values.size());
    for (size_t i = 0; i < n; ++i)
        m_data.push_back(
            {labels.at(qsizetype(i)), values[i], qsizetype(i) < colors.size() ? colors.at(qsizetype(i)) : QString()});
}

void PieChartWidget::clear_data() {
    m_data.clear();
    clear();
}

QPieSeries* PieChartWidget::pie() const {
    const auto all = m_chart->series();
    return all.isEmpty() ? nullptr : qobject_cast<QPieSeries*>(all.constFirst());
}

// A zero total gives a share of 0 instead of a division by zero; 45 of 50 gives 90.0.
QString PieChartWidget::percent_text(double value, double total) {
    return fixed_point(total != 0 ? value / total * 100.0 : 0.0, 1) + QLatin1Char('%');
}

void PieChartWidget::plot(bool show_percentages, bool show_legend, std::optional<int> explode_index,
                          double start_angle) {
    begin_plot();
    if (m_data.empty()) {
        refresh();
        return;
    }
    double total = 0;
    for (const ChartDataPoint& p : m_data)
        total += p.value;
    auto* series = new QPieSeries;
    // Qt counts clockwise from twelve o'clock; a negative span runs the slices counter-clockwise.
    const double qtStart = 90.0 - start_angle;
    series->setPieStartAngle(qtStart);
    series->setPieEndAngle(qtStart - 360.0);
    series->setPieSize(0.8);
    QFont labelFont = font();
    labelFont.setPointSize(9);
    labelFont.setBold(true);
    for (size_t i = 0; i < m_data.size(); ++i) {
        const ChartDataPoint& p = m_data[i];
        auto* slice = series->append(chart_text(p.label), p.value);
        const QColor color(color_for(p.color, int(i)));
        slice->setColor(color);
        slice->setBorderColor(Qt::white);
        // An index outside the data matches no slice, and the pie is drawn whole.
        if (explode_index && *explode_index == int(i)) {
            slice->setExploded(true);
            slice->setExplodeDistanceFactor(0.1);
        }
        if (show_legend) {
            // Slices carry only their share; the legend names them.
            if (show_percentages) {
                slice->setLabel(percent_text(p.value, total));
                slice->setLabelPosition(QPieSlice::LabelInsideHorizontal);
                slice->setLabelColor(Qt::white);
                slice->setLabelFont(labelFont);
                slice->setLabelVisible(true);
            }
        } else {
            slice->setLabel(show_percentages
                                ? QStringLiteral("%1 %2").arg(chart_text(p.label), percent_text(p.value, total))
                                : p.label);
            slice->setLabelPosition(QPieSlice::LabelOutside);
            slice->setLabelVisible(true);
        }
    }
    m_chart->addSeries(series);
    if (show_legend) {
        QLegend* legend = m_chart->legend();
        legend->setAlignment(Qt::AlignRight);
        QFont legendFont = legend->font();
        legendFont.setPointSize(9);
        legend->setFont(legendFont);
        // Legend markers take their text from the slices, which may by now read "25.0%", so the
        // names are written over it here. This has to follow addSeries, because the legend has no
        // markers for a series that is not in the chart.
        const auto markers = legend->markers(series);
        for (int i = 0; i < markers.size() && i < int(m_data.size()); ++i)
            markers[i]->setLabel(chart_text(m_data[size_t(i)].label));
        legend->show();
    }
    refresh();
}

} // namespace vonnel
