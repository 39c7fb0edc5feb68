#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace vonnel {

// The main window's sidebar: the program's name over the list of its five pages.
class NavigationSidebar : public QWidget {
    Q_OBJECT
public:
    // light: whether the light theme is on.
    NavigationSidebar(bool light, QWidget* parent);

    QListWidget* list() const { return m_list; }
    // Colours and sizes for the theme and the font size in use.
    void apply_style(bool light);

private:
    QLabel* m_title = nullptr;
    QListWidget* m_list = nullptr;
};

} // namespace vonnel
