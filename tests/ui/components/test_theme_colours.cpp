#include "support/layout_check.h"
#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QLabel>
#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

class TestThemeColours : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { get_theme_manager()->apply_theme(ThemeMode::SYSTEM); }

    void contrast_ratio_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << u"#000000"_s << u"#ffffff"_s << 21.0;
        QTest::newRow("either way round") << u"#ffffff"_s << u"#000000"_s << 21.0;
        QTest::newRow("same colour") << u"#2c3e50"_s << u"#2c3e50"_s << 1.0;
        QTest::newRow("mid grey just under 4.5") << u"#777777"_s << u"#ffffff"_s << 4.48;
        QTest::newRow("the old title on the dark window") << u"#2c3e50"_s << u"#1e1e1e"_s << 1.52;
    }
    void contrast_ratio() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(double, ratio);
        QVERIFY2(std::abs(vonnel::contrast_ratio(QColor(a), QColor(b)) - ratio) < 0.01,
                 qPrintable(QString::number(vonnel::contrast_ratio(QColor(a), QColor(b)))));
    }

    // Each look mends only the text colours that do not read on what is behind them: the dark theme makes them
    // light, the light looks darken them; backgrounds of their own, borders and gradients are left.
    void themes_mend_only_what_is_hard_to_read_data() {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        QTest::newRow("dark title") << u"font-size: 18px; font-weight: bold; color: #2c3e50;"_s
                                    << u"font-size: 18px; font-weight: bold; color: #2c3e50;"_s
                                    << u"font-size: 18px; font-weight: bold; color: #ecf0f1;"_s;
        QTest::newRow("grey hint") << u"color: #666; font-size: 11px;"_s << u"color: #666; font-size: 11px;"_s
                                   << u"color: #b0b8c0; font-size: 11px;"_s;
        QTest::newRow("black by name") << u"color: black;"_s << u"color: black;"_s << u"color: #ecf0f1;"_s;
        QTest::newRow("pale accent darkened in the light, kept in the dark")
            << u"color: #27ae60; font-weight: bold;"_s << u"color: #1b7742; font-weight: bold;"_s
            << u"color: #27ae60; font-weight: bold;"_s;
        QTest::newRow("accent on a white rule weighed against white")
            << u"background-color: white; color: #e67e22;"_s << u"background-color: #ffffff; color: #ad5f1a;"_s
            << u"background-color: #2d2d2d; color: #e67e22;"_s;
        QTest::newRow("light text meant for a coloured parent kept")
            << u"color: white;"_s << u"color: white;"_s << u"color: white;"_s;
        QTest::newRow("light panel goes dark, its text light")
            << u"QFrame#bar { background-color: #ecf0f1; color: #2c3e50; }"_s
            << u"QFrame#bar { background-color: #ecf0f1; color: #2c3e50; }"_s
            << u"QFrame#bar { background-color: #2d2d2d; color: #ecf0f1; }"_s;
        // White on #27ae60 is 2.9:1; three steps darker it reads, in its own hue, in every theme.
        QTest::newRow("white on its own colour: the colour darkened")
            << u"background-color: #27ae60; color: white; padding: 2px;"_s
            << u"background-color: #1d8348; color: white; padding: 2px;"_s
            << u"background-color: #1d8348; color: white; padding: 2px;"_s;
        QTest::newRow("each rule against its own background")
            << u"QPushButton { background-color: #3498db; color: #333; } QLabel { color: #333; }"_s
            << u"QPushButton { background-color: #3498db; color: #2a2a2a; } QLabel { color: #333; }"_s
            << u"QPushButton { background-color: #3498db; color: #2a2a2a; } QLabel { color: #ecf0f1; }"_s;
        // A state's rule that sets only a background keeps the first rule's white text; a disabled look is left.
        const QString button = u"QPushButton { background-color: #27ae60; color: white; } QPushButton:hover { "
                               u"background-color: #2ecc71; } QPushButton:disabled { background-color: #bdc3c7; "
                               u"color: #7f8c8d; }"_s;
        const QString readable =
            QString(button).replace(u"#27ae60"_s, u"#1d8348"_s).replace(u"#2ecc71"_s, u"#1d7f46"_s);
        QTest::newRow("hover keeps the button's text") << button << readable << readable;
        const QString untouched = u"border: 1px solid #2c3e50; border-color: #000; background: qlineargradient(x1:0, "
                                  u"y1:0, x2:1, y2:0, stop:0 #fff, stop:1 #eee);"_s;
        QTest::newRow("borders and gradients untouched") << untouched << untouched << untouched;
    }
    void themes_mend_only_what_is_hard_to_read() {
        QFETCH(QString, sheet);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        QCOMPARE(themed_style_sheet(sheet), light);
        const test::ScreenTheme theme(test::ScreenLook::DarkLarge);
        QCOMPARE(themed_style_sheet(sheet), dark);
    }

    // Sizes given as a ratio to the base text are written in points at the size in force, never below the smallest
    // ratio, and follow a size the user saves later.
    void relative_text_sizes_follow_the_chosen_size() {
        const int before = get_theme_manager()->get_font_size();
        get_theme_manager()->apply_font_size(16);
        QLabel title(u"Campaigns"_s);
        set_themed_style_sheet(&title, u"font-size: 1.5em; font-weight: bold;"_s);
        QLabel hint(u"Optional"_s);
        set_themed_style_sheet(&hint, u"color: #666; font-size: 0.5em;"_s);
        QCOMPARE(title.styleSheet(), u"font-size: 24pt; font-weight: bold;"_s);
        QCOMPARE(hint.styleSheet(), u"color: #666; font-size: 13pt;"_s); // 0.8 of 16, to the half point
        get_theme_manager()->set_font_size(20);
        QCOMPARE(title.styleSheet(), u"font-size: 30pt; font-weight: bold;"_s);
        title.ensurePolished();
        QCOMPARE(title.font().pointSizeF(), 30.0);
        // A previewed size, which is not stored, is shown all the same; Save then keeps what the preview showed.
        get_theme_manager()->apply_font_size(10);
        QCOMPARE(title.styleSheet(), u"font-size: 15pt; font-weight: bold;"_s);
        get_theme_manager()->set_font_size(10);
        QCOMPARE(title.styleSheet(), u"font-size: 15pt; font-weight: bold;"_s);
        get_theme_manager()->set_font_size(before);
    }

    // A page built before the theme changes follows it, and gets its own colours back afterwards.
    void sheet_follows_theme_changes() {
        QLabel label(u"Campaigns"_s);
        const QString sheet = u"font-weight: bold; color: #2c3e50;"_s;
        set_themed_style_sheet(&label, sheet);
        set_themed_style_sheet(&label, sheet); // a second call must not stack a second follower
        QCOMPARE(label.styleSheet(), sheet);
        {
            const test::ScreenTheme theme(test::ScreenLook::DarkLarge);
            QCOMPARE(label.styleSheet(), u"font-weight: bold; color: #ecf0f1;"_s);
            label.show();
            QVERIFY(QTest::qWaitForWindowExposed(&label));
            QVERIFY(vonnel::contrast_ratio(label.palette().color(QPalette::WindowText),
                                           get_theme_manager()->dark_palette().color(QPalette::Window)) >= 4.5);
        }
        QCOMPARE(label.styleSheet(), sheet);
    }
};

QTEST_MAIN(TestThemeColours)
#include "test_theme_colours.moc"
