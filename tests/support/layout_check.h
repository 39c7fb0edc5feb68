#pragma once

#include <QFont>
#include <QMetaType>
#include <QString>
#include <QTest>
#include <QStringList>

class QImage;
class QWidget;

namespace vonnel::test {

// What is wrong with a shown window's layout: larger than the 1280x800 screen, two visible sibling widgets
// overlapping, a label, button or input field with less room than its text needs, or content wider than a scroll area
// that has no horizontal bar. Empty when the layout is sound.
QStringList layout_problems(QWidget* window);

// Pairs of visible sibling widgets inside window whose rectangles overlap, as "a overlaps b" texts.
QStringList overlapping_widgets(QWidget* window);

// Visible labels whose text colour has less than 3:1 contrast against what is drawn behind them in picture
// (window->grab()), as "... is hard to read" texts.
QStringList low_contrast_labels(QWidget* window, const QImage& picture);

// Whether the window with its frame fits the default 1280x800 screen.
bool fits_default_screen(const QWidget* window);

// Saves window->grab() as VONNEL_BINARY_DIR/<name>.png; returns the file.
QString save_screenshot(QWidget* window, const QString& name);

// The looks every screen must take: the system (light) theme as it starts, the dark theme at the largest
// font size (16 pt), and the light theme at the smallest (10 pt).
enum class ScreenLook { Light, DarkLarge, LightSmall };

// "", "_dark" or "_10pt", for screenshot and row names.
QString look_suffix(ScreenLook look);

// While alive, the whole application wears the look; afterwards the system theme and the earlier font size
// are back. Light changes nothing.
class ScreenTheme {
public:
    explicit ScreenTheme(ScreenLook look);
    ~ScreenTheme();
    ScreenTheme(const ScreenTheme&) = delete;
    ScreenTheme& operator=(const ScreenTheme&) = delete;
    QString suffix() const { return look_suffix(m_look); }

private:
    ScreenLook m_look;
    int m_fontSize = 0;
    QFont m_font;
};

// The "look" column of a screen test's data: one row per ScreenLook.
void add_theme_rows();
// The same rows for one more leading column's value: "<prefix>" (light), "<prefix>_dark", "<prefix>_10pt".
template <typename T>
void add_theme_rows_for(const QString& prefix, const T& value);

// Shows the window, checks its layout and its labels' contrast, and saves its picture as VONNEL_BINARY_DIR/<name>.png.
QStringList show_check_and_save(QWidget* window, const QString& name);

template <typename T>
void add_theme_rows_for(const QString& prefix, const T& value) {
    for (ScreenLook look : {ScreenLook::Light, ScreenLook::DarkLarge, ScreenLook::LightSmall}) {
        QTest::newRow(qPrintable(prefix + look_suffix(look))) << value << look;
    }
}

} // namespace vonnel::test

Q_DECLARE_METATYPE(vonnel::test::ScreenLook)
