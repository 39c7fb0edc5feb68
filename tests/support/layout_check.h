#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vonnel::test {

// Pairs of visible sibling widgets inside window whose rectangles overlap, as "a / b" texts; empty when none.
QStringList overlapping_widgets(QWidget* window);

// Whether the window with its frame fits the default 1280×800 screen.
bool fits_default_screen(const QWidget* window);

// Saves window->grab() as VONNEL_BINARY_DIR/<name>.png; returns the file.
QString save_screenshot(QWidget* window, const QString& name);

} // namespace vonnel::test
