/*
 * Drives a real main window over a temporary database and checks what the user would see and what
 * ends up stored. A typical test seeds rows in a session of its own and commits them, builds a
 * window, then acts through menus, keys or the window's own slots. Afterwards it compares widgets,
 * the status bar and the rows in the file. Modal dialogs and message boxes run event loops of
 * their own, so a helper that answers them has to be armed before the call that opens them. The
 * scheduler, the settings and the theme belong to the process rather than to a window, which is
 * why they are reset around the tests.
 */
#include "ui/main_window.h"
#include "vonnel_paths.h"

#include "models/campaign.h"
#include "models/database_error_text.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "models/unsubscribe_token.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_repository.h"
#include "services/campaign_status_retry.h"
#include "services/run_reports.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "services/subscriber_importer.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/analytics/analytics_dashboard.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/components/theme_manager.h"
#include "ui/components/window_geometry.h"
#include "ui/dialogs/add_subscriber_dialog.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/edit_subscriber_dialog.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/dialogs/subscriber_form.h"
#include "ui/dialogs/tag_edit_dialog.h"
#include "ui/help/help_dialog.h"
#include "ui/models/subscriber_table_model.h"
#include "ui/segmentation/segment_editor_dialog.h"
#include "ui/settings/settings_view.h"
#include "ui/widgets/tag_chip.h"
#include "ui/widgets/tag_selection_widget.h"
#include "ui/wizards/getting_started_wizard.h"
#include "ui/wizards/sender_step.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include "modal_helper.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest>
#include <future>
#include <sqlite3.h>
#include <thread>

using namespace vonnel;

Q_DECLARE_METATYPE(QKeySequence)

namespace {

// Creates one subscriber through the repository and returns its new id. It does not commit: the
// caller does, and until then other sessions, the window's among them, do not see the row.
qint64 addSubscriber(Session& s, const QString& email, std::optional<QString> name, bool consent,
                     std::optional<QString> tags = std::nullopt) {
    // The row goes through the model and repository rather than raw SQL, so it gets the same
    // treatment as one the program stores itself, such as the lower-cased address that
    // loaderSearchesAddressThenName() expects.
    SubscriberRepository repo(s);
    Subscriber sub(email, std::move(name));
    sub.set_consent_given(consent);
    // The consent date lies an hour back because a date in the future is refused, as
    // failedSavesRollBackAndReport() shows; an hour leaves room for small clock differences.
    if (consent)
        sub.set_consent_date(DateTime::now().addSecs(-3600));
    sub.set_tags_text(std::move(tags));
    repo.create(sub);
    // The id is empty in a new Subscriber and filled in by create(), so it can be read here
    // although nothing is committed yet.
    return *sub.id;
}

// Stores `count` subscribers, person000 onwards, and commits them. Odd numbers have a name and
// multiples of three have no consent: of five rows, 1 and 3 are named and 1, 2 and 4 are active;
// of 300 rows, 200 are active. The three-digit padding keeps the order by address the same as the
// order of creation up to 1000 rows.
void seed(test::TempDatabase& db, int count) {
    auto s = db.session();
    for (int i = 0; i < count; ++i)
        addSubscriber(*s, QStringLiteral("person%1@example.org").arg(i, 3, 10, QLatin1Char('0')),
                      i % 2 ? std::optional<QString>(QStringLiteral("Person %1").arg(i)) : std::nullopt, i % 3 != 0);
    s->commit();
}

// Stands in for SQLite's busy wait on the window's connection: notes whether the wait cursor showed meanwhile and
// gives up at once, as the busy time-out would after its seconds.
struct BusyProbe {
    // Above zero proves that the save really ran into the lock, so a test cannot pass on a save
    // that met no resistance.
    int waits = 0;
    bool waitCursor = false;
};
// Has the signature SQLite asks of a busy handler: the context given at registration and the
// number of earlier calls for the same lock, which is not needed here.
int probeBusyWait(void* context, int) {
    auto* probe = static_cast<BusyProbe*>(context);
    ++probe->waits;
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // Once true it stays true: a single wait under the wait cursor is enough, whatever cursor
    // later calls find.
    probe->waitCursor = probe->waitCursor || (cursor && cursor->shape() == Qt::WaitCursor);
    // Zero tells SQLite to stop retrying, so the statement fails as busy at once and the test need
    // not sit through a real wait.
    return 0;
}

// Answers every message box while it lives (Yes where the box asks), noting each title and text and how long after
// the start the first "Error" box came.
class BoxAnswerer {
public:
    // Polls with a timer instead of hooking into the boxes. A message box blocks its caller but
    // runs an event loop, so the timer goes on firing while the box is open, and one object can
    // answer a whole chain of confirmation, error and success boxes.
    BoxAnswerer() {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Looking at the active modal widget skips other dialogs: a campaign editor that is
            // open gives null here until a message box comes up above it.
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A box may already be the active modal widget before it is on the screen; the next
            // tick, 10 ms later, tries again.
            if (!box || !box->isVisible())
                return;
            // The negative start value means that no error has come yet, so later error boxes
            // change neither the time nor the picture.
            if (box->windowTitle() == QLatin1String("Error") && m_firstErrorMs < 0) {
                m_firstErrorMs = m_clock.elapsed();
                if (!shot.isEmpty())
                    box->grab().save(shot);
            }
            // Entries read "Title: text", so a test can look for a whole one, for instance "Error:
            // Failed to save segment: ..." followed by the reason.
            seen << box->windowTitle() + QStringLiteral(": ") + box->text();
            // Yes is looked for first, so a confirmation goes ahead. A box without Yes is taken to
            // have an Ok button, which is used without a check.
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->button(QMessageBox::Ok)->click();
        });
        m_timer.start(10);
    }
    // Sets the zero point for firstErrorMs(). It leaves an error already noted alone, so it has to
    // be called before the action whose first error is to be timed.
    void startClock() { m_clock.restart(); }
    // Milliseconds from the last startClock(), or from construction, to the first "Error" box; -1
    // while none has come.
    qint64 firstErrorMs() const { return m_firstErrorMs; }
    QStringList seen;
    QString shot; // where the first "Error" box is saved as a picture, when set

private:
    // A member, so that polling ends with this object: the connected lambda captures `this` and
    // must not run after it.
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_firstErrorMs = -1;
};

// Counts through a fresh session, so it sees what is committed in the file and not what the
// window's session may still hold open. The text is put after FROM as it stands, so it can carry a
// condition, as in "campaigns WHERE status = 'sending'". A count without a result gives -1, which
// matches no expected number.
qint64 countRows(test::TempDatabase& db, const char* table) {
    auto s = db.session();
    return s->scalarInt((std::string("SELECT count(*) FROM ") + table).c_str()).value_or(-1);
}

