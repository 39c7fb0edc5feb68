#pragma once

#include <QString>

class QWidget;

namespace vonnel {

class SettingsManager;

// Set to true on a window whose size the user has chosen (by the window sizing rule, or from a stored geometry).
inline constexpr const char* USER_SIZED_PROPERTY = "vonnelUserSized";

// A window's size and place kept in the settings between runs, on the GUI thread. Besides size and place, whether
// the user chose the size (the window's USER_SIZED_PROPERTY) is kept: a size the program gave a window for what it
// once held is not brought back.
void save_window_geometry(SettingsManager& settings, QWidget* window, const QString& windowId);
// The stored geometry, else the default size; true when the stored one was applied.
bool restore_window_geometry(SettingsManager& settings, QWidget* window, const QString& windowId,
                             int defaultWidth = 800, int defaultHeight = 600);

} // namespace vonnel
