#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QWidget;

namespace vonnel {

// WCAG contrast ratio of two opaque colours: 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b);

// White or black, whichever reads better on background: for text on a colour the user or a category chose.
QColor text_colour_on(const QColor& background);

// colour, kept in hue but made darker (on light backgrounds) or lighter (on dark ones) a step at a time until it
// reads at 4.5:1 on each of backgrounds: for a status or accent colour drawn on a theme's surfaces (a table's rows, a
// card), and for a background of its own under light text (given as the one "background").
QColor readable_text_colour(QColor colour, const QList<QColor>& backgrounds);

// A style sheet written for the light look, with its text sizes relative to the base text ("font-size: 0.85em")
// written in points at the size in force, and its text colours made readable: in the dark theme near-white
// backgrounds become the dark surface and text colours that lack contrast against their rule's background (or the
// dark surface) become light ones; in the light looks such text colours are darkened until they read.
QString themed_style_sheet(const QString& sheet);

// Gives the widget themed_style_sheet(sheet), now and again whenever the theme or the application's font size
// changes (a preview's included).
void set_themed_style_sheet(QWidget* widget, const QString& sheet);

} // namespace vonnel
