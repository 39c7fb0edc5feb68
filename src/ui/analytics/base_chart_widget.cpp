/*
 * Holds the chart, its view, the title and the colour and label rules shared by the chart widgets
 * built on it. A subclass starts its plot with begin_plot(), which empties the drawing and puts
 * the title back, then adds its own series and axes and ends with refresh(). The title lives in
 * m_title apart from the chart, so it survives clear().
 */
#include "ui/analytics/base_chart_widget.h"

#include <QChart>
#include <QChartView>
#include <QSet>
#include <QVBoxLayout>

namespace vonnel {

const QStringList BaseChartWidget::DEFAULT_COLORS = {
    QStringLiteral("#2196F3"), QStringLiteral("#4CAF50"), QStringLiteral("#FF9800"), QStringLiteral("#E91E63"),
    QStringLiteral("#9C27B0"), QStringLiteral("#00BCD4"), QStringLiteral("#FFEB3B"), QStringLiteral("#795548")};

// The size hint is figsize in inches times dpi: 6 by 4 at 100 gives 600 by 400 pixels. It is only
// a hint, as the size policy lets the widget grow.
BaseChartWidget::BaseChartWidget(QWidget* parent, QSizeF figsize, int dpi)
    : QWidget(parent), m_chart(new QChart), m_hint(int(figsize.width() * dpi), int(figsize.height() * dpi)) {
    m_chart->setBackgroundBrush(Qt::white);
    m_chart->setPlotAreaBackgroundBrush(Qt::white);
    m_chart->setPlotAreaBackgroundVisible(true);
    m_chart->legend()->hide();
    m_chart->setMargins(QMargins(4, 4, 4, 4));
    // The view takes ownership of the chart, so the chart is not deleted separately.
    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    refresh();
}

// The default colours repeat after the eighth, so index 8 gets the colour of index 0. The index
// must not be negative.
QString BaseChartWidget::color_for(const QString& own, int index) {
    return own.isEmpty() ? DEFAULT_COLORS.at(index % DEFAULT_COLORS.size()) : own;
}

void BaseChartWidget::set_title(const QString& title) {
    m_title = title;
    draw_title();
}

void BaseChartWidget::draw_title() {
    QFont font = m_chart->titleFont();
    font.setPointSize(12);
    font.setBold(true);
    m_chart->setTitleFont(font);
    m_chart->setTitle(chart_text(m_title));
}

void BaseChartWidget::clear() {
    // Extras go first, so a subclass that reacts to plot area changes finds none left to place
    // while series and axes are removed.
    clear_extras();
    m_chart->removeAllSeries();
    for (QAbstractAxis* axis : m_chart->axes()) {
        // removeAxis() hands ownership back to the caller, hence the delete; axes() returns a list
        // by value, so removing during the loop is fine.
        m_chart->removeAxis(axis);
        delete axis;
    }
    m_chart->legend()->hide();
    m_chart->setTitle(QString());
    m_view->update();
}

void BaseChartWidget::begin_plot() {
    clear();
    if (!m_title.isEmpty())
        draw_title();
}

void BaseChartWidget::refresh() {
    // Qt Charts fits the plot area to its labels by itself; a redraw is all that is left.
    m_view->update();
}

QStringList BaseChartWidget::unique_labels(const QStringList& labels) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& text : labels) {
        QString label = chart_text(text);
        // The label is compared after escaping and grows until it is new: three times "A" gives
        // "A", "A" with one space and "A" with two.
        while (seen.contains(label))
            label += QChar(0x200B);
        seen.insert(label);
        out << label;
    }
    return out;
}

} // namespace vonnel
