#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vonnel::test {

// What is wrong with a shown window's layout: larger than the 1280x800 screen, two visible sibling widgets
// overlapping, a label, button or input field with less room than its text needs, or content wider than a scroll area
// that has no horizontal bar. Empty when the layout is sound.
QStringList layout_problems(QWidget* window);

// Pairs of visible sibling widgets inside window whose rectangles overlap, as "a overlaps b" texts.
QStringList overlapping_widgets(QWidget* window);

// Whether the window with its frame fits the default 1280x800 screen.
bool fits_default_screen(const QWidget* window);

// Saves window->grab() as VONNEL_BINARY_DIR/<name>.png; returns the file.
QString save_screenshot(QWidget* window, const QString& name);

// While alive, the whole application is in the dark theme at the largest font size a screen must take
// (16 pt); afterwards the system theme and the earlier font size are back. Inactive when dark is false.
class DarkLargeTheme {
public:
    explicit DarkLargeTheme(bool dark);
    ~DarkLargeTheme();
    // "" or "_dark", for screenshot names.
    QString suffix() const;

private:
    bool m_dark;
    int m_fontSize = 0;
};

// The "dark" column of a screen test's data: a "light" row, and a "dark, 16 pt" row for DarkLargeTheme.
void add_theme_rows();

// Shows the window, checks its layout and saves its picture as VONNEL_BINARY_DIR/<name>.png.
QStringList show_check_and_save(QWidget* window, const QString& name);

} // namespace vonnel::test
