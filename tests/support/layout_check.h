#pragma once

#include <QFont>
#include "vonnel_paths.h"
#include <QMetaType>
#include <QSize>
#include <QString>
#include <QTest>
#include <functional>
#include <QStringList>

class QImage;
class QPushButton;
class QWidget;

namespace vonnel::test {

// The smallest screen we support, which every layout is checked against; the tests' offscreen screen has this size
// too (tests/support/offscreen_screen.json), so that windows that fit themselves to the screen see the same.
inline constexpr QSize DEFAULT_SCREEN(1280, 800);
// What a window's frame, borders and title bar, takes of the screen; windows leave room for it.
inline constexpr QSize WINDOW_FRAME(4, 40);

// What is wrong with a shown window's layout: larger than the 1280x800 screen, two visible sibling widgets
// overlapping, a label, button or input field with less room than its text needs, content wider than a scroll area
// that has no horizontal bar, a label, button, field or tab title reaching outside a parent (a scroll area's viewport
// included) that cannot scroll to it, tab titles shortened, or cards of a row not sharing their top
// (card_row_problems). Empty when the layout is sound.
QStringList layout_problems(QWidget* window);

// Cards of one kind side by side (analytics' figures, choices, templates) whose tops differ, as "a sits n px lower
// than b beside it" texts: a row of cards starts on one line.
QStringList card_row_problems(QWidget* window);

// Visible scroll areas inside another's scrolled body, as "a scrolls inside b" texts: one scroll area per page or
// dialog body, or the inner one shows a part of a part. An outer area with both bars off and nothing hidden does
// not scroll and does not count.
QStringList nested_scroll_problems(QWidget* window);

// How page, on show in window, scrolls: a scroll area inside another's scrolled body, a list, table or text inside a
// scrolled body while both have more to show, a scroll area or list that scrolls sideways, or a page neither inside a
// scroll area nor holding one, whose content cannot be reached once it outgrows the window. Empty when the page
// scrolls in one area, and only down.
QStringList page_scroll_problems(QWidget* window, QWidget* page);

// What is wrong with the size a dialog opened at: smaller than its content asks for while the screen has room, or
// a scroll area in it scrolling while the dialog could still grow. Empty for a window that is not a dialog.
QStringList opening_size_problems(QWidget* window);

// Visible buttons and input fields that are disabled but drawn as when enabled, as "... looks enabled" texts.
QStringList disabled_look_problems(QWidget* window);

// Pairs of visible sibling widgets inside window whose rectangles overlap, as "a overlaps b" texts.
QStringList overlapping_widgets(QWidget* window);

// Visible texts (labels, buttons, fields, tab and group titles) that do not follow the chosen font size: set in
// pixels, or smaller than the smallest ratio a text may have to the application font, as "... is smaller than the
// chosen size" texts.
QStringList small_text_problems(QWidget* window);

// Visible texts of labels and buttons, and check-box and radio-button indicators, that do not stand out from what
// is drawn behind them in picture (window->grab()): under 4.5:1, or under 3:1 for a colour the light look's sheets
// chose on purpose (an accent, a badge on its own colour). An indicator stands out when some of its pixels do.
QStringList contrast_problems(QWidget* window, const QImage& picture);

// Selects the first row (or item) of every shown item view that lets the user select and has nothing selected, as
// a click would: selected cells are checked for contrast as well.
void select_first_rows(QWidget* window);

// The width a push button's text, icon and the style's margins take. The button's own size hint cannot serve: it
// also holds the style's smallest width for any button with text (80 px in Fusion), more than "X" needs.
int push_button_text_need(const QPushButton* button);

// What is wrong with the font the application is in, as a text: not the family the run was started for
// (VONNEL_TEST_FONT, set by the test's CTest entry), as where that font is not installed. Empty when it is.
QString test_font_problem();

// Whether the window with its frame fits the default 1280x800 screen.
bool fits_default_screen(const QWidget* window);

// Lets every pending layout of the application's windows settle, as the event loop would before the next paint.
void settle_layouts();

// Saves window->grab() as VONNEL_BINARY_DIR/<name>.png; returns the file.
QString save_screenshot(QWidget* window, const QString& name);

// The looks every screen must take: the system (light) theme as it starts, the dark theme at 16 pt, the light
// theme at the smallest font size (10 pt), and the light theme at 20 pt, a size the settings allow that makes
// screens outgrow a small screen.
enum class ScreenLook { Light, DarkLarge, LightSmall, LightHuge };

// "", "_dark", "_10pt" or "_20pt", for screenshot and row names.
QString look_suffix(ScreenLook look);

// While alive, the whole application wears the look; afterwards the system theme and the earlier font size
// are back. Light applies the system theme, as the application does at start, and keeps the font size.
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
// The same rows for one more leading column's value: "<prefix>" (light), "<prefix>_dark", "<prefix>_10pt",
// "<prefix>_20pt".
template <typename T>
void add_theme_rows_for(const QString& prefix, const T& value);

// Shows the window, selects the first row of its item views (select_first_rows), checks its layout, the size it
// opened at, its disabled controls, its text sizes and the contrast of its texts and indicators, and saves its
// picture as VONNEL_BINARY_DIR/<name>.png.
QStringList show_check_and_save(QWidget* window, const QString& name);

// What goes wrong as the user makes each choice that changes what a shown window holds: every radio button and
// provider card clicked in turn, every tab opened, every step reached with "Next". After each choice the window
// stays inside the available screen with every button whole, and once the first choice of a group is made again the
// window is back at the size it had. Empty when every choice keeps to that.
QStringList choice_problems(QWidget* window);

// The window's frame, its place included, reaching outside the available screen, as a text; empty when it lies
// inside, at once or once the window manager's answers have come in.
QStringList frame_problems(const QWidget* window);

// What goes wrong as a shown window's content grows: grow adds to it (a row, a long text) and returns false once it
// has nothing more to add; it is called until a scroll area in the window must scroll and twice more, at most
// limit times. After each call the frame stays inside the available screen with every button whole, and no
// scrolled body scrolls sideways.
QStringList growth_problems(QWidget* window, const std::function<bool()>& grow, int limit = 12);

// Scroll areas and lists in window that scroll sideways though the screen has room for the window to be as much
// wider as they hide.
QStringList sideways_scroll_problems(QWidget* window);

template <typename T>
void add_theme_rows_for(const QString& prefix, const T& value) {
    for (ScreenLook look : {ScreenLook::Light, ScreenLook::DarkLarge, ScreenLook::LightSmall, ScreenLook::LightHuge}) {
        QTest::newRow(qPrintable(prefix + look_suffix(look))) << value << look;
    }
}

} // namespace vonnel::test

Q_DECLARE_METATYPE(vonnel::test::ScreenLook)
