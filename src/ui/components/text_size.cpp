/*
 * Turns ratios to the application font into point sizes, in half-point steps with a floor. Fonts,
 * CSS fragments and whole sheets all get their size from text_points, so they agree. Only
 * set_sized_font follows later changes; other results keep the size in force when made.
 */
#include "ui/components/text_size.h"

#include "ui/components/theme_manager.h"

#include <QApplication>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace vonnel {

namespace {

double basePoints() {
    // A font sized in pixels reports -1 here, so the theme manager's size stands in.
    const double app = QApplication::font().pointSizeF();
    return app > 0 ? app : double(get_theme_manager()->get_font_size());
}

} // namespace

double text_points(double ratio) {
    // Halves of a point are enough; finer steps only make the same text differ between two labels. The smallest
    // text is rounded up, never below its floor.
    const double base = basePoints();
    // At a 9 pt base the floor is 7.2, which becomes 7.5; rounding to nearest would give 7.
    const double smallest = std::ceil(SMALLEST_TEXT * base * 2) / 2;
    return std::max(std::round(ratio * base * 2) / 2, smallest);
}

void set_sized_font(QWidget* widget, double ratio, bool bold) {
    const auto apply = [widget, ratio, bold] {
        QFont font = sized_font(widget->font(), ratio);
        font.setBold(bold);
        widget->setFont(font);
    };
    apply();
    // With widget as context the connection ends when it is destroyed, so apply never uses a
    // dangling pointer.
    QObject::connect(get_theme_manager(), &ThemeManager::font_applied, widget, apply);
}

QFont sized_font(QFont font, double ratio) {
    font.setPointSizeF(text_points(ratio));
    return font;
}

QString font_size_css(double ratio) {
    return QStringLiteral("font-size: %1pt").arg(text_points(ratio));
}

QString resolve_text_sizes(const QString& sheet) {
    // The lookbehind skips longer property names that merely end in font-size.
    static const QRegularExpression em(QStringLiteral("(?<![-\\w])font-size\\s*:\\s*([0-9]*\\.?[0-9]+)em"));
    if (!sheet.contains(QLatin1String("em")))
        return sheet;
    QString out;
    qsizetype last = 0;
    for (auto it = em.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += sheet.mid(last, m.capturedStart() - last) + font_size_css(m.captured(1).toDouble());
        last = m.capturedEnd();
    }
    return out + sheet.mid(last);
}

} // namespace vonnel
