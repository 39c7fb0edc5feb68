/*
 * Draws the collected series as lines on the inherited chart. add_series only stores its
 * arguments; plot turns them into lines, noting the smallest and largest value and the longest
 * series on the way, and then builds both axes from those figures. A change to the series shows up
 * only at the next plot, while clear_series also clears the drawing.
 */
#include "ui/analytics/line_chart_widget.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

namespace vonnel {

namespace {

QColor gridColor() {
    QColor c(Qt::black);
    c.setAlphaF(0.3f);
    return c;
}

QFont sized(QFont font, int points) {
    font.setPointSize(points);
    return font;
}

} // namespace

LineChartWidget::LineChartWidget(QWidget* parent, QSizeF figsize, int dpi) : BaseChartWidget(parent, figsize, dpi) {}

void LineChartWidget::add_series(const QString& name, const std::vector<double>& values, const QStringList& labels,
                                 const QString& color) {
    m_series.push_back({name, values, labels, color});
}

void LineChartWidget::clear_series() {
    m_series.clear();
    clear();
}

void LineChartWidget::plot(bool show_markers, bool show_legend, const QString& x_label, const QString& y_label) {
    begin_plot();
    // 0 to 1 stands only while no value has been seen. The first value replaces both ends, so
    // values from 40 to 60 do not drag the axis down to 0.
    double lo = 0, hi = 1;
    int longest = 1;
    bool anyValue = false;
    QStringList tickLabels;
    std::vector<QLineSeries*> lines;
    for (size_t i = 0; i < m_series.size(); ++i) {
        const ChartSeries& s = m_series[i];
        auto* line = new QLineSeries;
        line->setName(chart_text(s.name));
        QPen pen(QColor(color_for(s.color, int(i))));
        pen.setWidth(2);
        line->setPen(pen);
        for (size_t k = 0; k < s.values.size(); ++k) {
            line->append(double(k), s.values[k]);
            lo = anyValue ? std::min(lo, s.values[k]) : s.values[k];
            hi = anyValue ? std::max(hi, s.values[k]) : s.values[k];
            anyValue = true;
        }
        if (show_markers) {
            line->setPointsVisible(true);
            line->setMarkerSize(s.values.size() >= 100 ? 2 : 4);
        }
        longest = std::max(longest, int(s.values.size()));
        if (!s.labels.isEmpty())
            tickLabels = s.labels;
        m_chart->addSeries(line);
        lines.push_back(line);
    }

    QAbstractAxis* xAxis = nullptr;
    if (!tickLabels.isEmpty()) {
        auto* axis = new QCategoryAxis;
        axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        // 35 labels give step 3 and name positions 0, 3, 6 up to 33. QCategoryAxis does not accept
        // the same label twice, so repeated names go through unique_labels first.
        const int step = tick_step(int(tickLabels.size()));
        const QStringList unique = unique_labels(tickLabels);
        for (int pos = 0; pos < tickLabels.size(); pos += step)
            axis->append(unique.at(pos), pos);
        axis->setLabelsAngle(-45);
        axis->setLabelsFont(sized(axis->labelsFont(), 8));
        axis->setTruncateLabels(false); // turned labels have room below the axis
        axis->setStartValue(0);
        // Covers the longer of labels and lines: 7 labels beside 10 points give 0 to 9.
        axis->setRange(0, std::max(int(tickLabels.size()), longest) - 1);
        xAxis = axis;
    } else {
        auto* axis = new QValueAxis;
        // A single point would make the range 0 to 0, so the axis is at least 1 long.
        axis->setRange(0, std::max(1, longest - 1));
        axis->setLabelFormat(QStringLiteral("%d"));
        xAxis = axis;
    }
    auto* yAxis = new QValueAxis;
    // A flat line needs some height: all values at 5 give 5 to 6, padded to 4.95 and 6.05 before
    // the rounding to nice numbers.
    if (hi <= lo)
        hi = lo + 1;
    const double pad = (hi - lo) * 0.05;
    yAxis->setRange(lo - pad, hi + pad);
    yAxis->applyNiceNumbers();
    for (QAbstractAxis* axis : {xAxis, static_cast<QAbstractAxis*>(yAxis)}) {
        axis->setGridLineColor(gridColor());
        axis->setGridLineVisible(true);
    }
    if (!x_label.isEmpty())
        xAxis->setTitleText(chart_text(x_label));
    if (!y_label.isEmpty())
        yAxis->setTitleText(chart_text(y_label));
    // A series can be attached only to an axis its chart already has, so both axes are added
    // before the loop. The chart owns the axes and lines from then on.
    m_chart->addAxis(xAxis, Qt::AlignBottom);
    m_chart->addAxis(yAxis, Qt::AlignLeft);
    for (QLineSeries* line : lines) {
        line->attachAxis(xAxis);
        line->attachAxis(yAxis);
    }
    if (show_legend && !m_series.empty()) {
        m_chart->legend()->setAlignment(Qt::AlignRight);
        m_chart->legend()->setFont(sized(m_chart->legend()->font(), 8));
        m_chart->legend()->show();
    }
    refresh();
}

} // namespace vonnel
