/*
 * Paints a day-by-hour grid of values as coloured cells, with optional numbers and a colour bar.
 * set_data, set_colormap, set_title and set_value_label only store what they are given; plot then
 * fixes the value range and options and asks for a repaint. paintEvent lays everything out afresh
 * from the widget's size and fonts and gets each cell's colour and text from the cell_ methods.
 * Those scale a value to 0..1 within the plotted range and blend the chosen scale's colours. Until
 * plot is called, and again after clear, only the white background shows.
 */
#include "ui/analytics/engagement_heatmap.h"

#include "utils/logging.h"

#include <QMap>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.heatmap");
}

// ColorBrewer's schemes, lowest colour first.
const QMap<QString, QStringList>& scales() {
    // Built once, on first use. colormap_color spaces the stops evenly and blends neighbours, so a
    // scale may have any number of stops from two up.
    static const QMap<QString, QStringList> s = {
        {QStringLiteral("YlOrRd"),
         {QStringLiteral("#ffffcc"), QStringLiteral("#ffeda0"), QStringLiteral("#fed976"), QStringLiteral("#feb24c"),
          QStringLiteral("#fd8d3c"), QStringLiteral("#fc4e2a"), QStringLiteral("#e31a1c"), QStringLiteral("#bd0026"),
          QStringLiteral("#800026")}},
        {QStringLiteral("RdYlGn"),
         {QStringLiteral("#a50026"), QStringLiteral("#d73027"), QStringLiteral("#f46d43"), QStringLiteral("#fdae61"),
          QStringLiteral("#fee08b"), QStringLiteral("#ffffbf"), QStringLiteral("#d9ef8b"), QStringLiteral("#a6d96a"),
          QStringLiteral("#66bd63"), QStringLiteral("#1a9850"), QStringLiteral("#006837")}},
        {QStringLiteral("PuBu"),
         {QStringLiteral("#fff7fb"), QStringLiteral("#ece7f2"), QStringLiteral("#d0d1e6"), QStringLiteral("#a6bddb"),
          QStringLiteral("#74a9cf"), QStringLiteral("#3690c0"), QStringLiteral("#0570b0"), QStringLiteral("#045a8d"),
          QStringLiteral("#023858")}},
        {QStringLiteral("Blues"),
         {QStringLiteral("#f7fbff"), QStringLiteral("#deebf7"), QStringLiteral("#c6dbef"), QStringLiteral("#9ecae1"),
          QStringLiteral("#6baed6"), QStringLiteral("#4292c6"), QStringLiteral("#2171b5"), QStringLiteral("#08519c"),
          QStringLiteral("#08306b")}},
    };
    return s;
}

QString wholeNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return QString::fromLatin1(buf);
}

// The font is taken by value, so the widget's own font is left as it was.
QFont sized(QFont font, int points, bool bold = false) {
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

} // namespace

const QString EngagementHeatmap::DEFAULT_COLORMAP = QStringLiteral("YlOrRd");
// The position is the day index of the data: row 0 of the grid is labelled Mon.
const QStringList EngagementHeatmap::DAYS_OF_WEEK = {
    QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"), QStringLiteral("Thu"),
    QStringLiteral("Fri"), QStringLiteral("Sat"), QStringLiteral("Sun")};

