/*
 * Drives ThemeManager through its apply and set calls and compares the results with process-wide
 * state: the application's font, palette and style sheet, the stored settings and the emitted
 * signals. Before a test runs, init() puts light and 16 in the store, and a manager built
 * afterwards starts from those values. The apply calls act as a preview and leave the store alone,
 * while the set calls also write to it. What a manager puts on the application outlives that
 * manager, so the tests that show widgets and the one on the shared manager put settings back at
 * their end. Signal spies are attached after the starting state is applied, so that setup is not
 * counted.
 */
#include "services/settings_manager.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <QtTest>

using namespace vonnel;

namespace {

// Shared by the tests and the managers they build: a value written here is what the next
// ThemeManager constructor picks up.
SettingsManager& settings() {
    return *get_settings_manager();
}

// A manager whose size and theme in force are the given ones, without touching what is stored.
std::unique_ptr<ThemeManager> managerAt(ThemeMode mode, int size) {
    // The constructor starts from the stored theme and size; the two apply calls then replace what
    // is in force. The application is styled even if the given values equal the stored ones:
    // lightToSystemClearsTheSheet() relies on a sheet being there after asking for light at 16.
    auto m = std::make_unique<ThemeManager>();
    m->apply_theme(mode);
    m->apply_font_size(size);
    return m;
}

} // namespace

