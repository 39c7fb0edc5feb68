#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace vonnel {

// WCAG contrast ratio of two opaque colours: 1 for equal colours, 21 for black on white.
double contrast_ratio(const QColor& a, const QColor& b);

// A style sheet written for the light look, made readable in the dark theme: near-white backgrounds become the
// dark surface, and text colours that lack contrast against their rule's background (or the dark window) become
// light ones. Outside the dark theme the sheet comes back as it is.
QString themed_style_sheet(const QString& sheet);

// Gives the widget themed_style_sheet(sheet), now and again whenever the theme changes.
void set_themed_style_sheet(QWidget* widget, const QString& sheet);

} // namespace vonnel
