#pragma once

class QApplication;

namespace vonnel {

// Spin boxes and combo boxes take the mouse wheel only when they have the keyboard focus: a wheel turned over one
// while scrolling a form scrolls the form instead of changing the value under the pointer. The wheel no longer
// gives them the focus either; a click or Tab does. Installed once on the application, it serves every window.
void install_wheel_focus_guard(QApplication* app);

} // namespace vonnel
