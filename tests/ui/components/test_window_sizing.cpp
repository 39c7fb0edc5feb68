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

// Plays the window system: it reports sizes to the window's handle, as the platform does, first there and then to
// the window. The platform's own reports are held back from the window while it plays: its answers are the only
// ones. It grants each size the program asks for; a window manager with steps of its own answers with one a little
// larger (a smaller one would be below the least size, which Qt keeps to); a slow one answers only when told to, in
// order.
class WindowSystem : public QObject {
public:
    enum class Answers { Granted, Adjusted, Late };

    explicit WindowSystem(QWidget* window, Answers answers = Answers::Granted, QSize adjustment = QSize(0, 7))
        : m_window(window), m_answers(answers), m_adjustment(adjustment) {
        window->installEventFilter(this);
    }

    // After the window is shown: its handle exists then, and the platform's reports are held from then on.
    // Asked for sizes only from then on: the resize Qt sends as it shows a window asks for none.
    void attach() {
        m_reported = m_window->size();
        m_window->windowHandle()->installEventFilter(this);
        m_attached = true;
    }

    // The user drags the frame to size.
    void drag(QSize size) { report(size); }

    // A late window manager answers every size it was asked for, oldest first.
    void answerLate() {
        for (const QSize size : std::exchange(m_asked, {}))
            report(size);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Resize)
            return false;
        if (watched != m_window)
            return event->spontaneous() && !m_reporting; // the platform's own report
        if (event->spontaneous() || !m_attached)
            return false;
        if (m_reporting)
            return true; // reported as the window system's
        if (m_answers == Answers::Late) {
            m_asked << m_window->size();
        } else {
            const QSize answer = m_window->size() + (m_answers == Answers::Adjusted ? m_adjustment : QSize());
            QTimer::singleShot(0, this, [this, answer] { report(answer); });
        }
        return false;
    }

private:
    void report(QSize size) {
        const QSize old = m_reported.isValid() ? m_reported : m_window->size();
        m_reported = size;
        m_reporting = true;
        // The platform's window takes the size first, as when the window system reports it.
        m_window->resize(size);
        QResizeEvent toHandle(size, old);
        QSpontaneKeyEvent::setSpontaneous(&toHandle);
        QApplication::instance()->notify(m_window->windowHandle(), &toHandle);
        QResizeEvent toWindow(size, old);
        QSpontaneKeyEvent::setSpontaneous(&toWindow);
        QApplication::instance()->notify(m_window, &toWindow);
        m_reporting = false;
    }

    QWidget* m_window;
    Answers m_answers;
    QSize m_adjustment;
    QList<QSize> m_asked;
    QSize m_reported; // the size last reported
    bool m_attached = false;
    bool m_reporting = false;
};

