#pragma once

namespace vonnel {

// Makes Shift+F10 open the focused widget's context menu, as the Menu key does: the menu of a table's current row,
// of a field at its cursor. Actions that live only in a row's menu are then in reach of keyboards without a Menu
// key. Installed once for the whole application; calling it again does nothing.
void install_context_menu_key();

} // namespace vonnel
