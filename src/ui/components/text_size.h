#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace vonnel {

// Text follows the font size the user chose. Smaller and larger texts are given as a ratio to the base text (the
// application font), so that a hint, a title or a caption keeps its proportion at every size.
//
// The smallest ratio any text may have: smaller still is hard to read at the small sizes.
inline constexpr double SMALLEST_TEXT = 0.8;

// The application font's size in points times ratio (never below SMALLEST_TEXT times it).
double text_points(double ratio);

// The font with its size set to text_points(ratio).
QFont sized_font(QFont font, double ratio);

// Gives the widget sized_font(its font, ratio), bold where asked, now and again whenever the application's font
// size changes (a preview's included): a font set on a widget no longer follows the application's.
void set_sized_font(QWidget* widget, double ratio, bool bold = false);

// "font-size: Npt", for HTML that a label or browser shows.
QString font_size_css(double ratio);

// The sheet with every "font-size: Nem" written in points at the size in force: style sheets do not know em.
QString resolve_text_sizes(const QString& sheet);

} // namespace vonnel
