// The main window on a screen larger than the smallest we support (1920x1080, see tests/CMakeLists.txt).
#include "ui/main_window.h"

#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/layout_check.h"
#include "support/temp_database.h"
#include "ui/components/theme_manager.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;

// Runs one data-driven test: Qt calls the `_data` slot first, then the test once per row, so the
// font size is the one thing that varies.
class TestMainWindowLargeScreen : public QObject {
    Q_OBJECT
private slots:
    // With nothing remembered it opens at a good part of the screen, in the middle, not at the smallest screen's
    // size in a corner; at any font size.
    void first_start_takes_a_share_of_the_screen_in_the_middle_data() {
        QTest::addColumn<int>("fontSize");
        for (int size : {10, 16, 20})
            QTest::newRow(qPrintable(QStringLiteral("%1 pt").arg(size))) << size;
    }
    void first_start_takes_a_share_of_the_screen_in_the_middle() {
        QFETCH(int, fontSize);
        test::TempDatabase db;
        get_settings_manager()->set_setup_complete(true);
        // An empty value stands for no remembered geometry, so the window has to work out its own
        // size and position. It must be set before the window is built.
        get_settings_manager()->set_value(QStringLiteral("geometry/main_window"), QVariant());
        get_theme_manager()->apply_font_size(fontSize);
        reset_scheduler_for_testing();
        {
            // The window has its own block so that it is destroyed before the scheduler is reset
            // below.
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            test::settle_layouts();
            const QRect screen = window.screen()->availableGeometry();
            // The limits below are shares of this size, so a panel that took part of the screen
            // would fail here first.
            QCOMPARE(screen.size(), QSize(1920, 1080));
            const QRect frame = window.frameGeometry();
            // On 1920x1080 the frame, title bar and borders included, must be at least 1440x810.
            QVERIFY2(frame.width() >= screen.width() * 3 / 4 && frame.height() >= screen.height() * 3 / 4,
                     qPrintable(QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height())));
            // The horizontal and vertical offsets are added: 25 and 15 pixels off centre still
            // pass, 30 and 15 do not.
            QVERIFY2((frame.center() - screen.center()).manhattanLength() <= 40,
                     qPrintable(QStringLiteral("%1x%2 at %3,%4")
                                    .arg(frame.width())
                                    .arg(frame.height())
                                    .arg(frame.x())
                                    .arg(frame.y())));
            const QStringList outside = test::frame_problems(&window);
            QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char('\n'))));
            test::save_screenshot(&window, QStringLiteral("main_window_1920_%1pt").arg(fontSize));
            window.close();
        }
        reset_scheduler_for_testing();
        // The font size is set through a shared manager, so it is put back to 16 for whatever runs
        // next.
        get_theme_manager()->apply_font_size(16);
    }
};

QTEST_MAIN(TestMainWindowLargeScreen)
#include "test_main_window_large_screen.moc"
