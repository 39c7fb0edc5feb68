#pragma once

namespace vonnel {

class MainWindow;

// The main window's menus (File, Edit, View, Campaign, Tools, Help), each command calling the window's handler,
// and the keys that work in every window (F1 for the guide, Shift+F10 for a context menu).
void add_main_menus(MainWindow& window);

} // namespace vonnel