// Qt Test finds the tests through the private slots. A slot whose name ends in _data fills the
// rows for the slot of the same name without that ending.
class TestThemeManager : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and again before each of its data rows, so a size or theme
    // stored by one row does not reach the next. It resets the store, not what is already applied
    // to the application.
    void init() {
        settings().set_value(SettingsManager::KEY_THEME_MODE, QStringLiteral("light"));
        settings().set_value(SettingsManager::KEY_FONT_SIZE, 16);
    }

    // Expected values are value * fontSize / 16, with an exact half going to the even neighbour.
    // So 220 at 10 pt is 137.5 and becomes 138, while 1060 at 10 pt is 662.5 and becomes 662. The
    // last row is no half: 11 / 16 is 0.6875 and rounds up to 1.
    void scaledRoundsHalvesToEven_data() {
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("16pt 220") << 16 << 220 << 220;
        QTest::newRow("20pt 220") << 20 << 220 << 275;
        QTest::newRow("10pt 220 (137.5)") << 10 << 220 << 138;
        QTest::newRow("10pt 1060 (662.5)") << 10 << 1060 << 662;
        QTest::newRow("12pt 6 (4.5)") << 12 << 6 << 4;
        QTest::newRow("12pt 10 (7.5)") << 12 << 10 << 8;
        QTest::newRow("32pt 220") << 32 << 220 << 440;
        QTest::newRow("11pt 1") << 11 << 1 << 1;
    }

    void scaledRoundsHalvesToEven() {
        QFETCH(int, fontSize);
        QFETCH(int, value);
        QFETCH(int, expected);
        auto m = managerAt(ThemeMode::LIGHT, fontSize);
        QCOMPARE(m->scaled(value), expected);
        // Each side is scaled and rounded by itself. At 10 pt, 220 gives 138 but 440 gives exactly
        // 275, so the height is not twice the rounded width.
        QCOMPARE(m->scaled_size(value, 2 * value), QSize(expected, m->scaled(2 * value)));
        QCOMPARE(m->scale_factor(), fontSize / 16.0);
    }

    // Sizes are held to 10 to 32 points; one row lies on each side of that range and one inside
    // it.
    void setFontSizeClampsStoresAndAnnounces_data() {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("applied");
        QTest::newRow("too big") << 40 << 32;
        QTest::newRow("too small") << 5 << 10;
        QTest::newRow("in range") << 20 << 20;
    }

    // The store, the manager, the application font and the signal's argument must agree on the
    // clamped size: a request for 40 shows up as 32 in all four. Each row's applied size differs
    // from the starting 16, which is why exactly one signal is due.
    void setFontSizeClampsStoresAndAnnounces() {
        QFETCH(int, requested);
        QFETCH(int, applied);
        auto m = managerAt(ThemeMode::LIGHT, 16);
        QSignalSpy sizes(m.get(), &ThemeManager::font_size_changed);
        QSignalSpy themes(m.get(), &ThemeManager::theme_changed);
        m->set_font_size(requested);
        QCOMPARE(settings().get_font_size(), applied);
        QCOMPARE(m->get_font_size(), applied);
        QCOMPARE(QApplication::font().pointSize(), applied);
        QCOMPARE(sizes.count(), 1);
        QCOMPARE(sizes.at(0).at(0).toInt(), applied);
        QCOMPARE(themes.count(), 0);
        // The style sheet is rebuilt for the new size.
        QCOMPARE(qApp->styleSheet(), m->light_style_sheet());
        // Comparing with light_style_sheet() alone would pass if neither text followed the size.
        // This looks for a width of 14 scaled: 28px at 32 pt, 18px at 20 pt (from 17.5) and 9px at
        // 10 pt (from 8.75).
        QVERIFY(qApp->styleSheet().contains(QStringLiteral("width: %1px").arg(m->scaled(14))));
    }

    void setFontSizeInForceStoresWithoutSignal() {
        auto m = managerAt(ThemeMode::LIGHT, 18);
        // Makes the stored size differ from the one in force, as after a preview. Saving 18 must
        // then still write to the store, though nothing changes on screen and no signal is due.
        settings().set_font_size(12);
        QSignalSpy sizes(m.get(), &ThemeManager::font_size_changed);
        m->set_font_size(18);
        QCOMPARE(settings().get_font_size(), 18);
        QCOMPARE(sizes.count(), 0);
    }

    void previewThenSaveAppliesOnce() {
        auto m = managerAt(ThemeMode::LIGHT, 16);
        QSignalSpy themes(m.get(), &ThemeManager::theme_changed);
        test::LogCapture logs;
        m->apply_theme(ThemeMode::DARK); // preview
        QCOMPARE(toString(settings().get_theme_mode()), toString(ThemeMode::LIGHT));
        // Dark is already in force from the preview, so this call has just the store left to
        // update. A second signal or a second "Applied dark theme" log line would mean the theme
        // was applied again.
        m->set_theme(ThemeMode::DARK); // Save
        QCOMPARE(settings().get_value(SettingsManager::KEY_THEME_MODE).toString(), QStringLiteral("dark"));
        QCOMPARE(themes.count(), 1);
        QCOMPARE(toString(themes.at(0).at(0).value<ThemeMode>()), toString(ThemeMode::DARK));
        QCOMPARE(logs.lines().filter(QStringLiteral("Applied dark theme")).size(), 1);
        QCOMPARE(qApp->styleSheet(), m->dark_style_sheet());
    }

    void lightToSystemClearsTheSheet() {
        auto m = managerAt(ThemeMode::LIGHT, 16);
        // Guards the check below: had the sheet been empty from the start, finding it empty after
        // the switch would prove nothing.
        QVERIFY(!qApp->styleSheet().isEmpty());
        QSignalSpy themes(m.get(), &ThemeManager::theme_changed);
        m->set_theme(ThemeMode::SYSTEM);
        QCOMPARE(qApp->styleSheet(), QString());
        // An empty sheet is not enough. The palette set for the light theme must go too, giving
        // way to the style's standard one.
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 QApplication::style()->standardPalette().color(QPalette::Window));
        QCOMPARE(themes.count(), 1);
        QCOMPARE(toString(themes.at(0).at(0).value<ThemeMode>()), toString(ThemeMode::SYSTEM));
        QCOMPARE(toString(settings().get_theme_mode()), toString(ThemeMode::SYSTEM));
    }

    // Themes, colour groups and roles travel as int columns and are cast back in palettes().
    void palettes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("colour");
        const int dark = int(ThemeMode::DARK), light = int(ThemeMode::LIGHT);
        const int active = QPalette::Active, disabled = QPalette::Disabled;
        QTest::newRow("dark window") << dark << active << int(QPalette::Window) << "#1e1e1e";
        QTest::newRow("dark base") << dark << active << int(QPalette::Base) << "#2d2d2d";
        QTest::newRow("dark button") << dark << active << int(QPalette::Button) << "#2d2d2d";
        QTest::newRow("dark alternate") << dark << active << int(QPalette::AlternateBase) << "#1e1e1e";
        QTest::newRow("dark highlight") << dark << active << int(QPalette::Highlight) << "#2a7ab0";
        QTest::newRow("light highlight") << light << active << int(QPalette::Highlight) << "#2a7ab0";
        QTest::newRow("light highlighted text") << light << active << int(QPalette::HighlightedText) << "#ffffff";
        QTest::newRow("dark disabled text") << dark << disabled << int(QPalette::Text) << "#7f7f7f";
        QTest::newRow("dark disabled button") << dark << disabled << int(QPalette::ButtonText) << "#7f7f7f";
        QTest::newRow("light text") << light << active << int(QPalette::Text) << "#2c3e50";
        QTest::newRow("light tooltip") << light << active << int(QPalette::ToolTipBase) << "#ffffff";
        QTest::newRow("light link") << light << active << int(QPalette::Link) << "#2471a3";
        QTest::newRow("dark link") << dark << active << int(QPalette::Link) << "#4a9be6";
        QTest::newRow("light bright") << light << active << int(QPalette::BrightText) << "#ffffff";
        QTest::newRow("light disabled window text") << light << disabled << int(QPalette::WindowText) << "#a0a0a0";
    }

    void palettes() {
        QFETCH(int, mode);
        QFETCH(int, group);
        QFETCH(int, role);
        QFETCH(QString, colour);
        auto m = managerAt(ThemeMode(mode), 16);
        // Read from the application, not from the manager, so a palette that was built but not
        // applied would fail. QColor::name() gives lower-case #rrggbb, and the expected strings
        // have to be written that way.
        const QColor got = QApplication::palette().color(QPalette::ColorGroup(group), QPalette::ColorRole(role));
        QCOMPARE(got.name(), colour);
    }

    // Selected rows and text read at 4.5:1 in every theme, the system's included, in a window that has the focus
    // and in one that has not; so do links, on the window and on fields.
    void selectionReadsInEveryTheme_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("system") << int(ThemeMode::SYSTEM);
        QTest::newRow("light") << int(ThemeMode::LIGHT);
        QTest::newRow("dark") << int(ThemeMode::DARK);
    }
    void selectionReadsInEveryTheme() {
        QFETCH(int, mode);
        auto m = managerAt(ThemeMode(mode), 16);
        const QPalette p = QApplication::palette();
        // The disabled group is left out. For each of the two groups there are three ratios: the
        // selected text on its highlight, and the link on both the window and the field
        // background. A pair such as #777777 on white, at about 4.48, would fail.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const double ratio =
                contrast_ratio(p.color(group, QPalette::HighlightedText), p.color(group, QPalette::Highlight));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                  .arg(p.color(group, QPalette::HighlightedText).name(),
                                                       p.color(group, QPalette::Highlight).name())
                                                  .arg(ratio, 0, 'f', 2)));
            for (QPalette::ColorRole behind : {QPalette::Window, QPalette::Base}) {
                const double link = contrast_ratio(p.color(group, QPalette::Link), p.color(group, behind));
                QVERIFY2(link >= 4.5,
                         qPrintable(QStringLiteral("link %1 on %2: %3:1")
                                        .arg(p.color(group, QPalette::Link).name(), p.color(group, behind).name())
                                        .arg(link, 0, 'f', 2)));
            }
        }
    }

    // The two sheets style the same selectors with the same properties and differ only in colour;
    // one-pixel borders never scale.
    void sheetsDifferOnlyInColour() {
        // At 32 pt the scale factor is 2, so scaled lengths are easy to tell from fixed ones: a
        // one-pixel border that scaled would turn into 2px.
        auto m = managerAt(ThemeMode::LIGHT, 32);
        // Matches six lower-case hex digits. A colour written in another form would stay in the
        // text and could make the sheets differ below.
        static const QRegularExpression colour(QStringLiteral("#[0-9a-f]{6}"));
        QString light = m->light_style_sheet();
        QString dark = m->dark_style_sheet();
        QVERIFY(light != dark);
        // replace() changes both strings in place, so the inequality check has to come before it
        // and the searches below run on a sheet without colour values.
        QCOMPARE(light.replace(colour, QStringLiteral("#")), dark.replace(colour, QStringLiteral("#")));
        QVERIFY(light.contains(QStringLiteral("border: 1px solid")));
        QVERIFY(!light.contains(QStringLiteral("2px solid")));
        QVERIFY(light.contains(QStringLiteral("padding: 16px 32px"))); // the button's s8 and s16
        QVERIFY(light.contains(QStringLiteral("QDialog { padding: 32px; }")));
    }

    // The sheet's minimum height of input fields never lets a window squeezed to its smallest size cut their
    // text, at any font size.
    void inputFieldsKeepTheirTextAtTheSmallestSize_data() {
        // The sizes include both ends of the allowed range, and 13 pt, where the factor of 0.8125
        // makes most lengths need rounding.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::newRow("light, 10 pt") << int(ThemeMode::LIGHT) << 10;
        QTest::newRow("light, 13 pt") << int(ThemeMode::LIGHT) << 13;
        QTest::newRow("dark, 16 pt") << int(ThemeMode::DARK) << 16;
        QTest::newRow("dark, 32 pt") << int(ThemeMode::DARK) << 32;
    }
    // Shows one field of each kind, squeezes the window to its minimum and lets layout_problems()
    // report what no longer fits. The window owns the fields and its layout, so they go with it.
    void inputFieldsKeepTheirTextAtTheSmallestSize() {
        QFETCH(int, mode);
        QFETCH(int, size);
        auto m = managerAt(ThemeMode(mode), size);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLineEdit(QStringLiteral("Spring appeal"), &window));
        auto* combo = new QComboBox(&window);
        // Without an item the combo box would have no text that could be cut.
        combo->addItem(QStringLiteral("ALL rules match (AND)"));
        layout->addWidget(combo);
        layout->addWidget(new QSpinBox(&window));
        layout->addWidget(new QPlainTextEdit(QStringLiteral("Members from the fair"), &window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The minimum comes from the layout, so it is read once the window is shown. Events are
        // processed afterwards so that the fields have their squeezed sizes when measured.
        window.resize(window.minimumSize());
        QCoreApplication::processEvents();
        const QStringList problems = test::layout_problems(&window);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        // Theme and size belong to the whole application, and init() resets just the store, so
        // they are put back here for the tests that follow.
        m->apply_theme(ThemeMode::SYSTEM);
        m->apply_font_size(16);
    }

    // A styled spin box gives its arrows a rect a few pixels wide, in which the base style drew them as a line: the
    // arrows are drawn as large as the text asks, in the text's colour, so that they can be seen and hit.
    void spinBoxArrowsCanBeSeen_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("width"); // the least width of an arrow, in pixels
        QTest::newRow("light, 16 pt") << int(ThemeMode::LIGHT) << 16 << 6;
        QTest::newRow("dark, 16 pt") << int(ThemeMode::DARK) << 16 << 6;
        QTest::newRow("light, 10 pt") << int(ThemeMode::LIGHT) << 10 << 4;
    }
    // Grabs a picture of the shown spin box and, inside each step button, counts the pixels close
    // to the text colour and measures how far they spread sideways.
    void spinBoxArrowsCanBeSeen() {
        QFETCH(int, mode);
        QFETCH(int, size);
        QFETCH(int, width);
        auto m = managerAt(ThemeMode(mode), size);
        QSpinBox box;
        box.setRange(10, 32);
        // Lies strictly between the limits, so both steps are possible and neither arrow is drawn
        // as disabled.
        box.setValue(16);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QImage picture = box.grab().toImage();
        // Filled by hand to match the box, since the style works out the button rectangles from
        // these fields.
        QStyleOptionSpinBox option;
        option.initFrom(&box);
        option.subControls = QStyle::SC_All;
        option.buttonSymbols = box.buttonSymbols();
        option.frame = box.hasFrame();
        const QColor ink = box.palette().color(QPalette::ButtonText);
        for (QStyle::SubControl control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
            // Inside the button's frame lines, which are drawn in a colour near the text's.
            const QRect button =
                box.style()->subControlRect(QStyle::CC_SpinBox, &option, control, &box).adjusted(2, 2, -2, -2);
            // The edges start crossed over, so the first matching pixel sets both. With none
            // found, a button 10 pixels wide gives a width of -8, which fails the check.
            int inked = 0;
            int left = button.right();
            int right = button.left();
            for (int y = button.top(); y <= button.bottom(); ++y)
                for (int x = button.left(); x <= button.right(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    // Sums the differences over the three channels, which lets softened edge
                    // pixels count. A pixel 30 off in each channel sums to 90 and counts; one 40
                    // off in each reaches 120 and does not.
                    if (std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) +
                            std::abs(c.blue() - ink.blue()) <
                        120) {
                        ++inked;
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            // Asking for one pixel more than the width rejects a flat line of just that width: for
            // 6, a line of six pixels is wide enough but has too few inked pixels.
            QVERIFY2(inked >= width + 1 && right - left + 1 >= width,
                     qPrintable(QStringLiteral("%1 inked pixels, %2 px wide in a %3x%4 button")
                                    .arg(inked)
                                    .arg(right - left + 1)
                                    .arg(button.width())
                                    .arg(button.height())));
        }
        m->apply_theme(ThemeMode::SYSTEM);
        m->apply_font_size(16);
    }

    // Start-up: the stored theme and size are in force from construction, so applying them announces
    // nothing.
    void applySettingsAtStartUp() {
        // Both values must be stored before the manager is constructed, because the constructor
        // takes its theme and size from the store.
        settings().set_theme_mode(ThemeMode::DARK);
        settings().set_font_size(20);
        test::LogCapture logs;
        ThemeManager m;
        QSignalSpy themes(&m, &ThemeManager::theme_changed);
        QSignalSpy sizes(&m, &ThemeManager::font_size_changed);
        // Although theme and size do not change, this call still has to put the font, palette and
        // sheet on the application, as the checks below show.
        m.apply_settings();
        QCOMPARE(toString(m.get_theme()), toString(ThemeMode::DARK));
        QCOMPARE(QApplication::font().pointSize(), 20);
        QCOMPARE(qApp->styleSheet(), m.dark_style_sheet());
        QCOMPARE(QApplication::palette().color(QPalette::Window).name(), QStringLiteral("#1e1e1e"));
        QCOMPARE(themes.count(), 0);
        QCOMPARE(sizes.count(), 0);
        QVERIFY(logs.contains(QStringLiteral("Applied settings: theme=dark, font_size=20")));
    }

    // The free functions scaled() and scale_factor() work through the one shared manager, not
    // through the separate ones the other tests build. At 10 pt, 220 becomes 137.5 and then 138,
    // as in the member function's table.
    void processWideHelpersFollowTheOneManager() {
        ThemeManager* m = get_theme_manager();
        QCOMPARE(m, get_theme_manager());
        m->apply_font_size(10);
        QCOMPARE(scaled(220), 138);
        QCOMPARE(scale_factor(), 10 / 16.0);
        // The shared manager outlives this test, so its size goes back to the 16 the tests start
        // from.
        m->apply_font_size(16);
    }
};

// Supplies main() with a QApplication, which fonts, palettes and widgets need. The moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestThemeManager)
#include "test_theme_manager.moc"