// The scroll area the pages are shown in.
QScrollArea* pageArea(MainWindow& window) {
    // Climbs from the settings page through its parents to the first scroll area, so it does not
    // depend on how many containers lie between. Null if there is none, which the callers check
    // before they use it.
    for (QWidget* p = window.settings_view()->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            return area;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. init() and cleanup() run around every row, not just around every test, so
// each row starts with a new database.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;

    // Builds a window but does not show it, so a test can look at the state before the first
    // frame. The caller owns it; as a local it is gone before cleanup() removes the database its
    // session is open on.
    std::unique_ptr<MainWindow> makeWindow() {
        reset_scheduler_for_testing(); // each window starts the scheduler on its own session
        auto w = std::make_unique<MainWindow>();
        return w;
    }

private slots:
    void init() {
        // The scheduler is one per process and keeps the session of the first window that started it.
        reset_scheduler_for_testing();
        // A new database per row, so row counts can be compared with exact numbers and no test
        // depends on what another one stored.
        m_db = std::make_unique<test::TempDatabase>();
        // Marks the first-run set-up as done, otherwise the getting started wizard could open over
        // the window under test. The tests about a first run set it back to false themselves.
        get_settings_manager()->set_setup_complete(true);
        // Drops the stored window size. The settings outlive a single test, so a size saved when
        // one window closes would otherwise decide how large the next one opens.
        get_settings_manager()->set_value(QStringLiteral("geometry/main_window"), QVariant());
        // The font size belongs to the process as well. Setting it here means that a test which
        // fails before its own reset to 16 does not change the layout for the next.
        get_theme_manager()->apply_font_size(16);
    }
    // Runs after failed tests too. A failed check returns early and may leave a dialog open, which
    // would block input to the next test's window.
    void cleanup() {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
        // The scheduler goes first because it holds a session on the database that the next line
        // removes.
        reset_scheduler_for_testing();
        m_db.reset();
    }

    // Closing hands over a worker's status retry and tries every waiting one once more: while another program holds
    // the file the window waits no longer than its own short lock wait, and once the file is free the status is
    // written before the window has closed.
    void closeFlushesWaitingStatusWrites_data() {
        // The flag says whether the other session still has its transaction open while the window
        // closes.
        QTest::addColumn<bool>("locked");
        QTest::newRow("another program still holds the file") << true;
        QTest::newRow("the file is free again") << false;
    }
    // Makes a worker's status write fail against a lock, closes the window with the lock held or
    // released, and reads the stored status through a new session. With the lock held the write
    // must stay pending and come through once the lock is gone.
    void closeFlushesWaitingStatusWrites() {
        QFETCH(bool, locked);
        // The send starts once the window is up (one found "sending" at start is an interrupted one).
        auto w = makeWindow();
        w->show();
        qint64 id = 0;
        {
            auto s = m_db->session();
            // Written as raw SQL to put the campaign straight into "sending", the state a running
            // send leaves it in.
            s->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES ('Spring', "
                    "'Hello', 'Body', 'sending', '2025-01-01 00:00:00.000000', '2025-01-01 00:00:00.000000')");
            id = s->lastInsertId();
            s->commit();
        }
        auto other = m_db->session();
        // Takes the write lock before the worker starts, so that the worker's store is bound to
        // fail in both rows.
        other->begin();
        // A send on a worker thread fails to store its status: its retry is posted to the window's thread.
        bool stored = true;
        // The worker opens a session of its own on the shared engine. Its result goes into
        // `stored`, which is read only after join(), so the two threads do not touch it at the
        // same time.
        std::thread worker([&] {
            Session session(m_db->engine(), 50);
            stored = CampaignStatusRetry::store(session, id, QStringLiteral("sent"));
        });
        // Besides ending the thread, this makes sure that the retry has been posted to the
        // window's thread before close() is called.
        worker.join();
        QVERIFY(!stored);
        // Ends the other transaction before the window closes, so the last try during close()
        // finds the file free.
        if (!locked)
            other->rollback();
        setup_logging(QStringLiteral("DEBUG")); // the tries are stamped at debug level
        // Made before close(), as it has to catch the log lines of the try that closing makes.
        test::LogCapture log;
        w->close();
        auto s = m_db->session();
        // Counts the campaign only if it has reached "sent": 0 while the file was locked, 1 when
        // it was free. The pending flag must tell the same story the other way round.
        QCOMPARE(s->scalarInt("SELECT count(*) FROM campaigns WHERE id = ? AND status = 'sent'", id).value_or(-1),
                 locked ? 0 : 1);
        QCOMPARE(CampaignStatusRetry::is_pending(id), locked);
        // The short wait, not the long one of every other connection, by the program's own stamps of the try.
        if (locked) {
            // Measures each try by two log lines, its start and its failure, which leaves out the
            // rest of the closing work.
            const QList<qint64> tries =
                log.msBetween(QStringLiteral("Trying again to store"), QStringLiteral("still cannot be stored"));
            // Exactly one try is expected, so closing neither skips the waiting write nor repeats
            // it while the user waits.
            QCOMPARE(tries.size(), 1);
            // Twice the short lock wait is the limit: the wait itself plus as much again for a
            // slow machine. The lower bound catches a start without a matching end.
            QVERIFY2(tries[0] >= 0 && tries[0] < 2 * GUI_THREAD_LOCK_WAIT_MS, qPrintable(QString::number(tries[0])));
        }
        other->rollback();
        // The lock is gone but the window is already closed, so the retry has to succeed by its
        // own timer. Three intervals allow for a try that has just been missed.
        if (locked)
            QTRY_VERIFY_WITH_TIMEOUT(!CampaignStatusRetry::is_pending(id), 3 * CampaignStatusRetry::RETRY_INTERVAL_MS);
    }

    // One row per menu entry, with the texts as the program sets them. The ampersands are part of
    // the text, so a changed keyboard mnemonic fails as well.
    void menus_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("tip");
        // Uses the item's text as the row name, so a failure names the menu entry it concerns.
        auto row = [](const char* menu, const char* item, const char* keys, const char* tip) {
            QTest::newRow(item) << QString::fromUtf8(menu) << QString::fromUtf8(item) << QString::fromUtf8(keys)
                                << QString::fromUtf8(tip);
        };
        row("&File", "&Import Subscribers...", "Ctrl+I", "Import subscribers from CSV file");
        row("&File", "&Export Subscribers...", "Ctrl+E", "Export subscribers to CSV file");
        row("&File", "E&xit", "Ctrl+Q", "Exit the application");
        row("&Edit", "&Add Subscriber...", "Ctrl+N", "Add a new subscriber");
        // The empty last column is an expectation too: these entries must have no status tip.
        row("&View", "&Subscribers", "Ctrl+1", "");
        row("&View", "&Campaigns", "Ctrl+2", "");
        row("&View", "Se&gments", "Ctrl+3", "");
        row("&View", "&Analytics", "Ctrl+4", "");
        row("&View", "S&ettings", "Ctrl+,", "");
        row("&Campaign", "&New Campaign...", "Ctrl+Shift+N", "Create a new email campaign");
        // An empty shortcut becomes an empty QKeySequence, so the row also fails if the entry is
        // given a key.
        row("&Tools", "Process &Unsubscribe Requests...", "",
            "Process email-based unsubscribe requests and update consent status");
        row("&Tools", "Manage &Tags...", "", "Manage subscriber tags");
        row("&Help", "&Getting Started Wizard...", "", "Run the Getting Started wizard");
        row("&Help", "&User Guide", "F1", "Open the User Guide");
        row("&Help", "&FAQ", "", "Frequently asked questions");
        row("&Help", "&Troubleshooting", "", "Troubleshooting common issues");
        row("&Help", "What's &New...", "", "See what's new in this version");
        row("&Help", "&About", "", "About Non-Profit Vonnel");
    }
    // Finds the entry by menu title and item text together, so one that has moved to another menu
    // counts as missing.
    void menus() {
        QFETCH(QString, menu);
        QFETCH(QString, item);
        QFETCH(QString, shortcut);
        QFETCH(QString, tip);
        auto w = makeWindow();
        QAction* found = nullptr;
        for (QAction* m : w->menuBar()->actions())
            if (m->text() == menu)
                for (QAction* a : m->menu()->actions())
                    if (a->text() == item)
                        found = a;
        // Stops here with the item's text in the message, before the pointer is used below.
        QVERIFY2(found, qPrintable(item));
        QCOMPARE(found->shortcut(), QKeySequence(shortcut));
        QCOMPARE(found->statusTip(), tip);
    }

    // menus() finds entries wherever they stand in a menu; this test pins the order of the menus
    // and, for Help, the order of the entries and the places of the separators.
    void menuOrderAndSeparators() {
        auto w = makeWindow();
        QStringList menus;
        for (QAction* m : w->menuBar()->actions())
            menus << m->text();
        QCOMPARE(menus, (QStringList{QStringLiteral("&File"), QStringLiteral("&Edit"), QStringLiteral("&View"),
                                     QStringLiteral("&Campaign"), QStringLiteral("&Tools"), QStringLiteral("&Help")}));
        QStringList help;
        // Help is taken as the last menu, which the comparison above has just confirmed.
        // Separators are written as "-" so that their positions are compared along with the texts.
        for (QAction* a : w->menuBar()->actions().last()->menu()->actions())
            help << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(help, (QStringList{QStringLiteral("&Getting Started Wizard..."), QStringLiteral("-"),
                                    QStringLiteral("&User Guide"), QStringLiteral("&FAQ"),
                                    QStringLiteral("&Troubleshooting"), QStringLiteral("-"),
                                    QStringLiteral("What's &New..."), QStringLiteral("-"), QStringLiteral("&About")}));
    }

    // Only the subscriber page is built at start; a page built later still shows what was stored before it was
    // first shown, and takes its stand-in's place in the stack.
    void pagesAreBuiltWhenFirstShown() {
        // The campaign is stored after the window is up but before its page is first shown. The
        // page must read it when it is built, so one row is expected without a reload.
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QVERIFY(w->page_built(MainWindow::VIEW_SUBSCRIBERS));
        for (int index : {MainWindow::VIEW_CAMPAIGNS, MainWindow::VIEW_SEGMENTS, MainWindow::VIEW_ANALYTICS,
                          MainWindow::VIEW_SETTINGS})
            QVERIFY(!w->page_built(index));
        {
            // A session of its own stands for a change made outside the page, and the commit makes
            // it visible to the window.
            auto s = m_db->session();
            Campaign c(QStringLiteral("Spring"), QStringLiteral("Hello"), QStringLiteral("<p>Hi</p>"));
            BaseRepository<Campaign>(*s).create(c);
            s->commit();
        }
        w->navigation_list()->setCurrentRow(MainWindow::VIEW_CAMPAIGNS);
        QVERIFY(w->page_built(MainWindow::VIEW_CAMPAIGNS));
        QVERIFY(!w->page_built(MainWindow::VIEW_SEGMENTS));
        QCOMPARE(w->content_stack()->count(), 5);
        QCOMPARE(w->content_stack()->currentWidget(), w->campaign_view());
        QCOMPARE(w->content_stack()->indexOf(w->campaign_view()), int(MainWindow::VIEW_CAMPAIGNS));
        QCOMPARE(w->campaign_view()->model()->rowCount(), 1);
        // Asking for a page builds it without showing it.
        QVERIFY(w->segment_view());
        QVERIFY(w->page_built(MainWindow::VIEW_SEGMENTS));
        QCOMPARE(w->content_stack()->currentIndex(), int(MainWindow::VIEW_CAMPAIGNS));
        w->close();
    }

    // Sidebar, shortcuts and the dashboard's signals are three ways to the same switch. Whichever
    // is used, the shown page has to follow, and after Ctrl+4 the highlighted sidebar row is
    // checked too.
    void sidebarAndShortcutsSwitchPages() {
        auto w = makeWindow();
        w->show();
        // Shortcuts reach the window only while it is the active one, so being visible is not
        // enough for the key presses below.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QStringList items;
        for (int i = 0; i < w->navigation_list()->count(); ++i)
            items << w->navigation_list()->item(i)->text();
        QCOMPARE(items,
                 (QStringList{QStringLiteral("Subscribers"), QStringLiteral("Campaigns"), QStringLiteral("Segments"),
                              QStringLiteral("Analytics"), QStringLiteral("Settings")}));
        QCOMPARE(w->content_stack()->currentIndex(), 0);
        // The name a screen reader would give the list, which has no visible caption of its own.
        QCOMPARE(test::spoken_name(w->navigation_list()), QStringLiteral("Navigation"));

        QTest::keySequence(w.get(), QKeySequence(QStringLiteral("Ctrl+4")));
        QCOMPARE(w->content_stack()->currentWidget(), w->analytics_view());
        // Row 3 belongs to Ctrl+4, as the keys count from one and the rows from zero.
        QCOMPARE(w->navigation_list()->currentRow(), 3);
        QTest::keySequence(w.get(), QKeySequence(QStringLiteral("Ctrl+,")));
        QCOMPARE(w->content_stack()->currentWidget(), w->settings_view());

        // Emits the dashboard's signal directly instead of clicking, which checks the window's
        // connection to it without depending on the dashboard's layout.
        emit w->analytics_view()->subscribers_clicked();
        QCOMPARE(w->content_stack()->currentWidget(), w->subscriber_view());
        emit w->analytics_view()->campaigns_clicked();
        QCOMPARE(w->content_stack()->currentIndex(), int(MainWindow::VIEW_CAMPAIGNS));

        w->navigation_list()->setCurrentRow(2);
        QCOMPARE(w->content_stack()->currentIndex(), 2);
        w->close();
    }

    // A first start takes the screen's room, with the window's title bar, at every font size: a size scaled down
    // with a small font (800x500 at 10 pt) left the pages scrolling sideways. The least size is what the layout
    // needs, which the screen holds.
    void firstStartTakesTheScreensRoom_data() {
        QTest::addColumn<int>("fontSize");
        for (int size : {10, 16, 20, 32})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    // The same size is expected at each font size, so a size derived from the font fails in some
    // of the rows. The least size is checked as well, because a larger minimum would force the
    // window beyond the screen.
    void firstStartTakesTheScreensRoom() {
        QFETCH(int, fontSize);
        get_theme_manager()->apply_font_size(fontSize);
        auto w = makeWindow();
        // The figures are tied to the screen the tests run on; on a screen of another size they
        // would have to change along with the checks below.
        QCOMPARE(w->size(), QSize(1276, 760));
        QVERIFY2(w->minimumWidth() <= 1276 && w->minimumHeight() <= 760,
                 qPrintable(QStringLiteral("%1x%2").arg(w->minimumWidth()).arg(w->minimumHeight())));
        get_theme_manager()->apply_font_size(16);
    }

    // At a font too large for the screen the window keeps to the screen and the page on show scrolls: Save
    // Settings can be reached, and at 20 pt every control of the Settings page.
    // Where the window has room for a page, it shows it without the pages' own scroll bar: the page takes the
    // least height it needs, not the one its layout would prefer. Save Settings is then in view as the page opens.
    void pagesScrollOnlyWhenTheyMust_data() {
        QTest::addColumn<int>("fontSize");
        QTest::newRow("10") << 10;
        QTest::newRow("12") << 12;
        QTest::newRow("16") << 16;
    }
    // Goes through the pages at ordinary font sizes and expects no scroll range on the surrounding
    // area, neither sideways nor down, and the save button wholly in view at the end.
    void pagesScrollOnlyWhenTheyMust() {
        QFETCH(int, fontSize);
        get_theme_manager()->apply_font_size(fontSize);
        {
            // A list with rows: an empty one shows no table to scroll.
            auto s = m_db->session();
            // One campaign, committed before the window is built, so the campaign page has a table
            // row to lay out.
            Campaign c(QStringLiteral("Weekly news"), QStringLiteral("This week at the food bank"),
                       QStringLiteral("<p>Hello</p>"));
            c.set_status(QStringLiteral("sent"));
            c.set_scheduled_for(DateTime::now());
            c.set_sent_at(DateTime::now());
            BaseRepository<Campaign>(*s).create(c);
            s->commit();
        }
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QScrollArea* pages = pageArea(*w);
        QVERIFY(pages);
        // Relies on the view constants being consecutive and equal to the sidebar rows, from
        // subscribers up to settings.
        for (int view = MainWindow::VIEW_SUBSCRIBERS; view <= MainWindow::VIEW_SETTINGS; ++view) {
            w->navigation_list()->setCurrentRow(view);
            // A page is built when it is first shown, so its size hints settle only after the
            // event loop has run; measured earlier, the scroll range could be that of a
            // half-finished layout.
            test::settle_layouts();
            const QStringList sideways = test::sideways_scroll_problems(w.get());
            QVERIFY2(sideways.isEmpty(),
                     qPrintable(QStringLiteral("page %1: ").arg(view) + sideways.join(QLatin1Char('\n'))));
            // A scroll bar whose maximum is 0 has nothing to scroll, which holds whether or not
            // the bar itself is drawn.
            QVERIFY2(pages->verticalScrollBar()->maximum() == 0,
                     qPrintable(QStringLiteral("page %1 scrolls by %2 px in a %3 px high window")
                                    .arg(view)
                                    .arg(pages->verticalScrollBar()->maximum())
                                    .arg(w->height())));
        }
        auto* save = w->settings_view()->findChild<QPushButton*>(QStringLiteral("saveButton"));
        // The settings page was the last one in the loop and is still on show. The visible part of
        // the button must equal its full rectangle, so a button cut off at the edge fails.
        QCOMPARE(save->visibleRegion().boundingRect(), save->rect());
        w->close();
        get_theme_manager()->apply_font_size(16);
    }

    // At 20 pt the whole layout is checked; at 32 pt the window must still fit the screen, but of
    // the page only Save Settings is demanded.
    void largeFontKeepsTheWindowOnTheScreen_data() {
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<bool>("wholePage");
        QTest::newRow("20") << 20 << true;
        QTest::newRow("32") << 32 << false;
    }
    // Checks the window against the screen first, then the sidebar, the width of the pages and
    // finally the settings page, the later steps according to `wholePage`.
    void largeFontKeepsTheWindowOnTheScreen() {
        QFETCH(int, fontSize);
        QFETCH(bool, wholePage);
        get_theme_manager()->apply_font_size(fontSize);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY2(test::fits_default_screen(w.get()),
                 qPrintable(QStringLiteral("%1x%2").arg(w->width()).arg(w->height())));
        // At 20 pt every page can be chosen in the sidebar without scrolling it.
        QListWidget* nav = w->navigation_list();
        // With `wholePage` false the loop does not run at all. Otherwise a row must lie wholly
        // inside the list's viewport, not just touch it.
        for (int row = 0; wholePage && row < nav->count(); ++row)
            QVERIFY2(nav->viewport()->rect().contains(nav->visualItemRect(nav->item(row))),
                     qPrintable(nav->item(row)->text()));
        // At 20 pt the rows of actions, filters, counts and cards wrap: no page scrolls sideways for them.
        QScrollArea* pages = pageArea(*w);
        QVERIFY(pages);
        // Only the sideways range counts here: at this size a page may scroll down, but not
        // across.
        for (int view = MainWindow::VIEW_SUBSCRIBERS; wholePage && view <= MainWindow::VIEW_SETTINGS; ++view) {
            w->navigation_list()->setCurrentRow(view);
            test::settle_layouts();
            QVERIFY2(pages->horizontalScrollBar()->maximum() == 0,
                     qPrintable(QStringLiteral("page %1 scrolls %2 px sideways")
                                    .arg(view)
                                    .arg(pages->horizontalScrollBar()->maximum())));
        }
        w->navigation_list()->setCurrentRow(MainWindow::VIEW_SETTINGS);
        test::settle_layouts(); // the new page's layout climbs one parent per pass of the event loop
        auto* save = w->settings_view()->findChild<QPushButton*>(QStringLiteral("saveButton"));
        QVERIFY(save);
        // Asks whether the button is hidden by itself or a parent. A button merely scrolled out of
        // view passes, and the layout check below looks at whether it can be reached.
        QVERIFY(save->isVisibleTo(w.get()));
        QStringList problems = test::layout_problems(w.get());
        // At 32 pt other controls may be reported, so the list is reduced to the entries that name
        // the save button, quotes included.
        if (!wholePage)
            problems = problems.filter(QStringLiteral("\"Save Settings\""));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        w->close();
    }

    // A geometry stored at a larger font or on a larger screen is brought inside this one.
    void storedGeometryLargerThanTheScreenIsShrunk() {
        {
            // A plain widget that is never shown is enough to store a large size under the main
            // window's key; it goes out of scope before the window is built.
            QWidget big;
            big.resize(1600, 1000);
            save_window_geometry(*get_settings_manager(), &big, QStringLiteral("main_window"));
        }
        auto w = makeWindow();
        // The result equals a first start's size: 1600x1000 is larger both ways and is cut down to
        // the room there is.
        QCOMPARE(w->size(), QSize(1276, 760));
    }

    // Resizes and closes one window, then expects a second to open at that size. The log lines in
    // between show that the close sequence ran in order.
    void geometryIsSavedOnCloseAndRestored() {
        // At 12 pt the window may be smaller than the screen both ways.
        get_theme_manager()->apply_font_size(12);
        {
            auto w = makeWindow();
            w->show();
            // An odd size that no default would produce, so finding it again can only come from
            // the stored geometry.
            w->resize(1111, 666);
            test::LogCapture log;
            QVERIFY(w->close());
            // After close() the object still exists but its session must be closed, so no
            // connection to the file is left behind by a window the user has shut.
            QVERIFY(!w->session().isOpen());
            // The close sequence runs in its order: scheduler, session, then the window.
            QStringList steps;
            // Goes through the log in the order it was written, so `steps` ends up in the order
            // the events happened. The logger's name is checked too, as another logger could write
            // the same words.
            for (const QString& line : log.lines())
                for (const char* step : {"Campaign scheduler stopped", "Database session closed", "MainWindow closing"})
                    if (line.contains(QStringLiteral("vonnel_app.ui.main_window - ")) &&
                        line.endsWith(QLatin1String(step)))
                        steps << QLatin1String(step);
            QCOMPARE(steps,
                     (QStringList{QStringLiteral("Campaign scheduler stopped"),
                                  QStringLiteral("Database session closed"), QStringLiteral("MainWindow closing")}));
        }
        QVERIFY(get_settings_manager()->get_value(QStringLiteral("geometry/main_window")).toByteArray().size() > 0);
        // The first window has left its scope by now, so the size can come only from the settings.
        auto again = makeWindow();
        QCOMPARE(again->size(), QSize(1111, 666));
    }

    // Changes the theme while a window is open and expects its sidebar to be restyled at once. In
    // this environment the system theme gives the same dark sidebar as the dark theme.
    void sidebarFollowsTheme() {
        auto w = makeWindow();
        get_theme_manager()->set_theme(ThemeMode::LIGHT);
        QVERIFY(w->navigation_widget()->styleSheet().contains(QStringLiteral("#ecf0f1; border-right")));
        get_theme_manager()->set_theme(ThemeMode::SYSTEM);
        QVERIFY(w->navigation_widget()->styleSheet().contains(QStringLiteral("#2c3e50; border-right")));
        get_theme_manager()->set_theme(ThemeMode::DARK);
        QVERIFY(w->navigation_widget()->styleSheet().contains(QStringLiteral("#2c3e50; border-right")));
        // Put back because the theme belongs to the process and init() does not reset it.
        get_theme_manager()->set_theme(ThemeMode::SYSTEM);
    }

    // At 1280x800 in every look the subscriber table shows all its columns: a 76-character address loses its middle
    // on one line (whole in its tooltip), names wrap between their words, never inside one, and nothing scrolls
    // sideways.
    void subscriberListShowsEveryColumn_data() { test::add_theme_rows(); }
    // Three rows put different loads on the columns: a long address, a short one for comparison,
    // and a name too wide for one line. Widths are taken from the live header and font, so the
    // test follows the look and font in use.
    void subscriberListShowsEveryColumn() {
        QFETCH(test::ScreenLook, look);
        const QString longAddress =
            QStringLiteral("communications.and.volunteer.coordination.team@riverside-garden-alliance.org"); // 76
        {
            auto s = m_db->session();
            addSubscriber(*s, longAddress, QStringLiteral("Ann"), true);
            addSubscriber(*s, QStringLiteral("b@example.org"), QStringLiteral("Bo"), false);
            addSubscriber(*s, QStringLiteral("c@example.org"),
                          QStringLiteral("Maximiliana Theodora Wolfeschlegelstein-Hausenberger"), true);
            s->commit();
        }
        const test::ScreenTheme theme(look);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        test::settle_layouts();
        QTableView* table = w->subscriber_view()->table();
        QHeaderView* header = table->horizontalHeader();
        // Describes the column widths for the failure messages, for instance "columns 300/200/80
        // in 900 px", as the bare fact that a column is cut would not say which one took the room.
        const auto sizes = [&] {
            QStringList out;
            for (int c = 0; c < header->count(); ++c)
                out << QString::number(header->sectionSize(c));
            return QStringLiteral("columns %1 in %2 px")
                .arg(out.join(QLatin1Char('/')))
                .arg(table->viewport()->width());
        };
        QVERIFY2(table->horizontalScrollBar()->maximum() == 0, qPrintable(sizes()));
        // Besides the missing scroll range, each column's left and right edges must lie inside the
        // viewport, so a column pushed out at either side is caught.
        for (int c = 0; c < header->count(); ++c)
            QVERIFY2(header->sectionViewportPosition(c) >= 0 &&
                         header->sectionViewportPosition(c) + header->sectionSize(c) <= table->viewport()->width(),
                     qPrintable(sizes()));
        const QFontMetrics metrics(table->font());
        SubscriberTableModel* model = w->subscriber_view()->model();
        // -1 means not found. Both are checked after the loop, before they are used as row
        // numbers.
        int shortRow = -1;
        int longRow = -1;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString email = model->data(model->index(row, 0)).toString();
            if (email == longAddress)
                longRow = row;
            if (email == QStringLiteral("b@example.org"))
                shortRow = row;
            const QModelIndex name = model->index(row, int(SubscriberColumn::NAME));
            // The pattern below splits at spaces and behind hyphens:
            // "Wolfeschlegelstein-Hausenberger" gives "Wolfeschlegelstein-" and "Hausenberger",
            // and each piece has to fit on one line. The checks take 6 px off the cell's width, so
            // a text must fit with that much to spare.
            const QRect cell = table->visualRect(name);
            // A line may break after a hyphen, as between words.
            for (const QString& word :
                 name.data().toString().split(QRegularExpression(QStringLiteral("\\s+|(?<=-)")), Qt::SkipEmptyParts))
                QVERIFY2(metrics.horizontalAdvance(word) <= cell.width() - 6,
                         qPrintable(QStringLiteral("\"%1\" is cut: %2").arg(word, sizes())));
            // Works out how high the wrapped name becomes at this width. The height of 10000 is as
            // good as unlimited, so only the width makes the text wrap, and the result shows
            // whether the row is tall enough.
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, cell.width() - 6, 10000), Qt::TextWordWrap, name.data().toString());
            QVERIFY2(needed.height() <= cell.height(), qPrintable(name.data().toString() + QLatin1Char(' ') + sizes()));
        }
        QVERIFY(longRow >= 0 && shortRow >= 0);
        // Short addresses stay whole: only the long one gives way.
        const QRect shortCell = table->visualRect(model->index(shortRow, 0));
        // Guards against the opposite fault: making room by shortening each address alike would
        // pass the checks on the long one.
        QVERIFY2(metrics.horizontalAdvance(QStringLiteral("b@example.org")) <= shortCell.width() - 6,
                 qPrintable(sizes()));
        // Shortened, not wrapped: the long address's row is as low as a row of one-line texts.
        QCOMPARE(table->rowHeight(longRow), table->rowHeight(shortRow));
        QCOMPARE(model->data(model->index(longRow, 0), Qt::ToolTipRole).toString(), longAddress);
        test::save_screenshot(w.get(), QStringLiteral("main_window_subscribers") + test::look_suffix(look));
        w->close();
    }

    // The selected page in the navigation and a selected row of every page's tables read at 4.5:1 in every look,
    // as every other text does.
    void selectionsRead_data() { test::add_theme_rows(); }
    // Selects a row wherever a page has tables, then measures the contrast in a picture of the
    // window, so the colours checked are those really painted.
    void selectionsRead() {
        QFETCH(test::ScreenLook, look);
        seed(*m_db, 5);
        const test::ScreenTheme theme(look);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Waits for the rows, as a table without any has nothing that could be selected.
        QTRY_VERIFY(w->subscriber_view()->model()->rowCount() > 0);
        for (int view = MainWindow::VIEW_SUBSCRIBERS; view <= MainWindow::VIEW_SETTINGS; ++view) {
            w->navigation_list()->setCurrentRow(view);
            test::settle_layouts();
            test::select_first_rows(w.get());
            // The second settling lets the selection be painted before the picture is taken.
            test::settle_layouts();
            const QStringList problems = test::contrast_problems(w.get(), w->grab().toImage());
            QVERIFY2(problems.isEmpty(), qPrintable(w->navigation_list()->currentItem()->text() + QLatin1String(": ") +
                                                    problems.join(QLatin1Char('\n'))));
            // Proves that the subscriber table had a selection while it was measured; without one
            // the contrast check would pass on unselected rows.
            if (view == MainWindow::VIEW_SUBSCRIBERS)
                QVERIFY(w->subscriber_view()->table()->selectionModel()->hasSelection());
        }
        w->navigation_list()->setCurrentRow(MainWindow::VIEW_SUBSCRIBERS);
        test::settle_layouts();
        test::save_screenshot(w.get(), QStringLiteral("main_window_selected") + test::look_suffix(look));
        w->close();
    }

    // The bar's message, the notice of unwatched runs and the counts lie side by side, in every look and on a wide
    // screen: a message longer than its room ends in "…" and is whole in its tooltip; the counts stay whole.
    void statusBarMessageAndCountsNeverOverlap_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<test::ScreenLook>("look");
        // One row per look at a width of 1280; the wide window is tried in the light look only, as
        // the colours do not change the arrangement.
        test::add_theme_rows_for(QStringLiteral("1280"), 1280);
        QTest::newRow("1920") << 1920 << test::ScreenLook::Light;
    }
    // Fills the bar with its three texts at once and checks the geometry of the labels: the
    // message may be shortened, the counts may not, and no two may touch the same area.
    void statusBarMessageAndCountsNeverOverlap() {
        QFETCH(int, width);
        QFETCH(test::ScreenLook, look);
        // 300 subscribers make the counts three digits long, 300 in total and 200 active, so they
        // need more room than a handful would.
        seed(*m_db, 300);
        const test::ScreenTheme theme(look);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->resize(width, w->height());
        const QString message =
            QStringLiteral("Test email could not be sent: Email provider not configured. Open Settings to choose a "
                           "provider and enter its details, then send the test email again from the editor.");
        QStatusBar* bar = w->statusBar();
        // Posts a finished run, which puts the notice of unwatched runs into the bar beside the
        // message.
        RunReports::instance()->post(1, QStringLiteral("Spring appeal sent to 120 of 120 subscribers."));
        bar->showMessage(message);
        // The counts appear only after the first frame, so they are waited for; an empty label
        // would pass the overlap check for nothing.
        QTRY_VERIFY(!w->count_label()->text().isEmpty());
        test::settle_layouts();
        QLabel* shown = nullptr;
        // Looks for the message by its tooltip, since the visible text may have been cut before
        // its last words.
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->isVisible() && label->toolTip().contains(QStringLiteral("from the editor.")))
                shown = label;
        QVERIFY2(shown, "no label in the bar shows the message");
        // U+2026 is the ellipsis character. On a wide window the whole message is allowed as well,
        // so the test does not insist on a cut that is not needed.
        QVERIFY2(shown->text().endsWith(QChar(0x2026)) || shown->text() == message, qPrintable(shown->text()));
        QVERIFY(shown->fontMetrics().horizontalAdvance(shown->text()) <= shown->contentsRect().width());
        QList<QWidget*> items;
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                items << label;
        // Message, notice and counts must all be there, otherwise the comparison below would have
        // too little to compare.
        QVERIFY(items.size() >= 3);
        // Compares each label with each other one. Positions are mapped to the bar first, because
        // labels with different parents have coordinates that cannot be compared directly.
        for (QWidget* a : items)
            for (QWidget* b : items)
                if (a != b)
                    QVERIFY2(!QRect(a->mapTo(bar, QPoint(0, 0)), a->size())
                                  .intersects(QRect(b->mapTo(bar, QPoint(0, 0)), b->size())),
                             qPrintable(QStringLiteral("\"%1\" overlaps \"%2\"")
                                            .arg(qobject_cast<QLabel*>(a)->text(), qobject_cast<QLabel*>(b)->text())));
        QLabel* counts = w->count_label();
        // The label must be at least as wide as its text, since a narrower one would cut the
        // numbers.
        QVERIFY2(counts->width() >= counts->fontMetrics().horizontalAdvance(counts->text()),
                 qPrintable(QString::number(counts->width())));
        test::save_screenshot(w.get(), QStringLiteral("main_window_status_%1").arg(width) + test::look_suffix(look));
        w->close();
    }

    // Counting is left until the window's first frame is painted, and then done without being asked for.
    void statusBarCountsComeRightAfterTheFirstFrame() {
        {
            auto s = m_db->session();
            addSubscriber(*s, QStringLiteral("a@example.org"), QStringLiteral("A"), true);
            addSubscriber(*s, QStringLiteral("b@example.org"), QStringLiteral("B"), false);
            s->commit();
        }
        auto w = makeWindow();
        // Fetches the label straight from the status bar. count_label() would spoil the test:
        // other tests read finished counts from it on a window that was never shown.
        auto* label = w->statusBar()->findChild<QLabel*>();
        QVERIFY(label);
        QVERIFY(label->text().isEmpty());
        w->show();
        QTRY_COMPARE(label->text(), QStringLiteral("Subscribers: 2 total, 1 active"));
    }

    // Follows one subscriber through add, edit and delete with the window's own save methods and
    // compares counts, message and stored row after the steps. No dialog is involved, so the data
    // structures are filled as a form would fill them.
    void statusBarCountsFollowAddEditDelete() {
        {
            auto s = m_db->session();
            addSubscriber(*s, QStringLiteral("old@example.org"), QStringLiteral("Old"), false);
            s->commit();
        }
        auto w = makeWindow();
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: 1 total, 0 active"));

        SubscriberFormData add;
        add.email = QStringLiteral("new@example.org");
        add.name = QStringLiteral("New Person");
        add.consent_given = true;
        add.consent_date = DateTime::now().addSecs(-60);
        // Untidy on purpose: spaces, an empty entry and a repeated tag. It must be stored as
        // "b,a", trimmed, without the empty one or the repeat, and in the order first typed rather
        // than sorted.
        add.tags = QStringLiteral(" b , a,, b ");
        QVERIFY(w->_save_new_subscriber(add));
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: 2 total, 1 active"));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Subscriber added successfully"));
        QCOMPARE(w->subscriber_view()->model()->total_count(), 2);

        // Uses the window's session, so it reads what the save methods have written through that
        // same connection.
        SubscriberRepository repo(w->session());
        Subscriber stored = *repo.find_by_email(QStringLiteral("new@example.org"));
        QCOMPARE(stored.tags(), std::optional<QString>(QStringLiteral("b,a")));

        // Withdrawing consent keeps the date it was last given.
        EditSubscriberData edit;
        edit.id = *stored.id;
        edit.email = stored.email();
        edit.name = QStringLiteral("Renamed");
        edit.consent_given = false;
        // A null text as the new value clears the tags, so the stored column is expected to hold
        // no value afterwards.
        edit.tags = QString();
        QVERIFY(w->_save_updated_subscriber(edit));
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: 2 total, 0 active"));
        stored = *repo.get_by_id(edit.id);
        QCOMPARE(stored.name(), std::optional<QString>(QStringLiteral("Renamed")));
        QVERIFY(!stored.consent_given());
        QCOMPARE(stored.consent_date(), add.consent_date);
        QVERIFY(!stored.tags());

        DeleteRequest request;
        // The second id belongs to nobody. It must not make the deletion fail, and it must not be
        // counted: the result is 1 and the message uses the singular.
        request.subscriber_ids = {edit.id, 999999};
        QCOMPARE(w->_delete_subscribers(request), 1);
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: 1 total, 0 active"));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Deleted 1 subscriber"));
    }

    // Every road that writes subscriber tags keeps the master list in step: each tag a subscriber carries is
    // listed in Manage Tags with its count, and Refresh Counts finds tags written outside the program.
    void everyTagASubscriberCarriesIsListed() {
        // Reads the dialog's table into a map from the name in column 0 to the count in column 3,
        // so the order of the rows does not matter here.
        const auto listed = [](ManageTagsDialog& d) {
            QMap<QString, int> out;
            for (int r = 0; r < d.table()->rowCount(); ++r)
                out.insert(d.table()->item(r, 0)->text(), d.table()->item(r, 3)->text().toInt());
            return out;
        };
        {
            auto s = m_db->session();
            std::vector<QStringList> rows;
            // Even rows carry "Volunteers, donor" and odd rows "volunteers". That makes 40
            // carriers of one tag in two spellings and 20 of "donor".
            for (int i = 0; i < 40; ++i)
                rows.push_back({QStringLiteral("m%1@example.org").arg(i),
                                i % 2 ? QStringLiteral("volunteers") : QStringLiteral("Volunteers, donor")});
            const std::vector<ColumnMapping> mapping{{0, QStringLiteral("email"), SubscriberField::EMAIL},
                                                     {1, QStringLiteral("tags"), SubscriberField::TAGS}};
            QCOMPARE(SubscriberImporter::import_records(*s, rows, mapping, true).imported, 40);
            s->commit();
        }
        auto w = makeWindow();
        {
            ManageTagsDialog d(w->session());
            QTRY_VERIFY(!d.counting()); // the counts follow the list
            QCOMPARE(listed(d),
                     (QMap<QString, int>{{QStringLiteral("Volunteers"), 40}, {QStringLiteral("donor"), 20}}));
        }

        SubscriberFormData add;
        add.email = QStringLiteral("new@example.org");
        add.name = QStringLiteral("New");
        // "DONOR" joins the listed "donor", 20 + 1 = 21, and keeps the listed spelling, while
        // "board" is new and starts at 1.
        add.tags = QStringLiteral("board, DONOR");
        QVERIFY(w->_save_new_subscriber(add));
        const qint64 id = *SubscriberRepository(w->session()).find_by_email(add.email)->id;
        {
            ManageTagsDialog d(w->session());
            QTRY_VERIFY(!d.counting()); // the counts follow the list
            QCOMPARE(listed(d), (QMap<QString, int>{{QStringLiteral("Volunteers"), 40},
                                                    {QStringLiteral("board"), 1},
                                                    {QStringLiteral("donor"), 21}}));
        }

        EditSubscriberData edit;
        edit.id = id;
        edit.email = add.email;
        edit.name = add.name;
        // The edit replaces both tags by one: "Volunteers" rises from 40 to 41 and "donor" falls
        // back to 20. "board" stays listed with 0, as losing its last carrier does not remove a
        // tag.
        edit.tags = QStringLiteral("volunteers");
        QVERIFY(w->_save_updated_subscriber(edit));
        {
            ManageTagsDialog d(w->session());
            QTRY_VERIFY(!d.counting()); // the counts follow the list
            QCOMPARE(listed(d), (QMap<QString, int>{{QStringLiteral("Volunteers"), 41},
                                                    {QStringLiteral("board"), 0},
                                                    {QStringLiteral("donor"), 20}}));
        }

        // Tags written by another program: Refresh Counts adds them, spelt as found, and names no tag may have stay
        // out.
        w->session().exec("UPDATE subscribers SET tags = 'Volunteers,Press,bad!name' WHERE email = 'm1@example.org'");
        w->session().commit();
        ManageTagsDialog d(w->session());
        QTRY_VERIFY(!d.counting()); // the counts follow the list
        // Armed before refresh_counts(), because that call ends in a message box which would
        // otherwise wait for an answer.
        auto box = test::answerNextBox();
        d.refresh_counts();
        QCOMPARE(box->title, QStringLiteral("Counts Refreshed"));
        QCOMPARE(listed(d), (QMap<QString, int>{{QStringLiteral("Volunteers"), 41},
                                                {QStringLiteral("board"), 0},
                                                {QStringLiteral("donor"), 20},
                                                {QStringLiteral("Press"), 1}}));
    }

    // Manage Tags from the Tools menu over a list left behind by many subscribers: it opens on the tags with "…"
    // for counts still being worked out, then the counts; renaming "Vorstand" to "CHOR" while "Chor" exists says
    // which tag is renamed and which joins it, and the write runs while the window keeps answering.
    void manageTagsCountsAndRenamesWhileTheWindowAnswers() {
        {
            auto s = m_db->session();
            // The numbers 1 to 60000 fall into three equal groups: 20000 with "Vorstand, chor",
            // 20000 with "Chor", and 20000 without tags, as the CASE has no ELSE. "Chor" therefore
            // has 40000 carriers and "Vorstand" 20000.
            s->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                    "INSERT INTO subscribers (email, tags, consent_given, created_at, updated_at) "
                    "SELECT 'p' || i || '@example.org', CASE i % 3 WHEN 0 THEN 'Vorstand, chor' WHEN 1 THEN 'Chor' "
                    "END, 1, datetime('now'), datetime('now') FROM n");
            s->commit();
        }
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QAction* manage = nullptr;
        for (QAction* a : w->findChildren<QAction*>())
            if (a->text() == QStringLiteral("Manage &Tags..."))
                manage = a;
        QVERIFY(manage);
        QStringList firstShown, counted, renamed;
        std::shared_ptr<test::BoxSeen> question;
        int ticks = 0;
        qint64 renameMs = 0;
        // Writes each row as name and count, for instance "Chor 40000", or "Chor …" while the
        // count is still running.
        auto rows = [](ManageTagsDialog* d) {
            QStringList out;
            for (int r = 0; r < d->table()->rowCount(); ++r)
                out << d->table()->item(r, 0)->text() + QLatin1Char(' ') + d->table()->item(r, 3)->text();
            return out;
        };
        test::onNextModal<ManageTagsDialog>([&](ManageTagsDialog* d) {
            firstShown = rows(d);
            // Waits only if the count is still running: had it already ended, the signal would not
            // come again and the loop would sit until its 20 seconds are up. That limit keeps a
            // count that never ends from hanging the test.
            if (d->counting()) {
                QEventLoop wait;
                connect(d, &ManageTagsDialog::counts_shown, &wait, &QEventLoop::quit);
                QTimer::singleShot(20000, &wait, &QEventLoop::quit);
                wait.exec();
            }
            counted = rows(d);
            d->table()->selectRow(d->table()->findItems(QStringLiteral("Vorstand"), Qt::MatchExactly).value(0)->row());
            // A timer of this thread fires only when the event loop gets its turn, so its ticks
            // show whether the window could still answer during the rename.
            QTimer ticker;
            ticker.setInterval(5);
            connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
            QElapsedTimer clock;
            // Registered before the edit button is clicked, as that click does not return until
            // the edit dialog has been dealt with.
            test::onNextModal<TagEditDialog>([&](TagEditDialog* edit) {
                edit->name_edit()->setText(QStringLiteral("CHOR"));
                // Prepares the answer to the question that Save raises, because two tags are about
                // to become one.
                question = test::answerNextBox(QMessageBox::Yes);
                ticker.start();
                clock.start();
                edit->findChildren<QPushButton*>().last()->click(); // Save
            });
            d->edit_button()->click();
            ticker.stop();
            renameMs = clock.elapsed();
            renamed = rows(d);
            d->accept();
        });
        // Opens the dialog and returns only after the lambda above has accepted it, so the
        // collected lists are complete from here on.
        manage->trigger();
        // Shown before the count ended, the list holds the tags it had, each with "…".
        const bool allCounting = std::all_of(firstShown.cbegin(), firstShown.cend(),
                                             [](const QString& row) { return row.endsWith(QStringLiteral(" …")); });
        // Both outcomes are right, as the count may win the race: either the counts were there
        // from the start, or every row still showed "…". A mixture of the two fails.
        QVERIFY2(firstShown == counted || allCounting, qPrintable(firstShown.join(QLatin1String(", "))));
        QCOMPARE(counted, (QStringList{QStringLiteral("Chor 40000"), QStringLiteral("Vorstand 20000")}));
        QVERIFY(question && question->seen);
        QVERIFY2(question->text.startsWith(QStringLiteral("Rename 'Vorstand' to 'CHOR'? Tag 'Chor' reads the same")),
                 qPrintable(question->text));
        QCOMPARE(renamed, QStringList{QStringLiteral("CHOR 40000")});
        // "Vorstand, chor" becomes a single "CHOR" and not the same tag twice, so the 40000
        // carriers hold exactly that text. The next line makes sure that no further row has kept
        // another one.
        QCOMPARE(w->session().scalarInt("SELECT count(*) FROM subscribers WHERE tags = 'CHOR'").value_or(0), 40000);
        QCOMPARE(w->session().scalarInt("SELECT count(*) FROM subscribers WHERE tags IS NOT NULL").value_or(0), 40000);
        qInfo("rename of 40,000 carriers: %lld ms, the window's 5 ms timer ticked %d times", renameMs, ticks);
        // A rename that ends within 100 ms may leave the timer no turn, so ticks are demanded only
        // of a longer one.
        if (renameMs > 100)
            QVERIFY(ticks > 0);
    }

    // Three saves that must fail for different reasons: a rule of the form data, a missing record,
    // and the database's unique index. Each time a false result is expected, and after the first
    // and last no transaction may be left open, as it would hold up later writes.
    void failedSavesRollBackAndReport() {
        auto w = makeWindow();
        SubscriberFormData future;
        future.email = QStringLiteral("later@example.org");
        future.name = QStringLiteral("Later");
        future.consent_given = true;
        future.consent_date = DateTime::now().addSecs(3600);
        QString error;
        // With the error pointer given, the reason comes back to the caller.
        QVERIFY(!w->_save_new_subscriber(future, &error));
        QCOMPARE(error, QStringLiteral("Consent date cannot be in the future"));
        QVERIFY(!w->session().inTransaction());
        QCOMPARE(countRows(*m_db, "subscribers"), 0);

        EditSubscriberData missing;
        missing.id = 424242;
        missing.email = QStringLiteral("x@example.org");
        missing.name = QStringLiteral("X");
        // Called without the pointer, so the reason is read from the status bar instead.
        QVERIFY(!w->_save_updated_subscriber(missing));
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Error: Subscriber not found"));

        SubscriberFormData first;
        first.email = QStringLiteral("dup@example.org");
        first.name = QStringLiteral("Dup");
        QVERIFY(w->_save_new_subscriber(first));
        // The first save of the same data has just succeeded, so only the repeated address can
        // stop this one. The row count below shows that the first record is still there alone.
        QVERIFY(!w->_save_new_subscriber(first, &error)); // the unique index refuses the second
        QVERIFY(!w->session().inTransaction());
        QCOMPARE(countRows(*m_db, "subscribers"), 1);
    }

    // Deletes two subscribers who have a delivery log, an event and an unsubscribe token each.
    // Those rows must go with them while the campaign they refer to stays, and the dialog must say
    // beforehand that the history is lost.
    void deleteRemovesHistoryAndSaysSo() {
        qint64 keep = 0, gone = 0;
        {
            auto s = m_db->session();
            gone = addSubscriber(*s, QStringLiteral("gone@example.org"), QStringLiteral("Gone"), true);
            keep = addSubscriber(*s, QStringLiteral("keep@example.org"), QStringLiteral("Keep"), true);
            BaseRepository<Campaign> campaigns(*s);
            Campaign c(QStringLiteral("Spring"), QStringLiteral("Hello"), QStringLiteral("<p>Hi</p>"));
            campaigns.create(c);
            // Gives both subscribers one row in each dependent table, so a leftover in any of the
            // three shows up as a count other than 0.
            for (qint64 id : {gone, keep}) {
                DeliveryLog log(*c.id, id);
                BaseRepository<DeliveryLog>(*s).create(log);
                EmailEvent event;
                event.set_campaign_id(*c.id);
                event.set_subscriber_id(id);
                event.set_event_type(EmailEventType::DELIVERED);
                event.set_event_timestamp(DateTime::now());
                event.set_email(QStringLiteral("e%1@example.org").arg(id));
                BaseRepository<EmailEvent>(*s).create(event);
                UnsubscribeToken token = UnsubscribeToken::create_for_send(id, *c.id);
                BaseRepository<UnsubscribeToken>(*s).create(token);
            }
            s->commit();
        }
        auto w = makeWindow();
        auto dialogSeen = std::make_shared<QStringList>();
        // Reads the dialog's texts before confirming, because the dialog is gone by the time the
        // checks below run; the shared list carries them out.
        test::onNextModal<DeleteSubscriberDialog>([dialogSeen](DeleteSubscriberDialog* d) {
            QStringList texts;
            for (QLabel* l : d->findChildren<QLabel*>())
                texts << l->text();
            *dialogSeen = texts;
            QVERIFY(!d->delete_button()->isEnabled()); // two subscribers need the confirmation box
            d->confirm_box()->setChecked(true);
            d->delete_button()->click();
        });
        // Both ids are passed, so the one named `keep` is deleted too, and the loop below expects
        // empty tables rather than one remaining row.
        w->_on_delete_subscribers({gone, keep});
        const QString all = dialogSeen->join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("permanently")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("delivery history")), qPrintable(all));
        QVERIFY(!all.contains(QStringLiteral("Archive")));
        for (const char* table : {"subscribers", "delivery_logs", "email_events", "unsubscribe_tokens"})
            QCOMPARE(countRows(*m_db, table), 0);
        QCOMPARE(countRows(*m_db, "campaigns"), 1);
        QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Deleted 2 subscribers"));
    }

    // Rejecting the dialog must end the matter: the row is still there, read through another
    // session.
    void deleteCancelledKeepsEverything() {
        qint64 id = 0;
        {
            auto s = m_db->session();
            id = addSubscriber(*s, QStringLiteral("stay@example.org"), QStringLiteral("Stay"), true);
            s->commit();
        }
        auto w = makeWindow();
        test::onNextModal<DeleteSubscriberDialog>([](DeleteSubscriberDialog* d) { d->reject(); });
        w->_on_delete_subscribers({id});
        QCOMPARE(countRows(*m_db, "subscribers"), 1);
    }

    // 55 rows make a second page of 5. Deleting those leaves exactly 50, so page 1 no longer
    // exists and the view has to fall back to page 0.
    void lastPageClampsAfterDeletingItsRows() {
        seed(*m_db, 55);
        auto w = makeWindow();
        SubscriberListView* view = w->subscriber_view();
        view->load_page(1);
        QCOMPARE(view->model()->rowCount(), 5);
        DeleteRequest request;
        // Collects the ids of the whole page before anything is deleted, since the rows of the
        // model change with the deletion.
        for (int r = 0; r < 5; ++r)
            request.subscriber_ids << *view->model()->get_subscriber_id_at_row(r);
        QCOMPARE(w->_delete_subscribers(request), 5);
        QCOMPARE(view->current_page(), 0);
        QCOMPARE(view->model()->rowCount(), 50);
        // The model counts pages from zero and the spin box from one, so page 0 shows as 1.
        QCOMPARE(view->findChild<QSpinBox*>()->value(), 1);
        bool labelFound = false;
        for (QLabel* l : view->findChildren<QLabel*>())
            labelFound |= l->text() == QStringLiteral("Showing 1-50 of 50 subscribers");
        QVERIFY(labelFound);
    }

    // The count main() starts before the window exists is the first page's total; a failed one is made again.
    void firstTotalMayBeCountedBeforeTheWindow_data() {
        QTest::addColumn<QString>("handed");
        QTest::newRow("counted ahead") << "counted";
        QTest::newRow("failed ahead") << "failed";
        QTest::newRow("none") << "none";
    }
    // Hands the window a good count, a failed one or none. The first page must show the same total
    // of 55 in the three cases.
    void firstTotalMayBeCountedBeforeTheWindow() {
        QFETCH(QString, handed);
        seed(*m_db, 55);
        // A default-made future is not valid and stands for the case in which no count was
        // started.
        std::future<qint64> total;
        if (handed == QLatin1String("counted")) {
            // Started after the rows are committed, so it can return 55.
            total = MainWindow::count_subscribers();
        } else if (handed == QLatin1String("failed")) {
            // Imitates a failed count, which is reported as -1. The future keeps the result after
            // the promise has gone out of scope.
            std::promise<qint64> failed;
            failed.set_value(-1);
            total = failed.get_future();
        }
        reset_scheduler_for_testing();
        // Built directly because makeWindow() takes no arguments, hence the scheduler reset just
        // above. The future is moved in, as it cannot be copied.
        MainWindow w(nullptr, std::move(total));
        QStringList labels;
        for (QLabel* l : w.subscriber_view()->findChildren<QLabel*>())
            labels << l->text();
        // The total has to be in the page's own label, not just in the model, since that is where
        // a wrong first count would be seen.
        QVERIFY2(labels.contains(QStringLiteral("Showing 1-50 of 55 subscribers")), qPrintable(labels.join(u'|')));
        QCOMPARE(w.subscriber_view()->model()->rowCount(), 50);
        // The loader counts pages from zero, so this is the second page; its `second` member is
        // the total of 55 and not the 5 rows on that page.
        QCOMPARE(w.load_subscriber_page(1, 50, QString()).second, 55);
    }

    // A search gives the matches in the address first, then those that match by name alone. "ann"
    // finds anna@ and hannah@ by address and zed@ through "Joanna"; Anna, who matches both ways,
    // comes once.
    void loaderSearchesAddressThenName() {
        {
            auto s = m_db->session();
            addSubscriber(*s, QStringLiteral("zed@example.org"), QStringLiteral("Joanna"), true); // name only
            addSubscriber(*s, QStringLiteral("ANNA@example.org"), QStringLiteral("Anna"), true);  // both
            addSubscriber(*s, QStringLiteral("bob@example.org"), QStringLiteral("Bob"), true);    // neither
            addSubscriber(*s, QStringLiteral("hannah@example.org"), std::nullopt, true);          // address
            s->commit();
        }
        auto w = makeWindow();
        auto page = w->load_subscriber_page(0, 50, QStringLiteral("ann"));
        QStringList emails;
        for (const SubscriberData& d : page.first)
            emails << d.email;
        QCOMPARE(emails, (QStringList{QStringLiteral("anna@example.org"), QStringLiteral("hannah@example.org"),
                                      QStringLiteral("zed@example.org")}));
        QCOMPARE(page.second, 3);
        // "_" is the character itself, not any one character: nobody here has one.
        QCOMPARE(w->load_subscriber_page(0, 50, QStringLiteral("_")).second, 0);
        // Three matches at two per page leave one for page 1. It is the match by name, so paging
        // runs on across the border between the two groups, while the total stays 3.
        auto second = w->load_subscriber_page(1, 2, QStringLiteral("ann"));
        QCOMPARE(second.first.size(), size_t(1));
        QCOMPARE(second.first.front().email, QStringLiteral("zed@example.org"));
        QCOMPARE(second.second, 3);
        // A subscriber without a name reaches the page as empty text.
        QCOMPARE(page.first[1].name, std::optional<QString>(QString()));
    }

    // Opens the real add dialog with a consent date the save refuses. The error must come as a
    // box, the dialog must stay open, and the typed texts must be unchanged so that the user can
    // correct the date and try again.
    void addDialogFailureKeepsTypedData() {
        auto w = makeWindow();
        auto state = std::make_shared<QStringList>();
        test::onNextModal<AddSubscriberDialog>([state](AddSubscriberDialog* d) {
            d->set_email(QStringLiteral("Future@Example.org"));
            d->set_name(QStringLiteral("Future <b>Person</b>"));
            // Two days ahead, so the difference does not hang on time zones or the hour at which
            // the test runs.
            d->form().set_opt_in(DateTime::now().addDays(2));
            // Has to be armed before the click, which does not return until the error box has been
            // answered.
            auto box = test::answerNextBox();
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << box->title << box->text << QString::number(int(box->format))
                   << (d->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"))
                   << d->form().emailEdit->text() << d->form().nameEdit->text();
            // The failed save has left the dialog open, so it is closed here; otherwise
            // _on_add_subscriber() would not return.
            d->reject();
        });
        w->_on_add_subscriber();
        // Checked first because the lines below read fixed positions of the list.
        QCOMPARE(state->size(), 6);
        QCOMPARE(state->at(0), QStringLiteral("Error"));
        QVERIFY(state->at(1).contains(QStringLiteral("Consent date cannot be in the future")));
        // Plain text format keeps typed characters such as the "<b>" in this name from being read
        // as markup in the box.
        QCOMPARE(state->at(2), QString::number(int(Qt::PlainText)));
        QCOMPARE(state->at(3), QStringLiteral("open"));
        QCOMPARE(state->at(4), QStringLiteral("Future@Example.org"));
        QCOMPARE(state->at(5), QStringLiteral("Future <b>Person</b>"));
        QCOMPARE(countRows(*m_db, "subscribers"), 0);
    }

    // One dialog, two attempts: an address already taken is refused beside the field, then another
    // one is saved. The dialog closes by itself after the success box, so nothing rejects it here.
    void addDialogChecksDuplicatesAndSaves() {
        {
            auto s = m_db->session();
            addSubscriber(*s, QStringLiteral("ann@example.org"), QStringLiteral("Ann"), true);
            s->commit();
        }
        auto w = makeWindow();
        auto state = std::make_shared<QStringList>();
        test::onNextModal<AddSubscriberDialog>([state](AddSubscriberDialog* d) {
            // Differs from the stored address by case and surrounding spaces, neither of which may
            // hide the duplicate.
            d->set_email(QStringLiteral("  ANN@example.org "));
            d->set_name(QStringLiteral("Ann Again"));
            QPushButton* save = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
            // No box is expected from this click: the duplicate is reported in the form's own
            // error label, so no answer is prepared.
            save->click();
            *state << d->form().emailError->text();
            d->set_email(QStringLiteral("Newer@Example.org"));
            auto box = test::answerNextBox();
            save->click();
            *state << box->title << box->text;
        });
        w->_on_add_subscriber();
        QCOMPARE(*state, (QStringList{QStringLiteral("Email already exists"), QStringLiteral("Success"),
                                      QStringLiteral("Subscriber 'newer@example.org' added successfully!")}));
        QCOMPARE(countRows(*m_db, "subscribers"), 2);
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: 2 total, 2 active"));
    }

    // An address stored with capitals by another program is the same address to Add's and Edit's duplicate checks.
    void duplicateChecksIgnoreTheStoredLetterCase() {
        qint64 ann = 0, ivy = 0;
        {
            auto s = m_db->session();
            ann = addSubscriber(*s, QStringLiteral("ann@example.org"), QStringLiteral("Ann"), true);
            // Raw SQL, because an address stored through the model would be turned into small
            // letters and the case could not arise.
            s->exec("INSERT INTO subscribers (email, consent_given, created_at, updated_at) VALUES "
                    "('Ivy.Lee@Example.org', 0, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
            ivy = *s->scalarInt("SELECT id FROM subscribers WHERE email = 'Ivy.Lee@Example.org'");
            s->commit();
        }
        auto w = makeWindow();
        auto state = std::make_shared<QStringList>();
        test::onNextModal<AddSubscriberDialog>([state](AddSubscriberDialog* d) {
            d->set_email(QStringLiteral("ivy.lee@example.org"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << d->form().emailError->text();
            d->reject();
        });
        w->_on_add_subscriber();
        test::onNextModal<EditSubscriberDialog>([state](EditSubscriberDialog* d) {
            d->form().emailEdit->setText(QStringLiteral("IVY.LEE@EXAMPLE.ORG"));
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << d->form().emailError->text();
            // The refused edit leaves the form open, and the next step needs it closed.
            d->reject();
        });
        w->_on_edit_subscriber(ann);
        // Her own record, saved under its own address, is no duplicate of itself.
        test::onNextModal<EditSubscriberDialog>([state](EditSubscriberDialog* d) {
            d->form().nameEdit->setText(QStringLiteral("Ivy"));
            auto box = test::answerNextBox();
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << box->title;
        });
        w->_on_edit_subscriber(ivy);
        QCOMPARE(*state, (QStringList{QStringLiteral("Email already exists"),
                                      QStringLiteral("Email already exists for another subscriber"),
                                      QStringLiteral("Success")}));
        QCOMPARE(countRows(*m_db, "subscribers"), 2);
    }

    // A save or duplicate check the database file refuses: the wait shows as the wait cursor, the box says why in
    // plain words, the dialog stays open with what was typed, and nothing is stored.
    void saveRefusedByTheFileSaysWhyAndKeepsTheForm_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("locked"); // another program writes; otherwise the file becomes unreadable
        QTest::addColumn<QString>("reason");
        const QString busy =
            QStringLiteral("Another program is using the database file. Please try again in a moment.");
        // The shared text for a damaged file, so the test follows the wording the program uses
        // instead of repeating it.
        const QString damaged = DAMAGED_DATABASE_TEXT;
        QTest::newRow("add, another program writing") << false << true << busy;
        QTest::newRow("edit, another program writing") << true << true << busy;
        QTest::newRow("add, file made unreadable") << false << false << damaged;
        QTest::newRow("edit, file made unreadable") << true << false << damaged;
    }
    // Runs the same attempt through add and edit, once against a write lock and once against a
    // file made unreadable. The user must learn the reason and keep the form, and the stored
    // record must stay as it was.
    void saveRefusedByTheFileSaysWhyAndKeepsTheForm() {
        QFETCH(bool, edit);
        QFETCH(bool, locked);
        QFETCH(QString, reason);
        qint64 id = 0;
        {
            auto s = m_db->session();
            id = addSubscriber(*s, QStringLiteral("kim@example.org"), QStringLiteral("Kim"), true);
            s->commit();
        }
        // Built before the lock is taken or the file is changed, so the start of the window meets
        // a sound database and the save is what fails.
        auto w = makeWindow();
        auto other = m_db->session();
        BusyProbe probe;
        if (locked) {
            other->begin(); // holds the write lock, as another program's open write transaction does
            // Replaces the busy handler of the window's own connection. The save then gives up at
            // the first refusal, and the probe can look at the cursor during the wait.
            sqlite3_busy_handler(w->session().handle(), probeBusyWait, &probe);
        }
        const QString path = m_db->path();
        auto state = std::make_shared<QStringList>();
        // Shared by both dialogs, as their forms are of the same type. It fills in the form,
        // saves, answers the box, notes the state and closes the dialog so that the caller's slot
        // can return.
        auto save = [state, locked, path](QDialog* d, SubscriberForm& form) {
            // Edit keeps the stored address and changes just the name, while add needs an address
            // that is not taken yet.
            if (!d->windowTitle().startsWith(QLatin1String("Edit")))
                form.emailEdit->setText(QStringLiteral("lee@example.org"));
            form.nameEdit->setText(QStringLiteral("Lee Typed"));
            // Done only now, after the dialog has opened and loaded its data, so that the save is
            // the first to meet the unreadable file.
            if (!locked)
                test::makeUnreadable(path);
            auto box = test::answerNextBox();
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << box->title << box->text << (d->isVisible() ? QStringLiteral("open") : QStringLiteral("closed"))
                   << form.emailEdit->text() << form.nameEdit->text();
            d->reject();
        };
        if (edit) {
            test::onNextModal<EditSubscriberDialog>([save](EditSubscriberDialog* d) { save(d, d->form()); });
            w->_on_edit_subscriber(id);
        } else {
            test::onNextModal<AddSubscriberDialog>([save](AddSubscriberDialog* d) { save(d, d->form()); });
            w->_on_add_subscriber();
        }
        const QString failed =
            edit ? QStringLiteral("Failed to update subscriber: ") : QStringLiteral("Failed to add subscriber: ");
        QCOMPARE(*state, (QStringList{QStringLiteral("Error"), failed + reason, QStringLiteral("open"),
                                      edit ? QStringLiteral("kim@example.org") : QStringLiteral("lee@example.org"),
                                      QStringLiteral("Lee Typed")}));
        // The wait cursor has to be taken back on the failing path too, or the whole program would
        // go on looking busy.
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!w->session().inTransaction());
        // The remaining checks are about the lock. With an unreadable file there is nothing left
        // to read back.
        if (!locked)
            return;
        // Shows that the save did wait for the lock, without which the cursor check below would
        // mean nothing.
        QVERIFY(probe.waits > 0);
        QVERIFY2(probe.waitCursor, "the window looked frozen while the save waited");
        if (edit)
            QCOMPARE(w->statusBar()->currentMessage(), QStringLiteral("Error updating subscriber: ") + reason);
        // The reads below come after the release, and the `other` session can then serve to read
        // the record itself.
        other->rollback();
        QCOMPARE(countRows(*m_db, "subscribers"), 1);
        QCOMPARE(SubscriberRepository(*other).get_by_id(id)->name(), std::optional<QString>(QStringLiteral("Kim")));
    }

    // Each action that writes, met by another program's write lock: it says what Add and Edit say, soon (the
    // window's wait is short and the message asks to try again), keeps what was typed, stores nothing half, and
    // the same action works once the lock is gone.
    void writeMetByAnotherProgramsLockSaysSoAndWorksAfter_data() {
        // Names the action and the beginning of its error text; the reason that follows is the
        // same for each of the six rows.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("failure");
        QTest::newRow("save as draft") << QStringLiteral("draft") << QStringLiteral("Failed to save campaign: ");
        QTest::newRow("new segment") << QStringLiteral("segment") << QStringLiteral("Failed to save segment: ");
        QTest::newRow("delete subscribers")
            << QStringLiteral("delete subscribers") << QStringLiteral("Failed to delete subscribers: ");
        QTest::newRow("delete segment") << QStringLiteral("delete segment")
                                        << QStringLiteral("Failed to delete segment: ");
        QTest::newRow("duplicate campaign")
            << QStringLiteral("duplicate") << QStringLiteral("Failed to duplicate campaign: ");
        QTest::newRow("delete campaign") << QStringLiteral("delete campaign")
                                         << QStringLiteral("Failed to delete campaign: ");
    }
    // Performs one action twice, first against the lock and then without it. The marker put into
    // the list of boxes separates the two, so errors before it are expected and errors after it
    // are not.
    void writeMetByAnotherProgramsLockSaysSoAndWorksAfter() {
        QFETCH(QString, action);
        QFETCH(QString, failure);
        qint64 subscriberId = 0, campaignId = 0, segmentId = 0;
        {
            // Prepares something for each action to work on, whichever row is running: a
            // subscriber, a campaign and a segment.
            auto s = m_db->session();
            subscriberId = addSubscriber(*s, QStringLiteral("kim@example.org"), QStringLiteral("Kim"), true);
            Campaign c(QStringLiteral("Spring"), QStringLiteral("Hello"), QStringLiteral("<p>Hi</p>"));
            BaseRepository<Campaign>(*s).create(c);
            campaignId = *c.id;
            s->commit();
            segmentId = *SegmentRepository(*s).create(SegmentCreateRequest{QStringLiteral("Old")}).id;
        }
        auto w = makeWindow();
        auto other = m_db->session();
        other->begin(); // another program's open write transaction
        Session* holder = other.get();
        // One prepared answer would not do: an action may ask for confirmation, report the error
        // and then ask again on the second attempt.
        BoxAnswerer boxes;
        if (action == QLatin1String("draft"))
            boxes.shot = QStringLiteral(VONNEL_BINARY_DIR "/draft_locked_box.png");
        // The whole entry as BoxAnswerer writes it, with the window title "Error" in front, then
        // the action's own text and the shared reason.
        const QString busy =
            QStringLiteral("Error: ") + failure +
            QStringLiteral("Another program is using the database file. Please try again in a moment.");
        auto kept = std::make_shared<QString>();
        // The steps shared by the two editors: type a name, save against the lock, note whether
        // the dialog and the name survived, release the lock and save again in the same dialog.
        auto form = [holder, &boxes, kept](QDialog* d, QLineEdit* name, const std::function<void()>& save) {
            name->setText(QStringLiteral("Typed Name"));
            boxes.startClock();
            save();
            *kept = (d->isVisible() ? QStringLiteral("open: ") : QStringLiteral("closed: ")) + name->text();
            holder->rollback(); // the other program is done
            // Goes in after the rollback and before the second attempt, so whatever follows it in
            // the list belongs to a file that is free.
            boxes.seen << QStringLiteral("-- lock gone");
            save();
            // A successful save may close the dialog by itself. If it is still open it is closed
            // here, so that the slot which opened it returns.
            if (d->isVisible())
                d->reject();
        };
        if (action == QLatin1String("draft")) {
            test::onNextModal<CampaignEditorDialog>([&form](CampaignEditorDialog* d) {
                d->subject_edit()->setText(QStringLiteral("Typed Subject"));
                form(d, d->name_edit(), [d] { d->_save_draft(); });
            });
            w->_on_new_campaign();
        } else if (action == QLatin1String("segment")) {
            test::onNextModal<SegmentEditorDialog>(
                [&form](SegmentEditorDialog* d) { form(d, d->name_edit(), [d] { d->save_button()->click(); }); });
            w->_on_new_segment();
        } else {
            // The actions without a form come down to a single call, which can then be run twice
            // in the same way.
            std::function<void()> act;
            if (action == QLatin1String("delete subscribers"))
                act = [&] {
                    DeleteRequest request;
                    request.subscriber_ids = {subscriberId};
                    w->_delete_subscribers(request);
                };
            else if (action == QLatin1String("delete segment"))
                act = [&] { w->_on_delete_segment(segmentId); };
            else if (action == QLatin1String("duplicate"))
                act = [&] { w->campaign_view()->_duplicate_campaign(campaignId); };
            else
                act = [&] { w->campaign_view()->_delete_campaign(campaignId); };
            // Started right before the action, so that building the window and the seed data do
            // not count towards the time.
            boxes.startClock();
            act();
            holder->rollback();
            boxes.seen << QStringLiteral("-- lock gone");
            act();
        }
        QVERIFY2(boxes.seen.contains(busy), qPrintable(boxes.seen.join(QLatin1Char('\n'))));
        qInfo("first error box %lld ms after the action began", boxes.firstErrorMs());
        // The check above has found an error box, so the time is a real one and not the initial
        // -1. Three seconds is well above a short wait and still catches a long one.
        QVERIFY2(boxes.firstErrorMs() < 3000, "the window waited long for the lock");
        // After the lock: no further error, and the write is there.
        const QStringList after = boxes.seen.mid(boxes.seen.indexOf(QStringLiteral("-- lock gone")));
        // A confirmation or success box after the marker is fine; only an entry with the title
        // "Error" fails.
        QVERIFY2(!after.join(QLatin1Char('\n')).contains(QStringLiteral("Error: ")),
                 qPrintable(after.join(QLatin1Char('\n'))));
        QVERIFY(!w->session().inTransaction());
        // The deletions and the duplicate have no form, so there is no typed text to compare for
        // them.
        if (action == QLatin1String("draft") || action == QLatin1String("segment"))
            QCOMPARE(*kept, QStringLiteral("open: Typed Name"));
        // A new session sees what was really committed. Exactly one new row, or none left, shows
        // that the refused attempt stored nothing and that the second worked once.
        auto s = m_db->session();
        if (action == QLatin1String("draft"))
            QCOMPARE(s->scalarInt("SELECT count(*) FROM campaigns WHERE name = 'Typed Name'").value_or(-1), qint64(1));
        else if (action == QLatin1String("segment"))
            QCOMPARE(s->scalarInt("SELECT count(*) FROM segments WHERE name = 'Typed Name'").value_or(-1), qint64(1));
        else if (action == QLatin1String("delete subscribers"))
            QCOMPARE(countRows(*m_db, "subscribers"), 0);
        else if (action == QLatin1String("delete segment"))
            QCOMPARE(countRows(*m_db, "segments"), 0);
        else if (action == QLatin1String("duplicate"))
            QCOMPARE(s->scalarInt("SELECT count(*) FROM campaigns WHERE name = 'Spring (Copy)'").value_or(-1),
                     qint64(1));
        else
            QCOMPARE(countRows(*m_db, "campaigns"), 0);
    }

    // The subscriber carries "Donor", which the master list has as "donor", and "Imported Tag",
    // which it does not have. An edit of the name alone must lose neither.
    void editKeepsTagsOutsideTheMasterList() {
        qint64 id = 0;
        {
            auto s = m_db->session();
            Tag donor(QStringLiteral("donor"));
            BaseRepository<Tag>(*s).create(donor);
            id = addSubscriber(*s, QStringLiteral("tagged@example.org"), QStringLiteral("Tagged"), true,
                               QStringLiteral("Donor,Imported Tag"));
            s->commit();
        }
        auto w = makeWindow();
        auto state = std::make_shared<QStringList>();
        test::onNextModal<EditSubscriberDialog>([state](EditSubscriberDialog* d) {
            // Writes each chip as its name followed by "+" for chosen or "-" for not. The tag
            // outside the list must get a chip too, since the save takes its tags from the form.
            for (TagChip* c : d->form().tagWidget->chips())
                *state << c->tag_name() + (c->is_checked() ? QStringLiteral("+") : QStringLiteral("-"));
            d->form().nameEdit->setText(QStringLiteral("Tagged Again"));
            auto box = test::answerNextBox();
            d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
            *state << box->title;
        });
        w->_on_edit_subscriber(id);
        QCOMPARE(*state,
                 (QStringList{QStringLiteral("donor+"), QStringLiteral("Imported Tag+"), QStringLiteral("Success")}));
        SubscriberRepository repo(w->session());
        const Subscriber s = *repo.get_by_id(id);
        QCOMPARE(s.name(), std::optional<QString>(QStringLiteral("Tagged Again")));
        // "Donor" has been stored as "donor", the spelling of the master list, while the unlisted
        // tag has kept its own.
        QCOMPARE(s.tags(), std::optional<QString>(QStringLiteral("donor,Imported Tag")));
    }

    // An id without a record may come from a row deleted elsewhere; no dialog may open over
    // nothing.
    void editOfMissingSubscriberOpensNothing() {
        auto w = makeWindow();
        w->_on_edit_subscriber(12345);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Asking for another help topic must reuse the open guide rather than open a second one. The
    // help context is taken from the window that is active, so it changes with the dialog on show.
    void userGuideIsReusedAndFollowsContext() {
        auto w = makeWindow();
        w->show();
        w->_on_user_guide();
        HelpDialog* first = w->help_dialog();
        QVERIFY(first && first->isVisible());
        w->_on_faq();
        QCOMPARE(w->help_dialog(), first);

        auto context = std::make_shared<QString>();
        // The context is read from inside the dialog, because once _on_add_subscriber() returns
        // the dialog is gone.
        test::onNextModal<AddSubscriberDialog>([&w, context](AddSubscriberDialog* d) {
            d->activateWindow();
            QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(d));
            *context = w->_detect_help_context();
            d->reject();
        });
        w->_on_add_subscriber();
        QCOMPARE(*context, QStringLiteral("add-subscribers"));
        // The main window has to be active again before the second reading, which then gives an
        // empty context.
        w->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(w.get()));
        QCOMPARE(w->_detect_help_context(), QString());
    }

    // F1 pressed in an open modal dialog: the main window's shortcut cannot fire then, and the guide must open
    // at the dialog's section and stay usable while the dialog waits.
    void f1InADialogOpensTheGuideAtItsSection_data() {
        // The number picks the slot to call in the test's switch, and the anchor is the section of
        // the guide expected for that dialog.
        QTest::addColumn<int>("dialog");
        QTest::addColumn<QString>("anchor");
        QTest::newRow("add subscriber") << 0 << QStringLiteral("add-subscribers");
        QTest::newRow("export") << 1 << QStringLiteral("import-export");
        QTest::newRow("tag manager") << 2 << QStringLiteral("subscribers");
        QTest::newRow("what's new: no context, the guide's start") << 3 << QString();
        QTest::newRow("campaign editor") << 4 << QStringLiteral("create-campaign");
        QTest::newRow("import wizard") << 5 << QStringLiteral("import-export");
        QTest::newRow("send dialog") << 6 << QStringLiteral("sending");
        QTest::newRow("new segment") << 7 << QStringLiteral("segments");
    }
    // The work happens in the lambda while the dialog is open: press F1, note where the guide
    // stands, then scroll to the expected place by hand and compare the two positions. A click in
    // the contents tree is checked in the same way.
    void f1InADialogOpensTheGuideAtItsSection() {
        QFETCH(int, dialog);
        QFETCH(QString, anchor);
        seed(*m_db, 3);
        auto w = makeWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        struct Seen {
            bool shown = false;
            // The start values differ within each pair, -1 against -2, so a guide that never
            // opened cannot pass the comparisons as equal.
            int at = -1, expected = -2, afterClick = -1, clickTarget = -2;
        };
        auto seen = std::make_shared<Seen>();
        test::onNextModal<QDialog>(
            [&w, seen, anchor](QDialog* d) {
                d->activateWindow();
                (void)QTest::qWaitFor([d] { return QApplication::activeWindow() == d; });
                // The key goes to the widget with the focus, as it would from a keyboard, or to
                // the dialog if no widget has the focus.
                QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_F1);
                HelpDialog* guide = w->help_dialog();
                if (guide && QTest::qWaitForWindowExposed(guide)) {
                    seen->shown = guide->isVisible();
                    QScrollBar* bar = guide->content_browser()->verticalScrollBar();
                    // The position F1 led to is read before the bar is moved for the reference.
                    seen->at = bar->value();
                    // Starting again from the top makes the reference independent of where the
                    // guide already was. For an empty anchor the top is where it is expected to
                    // be.
                    bar->setValue(0);
                    guide->scroll_to_section(anchor);
                    seen->expected = bar->value();
                    // A real click on the guide's contents, through the window system, while the dialog is open.
                    QTreeWidget* tree = guide->contents_tree();
                    // The last entry lies furthest down, so jumping there moves the text a long
                    // way and cannot be mistaken for standing still.
                    QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
                    tree->scrollToItem(last);
                    // Translated from the tree's viewport to the guide, because the click below is
                    // sent to the guide's window and not to the tree. A click sent to the widget
                    // would not show whether the modal dialog blocks the guide's input.
                    const QPoint at = tree->viewport()->mapTo(guide, tree->visualItemRect(last).center());
                    QTest::mouseClick(guide->windowHandle(), Qt::LeftButton, {}, at);
                    seen->afterClick = bar->value();
                    bar->setValue(0);
                    // The entry carries its section's anchor as user data; scrolling there
                    // directly gives the position that the click should have reached.
                    guide->scroll_to_section(last->data(0, Qt::UserRole).toString());
                    seen->clickTarget = bar->value();
                }
                d->reject();
            },
            5000, w.get()); // any dialog matches: the watch must not outlive this window to answer the next test's
        // Each of these calls opens a modal dialog and returns once the lambda above has rejected
        // it.
        switch (dialog) {
        case 0:
            w->_on_add_subscriber();
            break;
        case 1:
            w->_on_export_subscribers();
            break;
        case 2:
            w->_on_manage_tags();
            break;
        case 4:
            w->_on_new_campaign();
            break;
        case 5:
            w->_on_import_subscribers();
            break;
        // Needs a stored campaign to send. The braces keep its locals inside this case, as the
        // jump to later labels may not pass their initialisation.
        case 6: {
            auto s = m_db->session();
            Campaign c(QStringLiteral("Spring"), QStringLiteral("Hello"), QStringLiteral("<p>Hi</p>"));
            BaseRepository<Campaign>(*s).create(c);
            s->commit();
            w->_on_send_campaign(*c.id);
            break;
        }
        case 7:
            w->_on_new_segment();
            break;
        // Dialog 3, the one without a help context.
        default:
            w->_on_whats_new();
        }
        QVERIFY(seen->shown);
        QCOMPARE(seen->at, seen->expected);
        if (!anchor.isEmpty())
            QVERIFY(seen->at > 0);
        // The last section must lie below the one F1 opened, otherwise the click would have had
        // nothing to move.
        QVERIFY(seen->clickTarget > seen->at);
        QCOMPARE(seen->afterClick, seen->clickTarget);
        // Once the dialog is gone the guide stays above the main window again.
        QTRY_COMPARE(w->help_dialog()->windowHandle()->transientParent(), w->windowHandle());
    }

    // The sync at close checks its write: what could not be stored is said, not lost in silence.
    void closeWithAnUnwritableSettingsFileSaysSo() {
        auto w = makeWindow();
        w->show();
        const QString file = get_settings_manager()->file_name();
        // Writes out what is waiting while the file is still good, so the failure reported later
        // belongs to the close.
        QVERIFY(get_settings_manager()->sync());
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file)); // a folder in the file's place: no one, root included, can write it
        // Runs at the end of the test even if a check fails. It removes the folder and writes the
        // settings again, so later tests find a normal file.
        auto restore = qScopeGuard([file] {
            QDir(file).removeRecursively();
            get_settings_manager()->sync();
        });
        auto box = test::answerNextBox();
        w->close();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        // The path is shown with the platform's own separators, as the message is meant for the
        // user.
        QCOMPARE(box->text, QStringLiteral("The settings could not be saved: the settings file %1 cannot be written. "
                                           "Settings changed since they were last saved are lost.")
                                .arg(QDir::toNativeSeparators(file)));
    }

    // Settings lost or never saved over a file the user has filled: no first run, so no wizard over the data, and
    // the start's own checks still run.
    void setUpNotDoneOverAFileWithDataIsNoFirstRun_data() {
        QTest::addColumn<QString>("data");
        QTest::newRow("a subscriber") << "subscriber";
        QTest::newRow("a campaign") << "campaign";
    }
    // The set-up flag says "not done", yet the file holds a subscriber or a campaign. The data
    // must win: no wizard, and the flag stays as it was.
    void setUpNotDoneOverAFileWithDataIsNoFirstRun() {
        QFETCH(QString, data);
        if (data == QLatin1String("subscriber")) {
            seed(*m_db, 1);
        } else {
            auto s = m_db->session();
            s->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES "
                    "('Spring appeal', 'Hello', 'Hi', 'draft', ?, ?)",
                    DateTime::now(), DateTime::now());
            s->commit();
        }
        // Comes after the data is stored and overrides the true that init() has set.
        get_settings_manager()->set_setup_complete(false);
        bool wizardShown = false;
        // Watches for a wizard that should not come. If it does, it is noted and rejected, so the
        // test fails by its check instead of hanging in an open dialog.
        test::onNextModal<GettingStartedWizard>(
            [&wizardShown](GettingStartedWizard* wizard) {
                wizardShown = true;
                wizard->reject();
            },
            1500);
        auto w = makeWindow();
        w->show();
        // As long as the wizard would have taken to come.
        QTest::qWait(1000);
        QVERIFY(!wizardShown);
        QVERIFY(!get_settings_manager()->is_setup_complete()); // nothing decided for the user
    }

    // The program's own start: what writes of itself waits until it is told the whole file is sound.
    void writersWaitUntilTold() {
        {
            auto s = m_db->session();
            // "sending" in the file before the start means a send was cut off, which the start
            // would normally settle.
            s->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES "
                    "('Spring appeal', 'Hello', 'Hi', 'sending', ?, ?)",
                    DateTime::now(), DateTime::now());
            s->commit();
        }
        reset_scheduler_for_testing();
        // Built directly, since makeWindow() would start the writers at once. The two empty
        // arguments leave the other start values at nothing.
        MainWindow w(nullptr, {}, {}, MainWindow::Writers::WHEN_TOLD);
        QVERIFY(!w.writers_started());
        QCOMPARE(countRows(*m_db, "campaigns WHERE status = 'sending'"), 1);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, get_scheduler()); // none made yet
        // Prepared before start_writers(), which reports the interrupted send in a modal dialog.
        test::onNextModal<InterruptedSendsDialog>([](InterruptedSendsDialog* d) { d->reject(); }, 5000);
        w.start_writers();
        QVERIFY(w.writers_started());
        // The campaign has moved from "sending" to "failed", although the dialog about it was
        // merely rejected.
        QCOMPARE(countRows(*m_db, "campaigns WHERE status = 'failed'"), 1);
        QVERIFY(get_scheduler().is_running());
        w.close();
    }

    // A first run over an empty file: the wizard has to come by itself and, once clicked through,
    // mark the set-up as done.
    void firstRunOpensTheWizardNotTheOverdueCheck() {
        // The wizard keeps its progress and data folder in the home folder.
        QTemporaryDir home;
        // The old value is kept for the guard below. The guard is made after the folder and before
        // the window, so on leaving, the window goes first, then HOME is restored, then the folder
        // is removed.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        auto restoreHome = qScopeGuard([&oldHome] { qputenv("HOME", oldHome); });
        get_settings_manager()->set_setup_complete(false);
        auto w = makeWindow();
        w->show();
        bool wizardShown = false;
        test::onNextModal<GettingStartedWizard>(
            [&wizardShown](GettingStartedWizard* wizard) {
                wizardShown = true;
                // Step 3 is the sender page, whose name and address are filled in ahead so that
                // Next has something to accept when the wizard gets there.
                auto* sender = static_cast<SenderStep*>(wizard->step(3));
                sender->name_field()->setText(QStringLiteral("News Team"));
                sender->email_field()->setText(QStringLiteral("news@example.org"));
                // Clicks at most once per step and stops when the wizard has closed, so a step
                // that refuses to go on ends the loop instead of repeating it for ever.
                for (int i = 0; i < GettingStartedWizard::STEP_COUNT && wizard->isVisible(); ++i)
                    wizard->next_button()->click();
            },
            60000, w.get());
        // A loaded machine may take seconds to build the window and the wizard: the wait ends when it comes.
        QTRY_VERIFY_WITH_TIMEOUT(wizardShown, 60000);
        // Set after the wizard is through, which may be later than the moment it was first seen,
        // hence the second wait.
        QTRY_VERIFY_WITH_TIMEOUT(get_settings_manager()->is_setup_complete(), 60000);
    }

    // Covers none, one and several, as the wording changes between them: no file for none, the
    // singular for one.
    void importAndExportMessages_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("imported");
        QTest::addColumn<QString>("exported");
        // An export that found nobody wrote no file, and the status bar says so as the dialog did.
        QTest::newRow("none") << 0 << QStringLiteral("Successfully imported 0 subscribers")
                              << QStringLiteral("No subscribers matched the selection; no file was written.");
        QTest::newRow("one") << 1 << QStringLiteral("Successfully imported 1 subscriber")
                             << QStringLiteral("Successfully exported 1 subscriber");
        QTest::newRow("three") << 3 << QStringLiteral("Successfully imported 3 subscribers")
                               << QStringLiteral("Successfully exported 3 subscribers");
    }
    // Calls the window's handlers for a finished import and export with a given count. The import
    // one must also refresh the counts and the page, since the rows came in through another
    // session.
    void importAndExportMessages() {
        QFETCH(int, count);
        QFETCH(QString, imported);
        QFETCH(QString, exported);
        auto w = makeWindow();
        {
            // An import commits in a session of its own; the page and counts must show it afterwards.
            auto s = m_db->session();
            for (int i = 0; i < count; ++i)
                addSubscriber(*s, QStringLiteral("imp%1@example.org").arg(i), std::nullopt, true);
            s->commit();
        }
        w->_on_import_completed(count);
        QCOMPARE(w->statusBar()->currentMessage(), imported);
        // arg() replaces both places marked %1, so total and active are the same number; the
        // imported subscribers all have consent.
        QCOMPARE(w->count_label()->text(), QStringLiteral("Subscribers: %1 total, %1 active").arg(count));
        QCOMPARE(w->subscriber_view()->model()->rowCount(), count);
        w->_on_export_completed(count);
        QCOMPARE(w->statusBar()->currentMessage(), exported);
    }

    // Saves pictures of the main window and the add form in the light and dark themes. The checks
    // are that the windows appear and the files can be written; how they look is left to the
    // person who opens them.
    void screenshot() {
        seed(*m_db, 60);
        for (ThemeMode mode : {ThemeMode::LIGHT, ThemeMode::DARK}) {
            get_theme_manager()->set_theme(mode);
            auto w = makeWindow();
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            const QString file = QStringLiteral(VONNEL_BINARY_DIR "/main_window_%1.png").arg(toString(mode));
            QVERIFY(w->grab().save(file));
            {
                // The add form as it opens, with a tag chip and an error showing.
                Tag tag(QStringLiteral("Volunteer"));
                // Committed before the form is built, so the tag is in the database when the form
                // reads its chips.
                BaseRepository<Tag>(w->session()).create(tag);
                w->session().commit();
                // Shown without exec(), so the test goes on running and can take the picture with
                // the error on display.
                AddSubscriberDialog add(w->session(), w.get());
                add.set_email(QStringLiteral("not an address"));
                add.validate();
                add.show();
                QVERIFY(QTest::qWaitForWindowExposed(&add));
                QVERIFY(
                    add.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/add_subscriber_%1.png").arg(toString(mode))));
                add.reject();
                // The second theme creates the same tag again in the same database, so the first
                // one has to go before the loop comes round.
                w->session().exec("DELETE FROM tags");
                w->session().commit();
            }
            w->close();
        }
        get_theme_manager()->set_theme(ThemeMode::SYSTEM);
    }
};

// Supplies main() with a QApplication, which widgets need before the first of them is built. The
// moc file included below belongs to the class in this source file, as Q_OBJECT stands here and
// not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
