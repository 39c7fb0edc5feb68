// The window sizing rule as the window system and the user meet it: a window that grows keeps its frame on the
// screen, a window manager's answer to a size the program asked for is not taken for the user's resize, and only a
// size the user chose is brought back from an earlier run, inside the screen.
#include "services/settings_manager.h"
#include "support/layout_check.h"
#include "ui/components/window_sizing.h"
#include "ui/mixins/persistent_dialog.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;

namespace {

// A dialog of rows in a scrolled body with its buttons below, sized by the rule.
template <class Dialog = QDialog> struct Rows {
    Dialog dialog;
    QVBoxLayout* column = nullptr;

    explicit Rows(int count) {
        auto* outer = new QVBoxLayout(&dialog);
        auto* body = new QWidget;
        column = new QVBoxLayout(body);
        add(count);
        outer->addWidget(scroll_body(body, &dialog), 1);
        outer->addWidget(new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, &dialog));
    }
    void add(int count) {
        for (int i = 0; i < count; ++i) {
            auto* row = new QLineEdit(QStringLiteral("A rule of the segment, with room for its value %1").arg(i));
            row->setMinimumWidth(420);
            column->addWidget(row);
        }
    }
    bool show() {
        dialog.show();
        const bool shown = QTest::qWaitForWindowExposed(&dialog);
        test::settle_layouts();
        return shown;
    }
    void grow(int count) {
        add(count);
        test::settle_layouts();
        QTest::qWait(20);
        test::settle_layouts();
    }
};

// Sets the window's size as the window system does: the event it reports is its own (spontaneous), not one the
// program sent.
class WindowSystem : public QObject {
public:
    explicit WindowSystem(QWidget* window, QSize adjustment = QSize()) : m_window(window), m_adjustment(adjustment) {
        window->installEventFilter(this);
    }

    // The user drags the frame to size.
    void drag(QSize size) {
        const QSize old = m_window->size();
        m_reporting = true;
        m_window->resize(size);
        m_reporting = false;
        QResizeEvent event(size, old);
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(m_window, &event);
    }

protected:
    // A window manager with steps of its own answers each size the program asks for with one a little larger (a
    // smaller one would be below the least size, which Qt keeps to).
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Resize || event->spontaneous())
            return false;
        if (m_reporting)
            return true; // reported below as the window system's
        if (m_adjustment.isValid()) {
            const QSize answer = m_window->size() + m_adjustment;
            QTimer::singleShot(0, this, [this, answer] { drag(answer); });
        }
        return false;
    }

private:
    QWidget* m_window;
    QSize m_adjustment;
    bool m_reporting = false;
};

// Long enough for the window system's answer to a size asked for to have come.
void afterTheWindowSystemAnswered() {
    QTest::qWait(600);
}

QString sizeText(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

} // namespace

class TestWindowSizing : public QObject {
    Q_OBJECT
private slots:
    void init() { get_settings_manager()->set_value(QStringLiteral("geometry/dialog"), QVariant()); }

    // Grown by its content where it was put, a window moves as far as its frame must to stay on the screen; one
    // that still fits stays where it is.
    void growing_window_keeps_its_frame_on_the_screen_data() {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("moves");
        QTest::newRow("near the top, grown past the bottom") << QPoint(200, 66) << 22 << true;
        QTest::newRow("low at the right, grown") << QPoint(780, 450) << 12 << true;
        QTest::newRow("in the middle, grown a little") << QPoint(300, 100) << 1 << false;
    }
    void growing_window_keeps_its_frame_on_the_screen() {
        QFETCH(QPoint, place);
        QFETCH(int, rows);
        QFETCH(bool, moves);
        Rows window(3);
        size_to_screen(&window.dialog);
        window.dialog.move(place);
        QVERIFY(window.show());
        QCOMPARE(window.dialog.pos(), place);
        window.grow(rows);
        const QStringList outside = test::frame_problems(&window.dialog);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char('\n'))));
        QVERIFY2((window.dialog.pos() != place) == moves, qPrintable(sizeText(window.dialog.size())));
    }

    // A window manager's own answer to a size the program asked for leaves the window following its content; a
    // size the user drags it to later, or one another part of the program sets, is kept.
    void only_the_users_resize_stops_the_window_following_its_content_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("follows");
        QTest::newRow("the window manager adjusts each size") << QStringLiteral("window manager") << true;
        QTest::newRow("the user drags the frame") << QStringLiteral("user") << false;
        QTest::newRow("the program sets a size") << QStringLiteral("program") << false;
    }
    void only_the_users_resize_stops_the_window_following_its_content() {
        QFETCH(QString, who);
        QFETCH(bool, follows);
        Rows window(2);
        size_to_screen(&window.dialog);
        WindowSystem system(&window.dialog, who == QLatin1String("window manager") ? QSize(0, 7) : QSize());
        QVERIFY(window.show());
        QTest::qWait(20);
        afterTheWindowSystemAnswered();
        if (who == QLatin1String("user"))
            system.drag(window.dialog.size() + QSize(60, 20));
        else if (who == QLatin1String("program"))
            window.dialog.resize(window.dialog.size() + QSize(60, 20));
        const QSize before = window.dialog.size();
        window.grow(4);
        afterTheWindowSystemAnswered();
        test::settle_layouts();
        if (follows)
            QVERIFY2(window.dialog.height() > before.height() + 60,
                     qPrintable(sizeText(before) + QStringLiteral(" became ") + sizeText(window.dialog.size())));
        else
            QCOMPARE(window.dialog.size(), before);
    }

    // Brought back from an earlier run: a size the program gave the dialog for what it held then is not, a size the
    // user chose is, and the place is inside the screen whatever it was.
    void remembered_geometry_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("grown by its content") << QStringLiteral("grown");
        QTest::newRow("sized by the user") << QStringLiteral("user");
        QTest::newRow("left reaching past the screen") << QStringLiteral("moved");
    }
    void remembered_geometry() {
        QFETCH(QString, before);
        QSize fresh;
        QSize left;
        {
            Rows<PersistentDialog> window(2);
            window.dialog._restore_geometry();
            size_to_screen(&window.dialog);
            WindowSystem system(&window.dialog);
            QVERIFY(window.show());
            fresh = window.dialog.size();
            afterTheWindowSystemAnswered();
            if (before == QLatin1String("grown"))
                window.grow(6);
            else if (before == QLatin1String("user"))
                system.drag(fresh + QSize(80, 30));
            else
                window.dialog.move(1100, 700);
            left = window.dialog.size();
            window.dialog.reject();
        }
        Rows<PersistentDialog> window(2);
        window.dialog._restore_geometry();
        size_to_screen(&window.dialog);
        QVERIFY(window.show());
        QCOMPARE(window.dialog.size(), before == QLatin1String("user") ? left : fresh);
        const QStringList outside = test::frame_problems(&window.dialog);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestWindowSizing)
#include "test_window_sizing.moc"