// The preferred size in pixels is figsize times dpi, cut to whole pixels: 8 by 3 at 100 dpi gives
// 800 by 300.
EngagementHeatmap::EngagementHeatmap(QWidget* parent, QSizeF figsize, int dpi)
    : QWidget(parent), m_hint(int(figsize.width() * dpi), int(figsize.height() * dpi)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(600, 200);
    // paintEvent does not fill the background itself; it relies on Qt doing so with the white
    // Window colour set here.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

bool EngagementHeatmap::is_known_colormap(const QString& name) {
    return scales().contains(name);
}

QColor EngagementHeatmap::colormap_color(const QString& name, double t) {
    // An unknown name falls back to the default scale, so stops is not empty. value() returns a
    // copy, which the const reference keeps alive to the end of the function.
    const QStringList& stops = scales().value(is_known_colormap(name) ? name : DEFAULT_COLORMAP);
    // Infinities and NaN take the lowest colour; NaN would pass through clamp and make the int
    // conversion below undefined.
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
    const double pos = t * double(stops.size() - 1);
    // Limited to the last but one stop so that i + 1 exists. With nine stops, t = 1 gives pos 8, i
    // 7 and f 1, which is exactly the last colour; t = 0.5 gives pos 4, i 4 and f 0, the fifth.
    const int i = std::min(int(pos), int(stops.size()) - 2);
    const double f = pos - i;
    const QColor a(stops.at(i)), b(stops.at(i + 1));
    auto mix = [f](int x, int y) { return int(std::lround(x + (y - x) * f)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

void EngagementHeatmap::set_data(const HeatmapData& data) {
    // Neither repaints nor updates m_min and m_max, so plot has to follow for the new values to be
    // scaled by their own range.
    m_data = data;
    logger()->debug("Heatmap data set, max value: {}", data.get_max());
}

void EngagementHeatmap::set_colormap(const QString& name) {
    if (!is_known_colormap(name))
        logger()->warn("Unknown colour scale {}; using {}", name, DEFAULT_COLORMAP);
    m_colormap = is_known_colormap(name) ? name : DEFAULT_COLORMAP;
}

void EngagementHeatmap::set_title(const QString& title) {
    m_title = title;
}

void EngagementHeatmap::set_value_label(const QString& label) {
    m_valueLabel = label;
}

void EngagementHeatmap::plot(bool show_values, bool show_colorbar, double annotate_threshold) {
    // Without data a default HeatmapData is plotted. This also ensures that m_data is set whenever
    // m_plotted is true, which cell_color and cell_text depend on when they dereference it.
    if (!m_data)
        m_data = HeatmapData();
    m_showValues = show_values;
    m_showColorbar = show_colorbar;
    m_threshold = annotate_threshold;
    // Kept for the cells, the colour bar and its ticks, so all of them use one range.
    m_min = m_data->get_min();
    m_max = m_data->get_max();
    m_plotted = true;
    update();
}

void EngagementHeatmap::clear() {
    // Data and flag go together, or cell_color would read an empty optional. Title, value label
    // and colour scale stay for the next plot.
    m_data.reset();
    m_plotted = false;
    update();
}

double EngagementHeatmap::fraction(double value) const {
    // With a range of 2 to 10, a value of 4 gives 2 / 8 = 0.25. When all values are equal the
    // division would be by zero, so each cell takes the lowest colour.
    return m_max > m_min ? (value - m_min) / (m_max - m_min) : 0.0;
}

QColor EngagementHeatmap::cell_color(int day, int hour) const {
    if (!m_plotted)
        return QColor();
    return colormap_color(m_colormap, fraction(m_data->get_value(day, hour)));
}

QString EngagementHeatmap::cell_text(int day, int hour) const {
    if (!m_plotted || !m_showValues)
        return QString();
    const double v = m_data->get_value(day, hour);
    // Zero cells stay blank, while a small positive value such as 0.4 is rounded and shows as "0".
    return v > 0 ? wholeNumber(v) : QString();
}

QColor EngagementHeatmap::cell_text_color(int day, int hour) const {
    const double v = m_data ? m_data->get_value(day, hour) : 0.0;
    // Measured as a share of the maximum, not as a position between minimum and maximum. With a
    // maximum of 80 and a threshold of 0.5, 48 gives 0.6 and white text; 40 gives exactly 0.5 and
    // stays black.
    return m_max > 0 && v / m_max > m_threshold ? QColor(Qt::white) : QColor(Qt::black);
}

void EngagementHeatmap::paintEvent(QPaintEvent*) {
    if (!m_plotted)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QFont titleFont = sized(font(), 12, true);
    const QFont axisTitleFont = sized(font(), 10);
    const QFont dayFont = sized(font(), 9);
    const QFont hourFont = sized(font(), 8);
    const QFont cellFont = sized(font(), 7);
    const QFontMetrics titleFm(titleFont), axisFm(axisTitleFont), dayFm(dayFont), hourFm(hourFont);

    int dayWidth = 0;
    for (const QString& d : DAYS_OF_WEEK)
        dayWidth = std::max(dayWidth, dayFm.horizontalAdvance(d));
    const int margin = 8;
    const int top = margin + titleFm.height() + 6;
    // Leaves room, from the outside in, for the turned "Day of Week" title and the day names; the
    // drawing code below repeats these offsets and must match them.
    const int left = margin + axisFm.height() + 6 + dayWidth + 6;
    const int bottom = margin + axisFm.height() + 4 + hourFm.height() + 4;
    const QFontMetrics barFm(dayFont);
    const int barWidth = 16;
    // Adds up the gap, the bar, its tick labels and the turned value label, in the order they are
    // drawn below. Seven zeros stand in for the widest tick label, and the same width is used when
    // drawing them.
    const int right =
        margin + (m_showColorbar
                      ? 14 + barWidth + 6 + barFm.horizontalAdvance(QStringLiteral("0000000")) + 6 + barFm.height()
                      : 0);
    // A widget smaller than its margins still gets a grid of at least one pixel each way, never a
    // negative size.
    const QRect grid(left, top, std::max(1, width() - left - right), std::max(1, height() - top - bottom));

    p.setPen(Qt::black);
    p.setFont(titleFont);
    p.drawText(QRect(grid.left(), margin, grid.width(), titleFm.height()), Qt::AlignCenter, m_title);

    const double cw = double(grid.width()) / HeatmapData::HOURS;
    const double ch = double(grid.height()) / HeatmapData::DAYS;
    for (int d = 0; d < HeatmapData::DAYS; ++d) {
        for (int h = 0; h < HeatmapData::HOURS; ++h) {
            const QRectF cell(grid.left() + h * cw, grid.top() + d * ch, cw, ch);
            // Cell edges fall on fractions of a pixel; the extra half pixel to the right and below
            // covers gaps that rounding could leave between neighbours.
            p.fillRect(cell.adjusted(0, 0, 0.5, 0.5), cell_color(d, h));
            const QString text = cell_text(d, h);
            if (!text.isEmpty()) {
                p.setFont(cellFont);
                p.setPen(cell_text_color(d, h));
                p.drawText(cell, Qt::AlignCenter, text);
            }
        }
    }
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so it is
    // shrunk to stay on the grid.
    p.drawRect(grid.adjusted(0, 0, -1, -1));

    p.setFont(dayFont);
    for (int d = 0; d < HeatmapData::DAYS; ++d)
        p.drawText(QRectF(margin + axisFm.height() + 6, grid.top() + d * ch, dayWidth, ch),
                   Qt::AlignRight | Qt::AlignVCenter, DAYS_OF_WEEK.at(d));
    p.setFont(hourFont);
    for (int h = 0; h < HeatmapData::HOURS; ++h)
        p.drawText(QRectF(grid.left() + h * cw, grid.bottom() + 4, cw, hourFm.height()), Qt::AlignCenter,
                   QString::number(h));
    p.setFont(axisTitleFont);
    p.drawText(QRect(grid.left(), height() - margin - axisFm.height(), grid.width(), axisFm.height()), Qt::AlignCenter,
               QStringLiteral("Hour of Day"));
    p.save();
    p.translate(margin, grid.center().y());
    // After this turn x runs up the widget and y to the right, so a rectangle centred on x = 0 is
    // centred on the grid's height and the text reads upwards.
    p.rotate(-90);
    p.drawText(QRect(-grid.height() / 2, 0, grid.height(), axisFm.height()), Qt::AlignCenter,
               QStringLiteral("Day of Week"));
    p.restore();

    if (m_showColorbar) {
        // 80 % of the grid's height, centred beside it, highest colour at the top.
        const int barHeight = int(grid.height() * 0.8);
        const QRect bar(grid.right() + 14, grid.top() + (grid.height() - barHeight) / 2, barWidth, barHeight);
        // Fills one pixel row at a time from the bottom, y = 0 being the minimum; a bar one pixel
        // high skips the division by zero.
        for (int y = 0; y < bar.height(); ++y)
            p.fillRect(QRect(bar.left(), bar.bottom() - y, bar.width(), 1),
                       colormap_color(m_colormap, bar.height() > 1 ? double(y) / (bar.height() - 1) : 0.0));
        p.setPen(Qt::black);
        p.drawRect(bar.adjusted(0, 0, -1, -1));
        p.setFont(dayFont);
        const int ticks = 5;
        for (int i = 0; i < ticks; ++i) {
            // Five evenly spaced values: a range of 0 to 80 gives 0, 20, 40, 60 and 80. On a bar
            // 101 pixels high they sit 0, 25, 50, 75 and 100 pixels above its bottom row.
            const double v = m_min + (m_max - m_min) * i / (ticks - 1);
            const int y = bar.bottom() - int(std::lround(double(bar.height() - 1) * i / (ticks - 1)));
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            p.drawLine(bar.right(), y, bar.right() + 3, y);
            p.drawText(QRect(bar.right() + 6, y - barFm.height() / 2,
                             barFm.horizontalAdvance(QStringLiteral("0000000")), barFm.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(buf));
            if (m_max <= m_min)
                break; // one value, one tick
        }
        p.save();
        p.translate(width() - margin - barFm.height(), bar.center().y());
        // Turned the other way from the day title: x now runs down and y to the left, so the
        // negative y in the rectangle puts the text to the right of the origin, ending at the
        // margin.
        p.rotate(90);
        p.drawText(QRect(-bar.height() / 2, -barFm.height(), bar.height(), barFm.height()), Qt::AlignCenter,
                   m_valueLabel);
        p.restore();
    }
}

} // namespace vonnel
