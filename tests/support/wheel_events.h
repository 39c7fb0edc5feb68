#pragma once

#include <QPoint>

class QWidget;

namespace vonnel::test {

// Turns the mouse wheel by one notch (down for a negative notch count) over the point of widget, as the windowing
// system would: the event is spontaneous, so the application gives the wheel focus and hands an ignored turn on to
// the parents exactly as for a real wheel. Returns whether some widget took it.
bool turn_wheel(QWidget* widget, QPoint pos, int notches = -1);

} // namespace vonnel::test
