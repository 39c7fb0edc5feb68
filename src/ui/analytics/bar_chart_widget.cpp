/*
 * Draws the stored data points as a stacked bar chart with each value written past its bar's end.
 * set_data() only stores the points; plot() clears the old drawing, builds the series and axes
 * from them, and then creates the value texts. Those texts are plain scene items that the chart
 * doesn't lay out, so place_value_labels() turns their chart coordinates into pixels, at the end
 * of plot() and again each time the plot area changes.
 */
#include "ui/analytics/bar_chart_widget.h"

#include "ui/components/count_text.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QGraphicsSimpleTextItem>
#include <QHorizontalStackedBarSeries>
#include <QStackedBarSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace vonnel {

namespace {

QFont sized(QFont font, int points) {
    font.setPointSize(points);
    return font;
}

} // namespace

BarChartWidget::BarChartWidget(QWidget* parent, QSizeF figsize, int dpi) : BaseChartWidget(parent, figsize, dpi) {
    // A resize or a change in the axis labels' size moves the bars but not the value texts, so
    // they are placed anew here.
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { place_value_labels(); });
}

// The shorter of labels and values decides the number of bars: three labels with two values give
// two bars. A point without a colour of its own keeps an empty string, which color_for() later
// turns into a default colour.
void BarChartWidget::set_data(const QStringList& labels, const std::vector<double>& values, const QStringList& colors) {
    m_data.clear();
    const size_t n = std::min(size_t(labels.size()), values.size());
    for (size_t i = 0; i < n; ++i)
        m_data.push_back(
            {labels.at(qsizetype(i)), values[i], qsizetype(i) < colors.size() ? colors.at(qsizetype(i)) : QString()});
}

void BarChartWidget::clear_data() {
    m_data.clear();
    clear();
}

QString BarChartWidget::value_text(double value) {
    return count_text(qint64(std::nearbyint(value)));
}

QStringList BarChartWidget::value_texts() const {
    QStringList out;
    for (const ValueLabel& l : m_valueLabels)
        out << l.item->text();
    return out;
}

// The texts are children of the chart and outlive its series, so they need deleting here. The list
// is emptied with them because place_value_labels() follows its pointers.
void BarChartWidget::clear_extras() {
    for (const ValueLabel& l : m_valueLabels)
        delete l.item;
    m_valueLabels.clear();
}

void BarChartWidget::plot(bool horizontal, bool show_values, const QString& x_label, const QString& y_label) {
    begin_plot();
    m_horizontal = horizontal;
    // Without data the chart stays blank except for the kept title that begin_plot() has drawn.
    if (m_data.empty()) {
        refresh();
        return;
    }
    // A stacked series of one set per bar, each set zero but at its own position, gives every bar its colour.
    QAbstractBarSeries* series = horizontal ? static_cast<QAbstractBarSeries*>(new QHorizontalStackedBarSeries)
                                            : static_cast<QAbstractBarSeries*>(new QStackedBarSeries);
    // Both limits start at 0, so the value axis includes the base line of the bars even when all
    // the values lie on one side of it.
    double lo = 0, hi = 0;
    QStringList labels;
    for (size_t i = 0; i < m_data.size(); ++i) {
        auto* set = new QBarSet(chart_text(m_data[i].label));
        // Values 5, 3, 7 give the sets (5, 0, 0), (0, 3, 0) and (0, 0, 7): each stack has one
        // visible part, in the colour of its set.
        for (size_t k = 0; k < m_data.size(); ++k)
            *set << (k == i ? m_data[i].value : 0.0);
        const QColor color(color_for(m_data[i].color, int(i)));
        set->setColor(color);
        set->setBorderColor(color);
        series->append(set);
        lo = std::min(lo, m_data[i].value);
        hi = std::max(hi, m_data[i].value);
        // The label is kept unescaped here because unique_labels() escapes it; escaping it twice
        // would show the entities as text.
        labels << m_data[i].label;
    }
    series->setBarWidth(0.8);
    m_chart->addSeries(series);

    auto* categories = new QBarCategoryAxis;
    categories->append(unique_labels(labels));
    categories->setLabelsFont(sized(categories->labelsFont(), 9));
    categories->setTruncateLabels(false);
    if (!horizontal)
        categories->setLabelsAngle(-45);
    categories->setGridLineVisible(false);
    auto* values = new QValueAxis;
    // With a largest value of 500 the texts start 10 past their bars and the axis is asked to
    // reach 560. If every value is 0 the axis runs from 0 to 1, as an empty range could not be
    // drawn.
    const double offset = hi * 0.02;
    // Room past the longest bar for its value text.
    values->setRange(lo, hi > lo ? hi + (hi - lo) * 0.12 : lo + 1);
    values->applyNiceNumbers();
    QColor grid(Qt::black);
    grid.setAlphaF(0.3f);
    values->setGridLineColor(grid);
    // An axis has to belong to the chart before a series can be attached to it, and the series was
    // added above for the same reason.
    m_chart->addAxis(categories, horizontal ? Qt::AlignLeft : Qt::AlignBottom);
    m_chart->addAxis(values, horizontal ? Qt::AlignBottom : Qt::AlignLeft);
    series->attachAxis(categories);
    series->attachAxis(values);
    // x_label names the horizontal axis and y_label the vertical one, whichever way the bars run.
    QAbstractAxis* xAxis = horizontal ? static_cast<QAbstractAxis*>(values) : categories;
    QAbstractAxis* yAxis = horizontal ? static_cast<QAbstractAxis*>(categories) : values;
    if (!x_label.isEmpty())
        xAxis->setTitleText(chart_text(x_label));
    if (!y_label.isEmpty())
        yAxis->setTitleText(chart_text(y_label));

    if (show_values) {
        for (size_t i = 0; i < m_data.size(); ++i) {
            auto* item = new QGraphicsSimpleTextItem(value_text(m_data[i].value), m_chart);
            item->setFont(sized(item->font(), 8));
            m_valueLabels.push_back({item, int(i), m_data[i].value + offset});
        }
    }
    place_value_labels();
    refresh();
}

void BarChartWidget::place_value_labels() {
    // The plot area can change while no series is there, and mapToPosition() needs one to convert
    // against.
    if (m_valueLabels.empty() || m_chart->series().isEmpty())
        return;
    QAbstractSeries* series = m_chart->series().constFirst();
    for (const ValueLabel& l : m_valueLabels) {
        const QRectF box = l.item->boundingRect();
        // Lying bars have their value along x and their position along y, so the text is centred
        // on the bar by half its height; for standing bars the two swap and the text sits above
        // the point.
        if (m_horizontal) {
            const QPointF p = m_chart->mapToPosition(QPointF(l.at, l.position), series);
            l.item->setPos(p.x(), p.y() - box.height() / 2);
        } else {
            const QPointF p = m_chart->mapToPosition(QPointF(l.position, l.at), series);
            l.item->setPos(p.x() - box.width() / 2, p.y() - box.height());
        }
    }
}

} // namespace vonnel