// What the window system has to say now has been said: its answers come through the event loop.
void afterTheWindowSystemAnswered() {
    QCoreApplication::processEvents();
    test::settle_layouts();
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

    // A dialog that belongs to a window opens centred on it and stays so as its content grows, never drifting
    // to an edge of the screen; one the program placed stays where it was put.
    void dialog_stays_centred_on_its_window_data() {
        QTest::addColumn<bool>("placed");
        QTest::newRow("placed by no one") << false;
        QTest::newRow("placed by the program") << true;
    }
    void dialog_stays_centred_on_its_window() {
        QFETCH(bool, placed);
        QWidget owner;
        owner.setGeometry(150, 90, 1000, 640);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        Rows<> window(3);
        window.dialog.setParent(&owner, window.dialog.windowFlags());
        size_to_screen(&window.dialog);
        if (placed)
            window.dialog.move(160, 100);
        QVERIFY(window.show());
        const QPoint at = window.dialog.pos();
        window.grow(6);
        if (placed) {
            QCOMPARE(window.dialog.pos(), at);
            return;
        }
        const QPoint off = window.dialog.frameGeometry().center() - owner.frameGeometry().center();
        QVERIFY2(off.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2 off the centre").arg(off.x()).arg(off.y())));
        const QStringList outside = test::frame_problems(&window.dialog);
        QVERIFY2(outside.isEmpty(), qPrintable(outside.join(QLatin1Char('\n'))));
    }

    // A window manager's own answer to a size the program asked for leaves the window following its content; a
    // size the user drags it to later, or one another part of the program sets, is kept.
    void only_the_users_resize_stops_the_window_following_its_content_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("follows");
        QTest::newRow("the window manager adjusts each size") << QStringLiteral("window manager") << true;
        QTest::newRow("the window manager answers late") << QStringLiteral("late window manager") << true;
        // The least size, raised by a wider row, gives the window a size of its own before the sizer asks for one.
        QTest::newRow("the window manager answers a raised least size") << QStringLiteral("least size") << true;
        QTest::newRow("the user drags the frame") << QStringLiteral("user") << false;
        QTest::newRow("the program sets a size") << QStringLiteral("program") << false;
    }
    void only_the_users_resize_stops_the_window_following_its_content() {
        QFETCH(QString, who);
        QFETCH(bool, follows);
        Rows window(2);
        size_to_screen(&window.dialog);
        WindowSystem system(&window.dialog, who == QLatin1String("window manager") ? WindowSystem::Answers::Adjusted
                                            : who == QLatin1String("late window manager")
                                                ? WindowSystem::Answers::Late
                                                : WindowSystem::Answers::Granted);
        QVERIFY(window.show());
        system.attach();
        afterTheWindowSystemAnswered();
        if (who == QLatin1String("user"))
            system.drag(window.dialog.size() + QSize(60, 20));
        else if (who == QLatin1String("program"))
            window.dialog.resize(window.dialog.size() + QSize(60, 20));
        if (who == QLatin1String("least size")) {
            auto* wide = new QLineEdit(QStringLiteral("A rule that cannot be narrower"));
            wide->setMinimumWidth(window.dialog.width() + 80);
            window.column->addWidget(wide);
            test::settle_layouts();
        }
        if (who == QLatin1String("late window manager")) {
            // Asked twice; the answers come a good while later, as on a loaded machine, the first after the window
            // has been asked for the second size.
            window.grow(2);
            window.grow(2);
            QTest::qWait(600);
            system.answerLate();
        }
        afterTheWindowSystemAnswered();
        const QSize before = window.dialog.size();
        window.grow(4);
        afterTheWindowSystemAnswered();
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
            system.attach();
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

    // A text that wraps into more lines than the screen is high at the window's narrowest: shrunk as far as it
    // lets itself be, the window is wide enough for the text to fit the screen, whole. A text that fits at the
    // narrowest leaves the window as narrow as its other rows.
    void shrunk_window_keeps_its_wrapped_text_whole_data() {
        QTest::addColumn<int>("sentences");
        QTest::addColumn<bool>("widened");
        QTest::newRow("more lines than the screen holds") << 60 << true;
        QTest::newRow("a few lines") << 2 << false;
    }
    void shrunk_window_keeps_its_wrapped_text_whole() {
        QFETCH(int, sentences);
        QFETCH(bool, widened);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* text = new QLabel(QStringLiteral("Events are fetched for every sent campaign. ").repeated(sentences));
        text->setWordWrap(true);
        layout->addWidget(text);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(buttons);
        size_to_screen(&dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::settle_layouts();
        dialog.resize(dialog.minimumSize());
        test::settle_layouts();
        const QString seen = QStringLiteral("%1 px high of %2 at %3 px wide")
                                 .arg(text->height())
                                 .arg(text->heightForWidth(text->width()))
                                 .arg(text->width());
        QVERIFY2(text->height() >= text->heightForWidth(text->width()), qPrintable(seen));
        QVERIFY2(dialog.height() <= screen_room(&dialog).height(), qPrintable(seen));
        QCOMPARE(dialog.width() > buttons->sizeHint().width() + 60, widened);
    }
};

QTEST_MAIN(TestWindowSizing)
#include "test_window_sizing.moc"
