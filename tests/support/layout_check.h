#pragma once

#include <QSize>
#include <QStringList>

class QWidget;

namespace vonnel::test {

// Pairs of visible sibling widgets under root whose rectangles overlap, as "a / b" descriptions; empty when none.
QStringList overlappingSiblings(QWidget* root);
// Whether a shown window fits the 1280x800 screen the application is designed for.
bool fitsDefaultScreen(const QWidget* window);

} // namespace vonnel::test
