/*
 * Exercises four dialog behaviours: which guide section a help context leads to, how a window's
 * size is stored and taken back, which guide window context help opens, and what the delete
 * confirmation shows and emits. The table-driven tests take their rows from the slot of the same
 * name ending in `_data`, which Qt Test runs first. Settings and the scheduler are reached through
 * free functions and outlive a single test, so the tests that depend on them set the state they
 * need before building a window.
 */
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/dialogs/delete_subscriber_dialog.h"
#include "ui/dialogs/manage_tags_dialog.h"
#include "ui/help/help_dialog.h"
#include "ui/main_window.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/mixins/persistent_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>

using namespace vonnel;

namespace {
// Inherits the mixin's constructors and declares no context of its own, so the mixin has to fall
// back to an empty one.
class NoContextDialog : public HelpButtonMixin<NoContextDialog, QDialog> {
public:
    using HelpButtonMixin::HelpButtonMixin;
};
} // namespace

class TestDialogSupport : public QObject {
    Q_OBJECT
private slots:
    void contextMap_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("anchor");
        QTest::newRow("add") << QStringLiteral("add_subscriber") << QStringLiteral("add-subscribers");
        // Two contexts may share a section: adding and editing a subscriber both lead to
        // `add-subscribers`.
        QTest::newRow("edit") << QStringLiteral("edit_subscriber") << QStringLiteral("add-subscribers");
        QTest::newRow("list") << QStringLiteral("subscriber_list") << QStringLiteral("subscribers");
        QTest::newRow("export") << QStringLiteral("export_dialog") << QStringLiteral("import-export");
        QTest::newRow("campaign") << QStringLiteral("campaign_editor") << QStringLiteral("create-campaign");
        QTest::newRow("send") << QStringLiteral("send_campaign") << QStringLiteral("sending");
        QTest::newRow("import") << QStringLiteral("import_dialog") << QStringLiteral("import-export");
        QTest::newRow("templates") << QStringLiteral("template_manager") << QStringLiteral("templates");
        QTest::newRow("scheduling") << QStringLiteral("scheduling") << QStringLiteral("scheduling");
        QTest::newRow("troubleshooting") << QStringLiteral("troubleshooting") << QStringLiteral("troubleshooting");
        QTest::newRow("faq") << QStringLiteral("faq") << QStringLiteral("faq");
        QTest::newRow("segment") << QStringLiteral("segment_editor") << QStringLiteral("segments");
        QTest::newRow("sync") << QStringLiteral("sync_events") << QStringLiteral("sync-events");
        QTest::newRow("simulate") << QStringLiteral("simulate_events") << QStringLiteral("simulate-events");
        QTest::newRow("wizard") << QStringLiteral("getting_started_wizard") << QStringLiteral("getting-started");
        // The last two rows are the misses. A null context and one the map does not know both give
        // an empty anchor; a null and an empty QString compare equal.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("unknown") << QStringLiteral("settings") << QString();
    }
    void contextMap() {
        QFETCH(QString, context);
        QFETCH(QString, anchor);
        QCOMPARE(HelpContextCarrier::_context_to_section(context), anchor);
        // A mapped anchor must also exist in the guide, or help would point at a section that is
        // not there. An empty anchor means no section, so it is not looked up.
        if (!anchor.isEmpty())
            QVERIFY(HelpDialog::anchors().contains(anchor));
    }

    void defaultGeometryIdIsShared() {
        // Clears what an earlier run may have stored; with a usable value here the first restore
        // would succeed and the default size could not be seen.
        get_settings_manager()->set_value(QStringLiteral("geometry/dialog"), QVariant());
        {
            // This dialog's life ends with the block, so the stored value is read after both
            // `done()` and the destructor have run.
            PersistentDialog d;
            QVERIFY(!d._restore_geometry());
            QCOMPARE(d.size(), QSize(600, 400));
            d.show();
            // Differs from the 600 by 400 default, so a size that was really restored cannot be
            // mistaken for it.
            d.resize(610, 410);
            d.done(QDialog::Accepted);
        }
        QVERIFY(!get_settings_manager()->get_value(QStringLiteral("geometry/dialog")).toByteArray().isEmpty());
        PersistentDialog again;
        QVERIFY(again._restore_geometry());
        QCOMPARE(again.size(), QSize(610, 410));
        // A stored value that cannot be applied leaves the defaults.
        get_settings_manager()->set_value(QStringLiteral("geometry/dialog"), QByteArray("not a geometry"));
        // A fresh dialog is needed: `again` already stands at 610 by 410 and could not show the
        // fall back to the defaults.
        PersistentDialog broken;
        QVERIFY(!broken._restore_geometry());
        QCOMPARE(broken.size(), QSize(600, 400));
    }

    // Asks for help three times, by context, from the window's own guide action and by context
    // again, and expects one and the same HelpDialog pointer throughout.
    void contextHelpReusesTheMainWindowsGuide() {
        // Reset at both ends, so the window starts without scheduler state from before and leaves
        // none to the next test.
        reset_scheduler_for_testing();
        test::TempDatabase db;
        get_settings_manager()->set_setup_complete(true);
        MainWindow window;
        ManageTagsDialog tags(window.session(), &window);
        QTRY_VERIFY(!tags.counting()); // the counts follow the list
        QCOMPARE(tags._find_main_window(), static_cast<QWidget*>(&window));
        // The guide is made on first request; until then the main window holds none.
        QVERIFY(!window.help_dialog());
        // Qt sends this event when the question mark in a title bar is pressed. `sendEvent`
        // delivers it before returning, so the guide can be checked straight away.
        QCoreApplication::sendEvent(&tags, new QEvent(QEvent::EnterWhatsThisMode));
        HelpDialog* guide = window.help_dialog();
        QVERIFY(guide && guide->isVisible());
        window._on_user_guide();
        QCOMPARE(window.help_dialog(), guide);
        QCoreApplication::sendEvent(&tags, new QEvent(QEvent::EnterWhatsThisMode));
        QCOMPARE(window.help_dialog(), guide);
        window.close();
        reset_scheduler_for_testing();
    }

    void contextHelpWithoutMainWindowOpensItsOwn() {
        NoContextDialog d;
        QVERIFY(!d._find_main_window());
        QCOMPARE(d._get_help_context_id(), QString());
        // The dialog under test is itself a top-level widget, so the check compares with a count
        // taken before rather than with a fixed number.
        const int before = int(QApplication::topLevelWidgets().size());
        d._open_context_help();
        HelpDialog* own = nullptr;
        // Looks the new guide up by type. Being visible and having no parent sets it apart from a
        // guide that belongs to a main window.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* h = qobject_cast<HelpDialog*>(w); h && h->isVisible() && !h->parentWidget())
                own = h;
        QVERIFY(own);
        QVERIFY(QApplication::topLevelWidgets().size() > before);
        // An empty context leaves the guide at its start.
        QCOMPARE(own->content_browser()->verticalScrollBar()->value(), 0);
        own->close();
    }

    void deleteDialogTexts_data() {
        // Ids and addresses are counted apart because the dialog also accepts ids without
        // addresses.
        QTest::addColumn<int>("ids");
        QTest::addColumn<int>("emails");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<int>("listed");
        QTest::addColumn<QString>("lastEntry");
        QTest::addColumn<bool>("confirmBox");
        QTest::newRow("one") << 1 << 1 << QStringLiteral("Are you sure you want to delete this subscriber?") << 1
                             << QStringLiteral("e0@example.org") << false;
        QTest::newRow("two") << 2 << 2 << QStringLiteral("Are you sure you want to delete 2 subscribers?") << 2
                             << QStringLiteral("e1@example.org") << true;
        // Long lists are cut: 10 addresses and one closing line make 11 entries, and 25 - 10 gives
        // the 15 in that line.
        QTest::newRow("25") << 25 << 25 << QStringLiteral("Are you sure you want to delete 25 subscribers?") << 11
                            << QStringLiteral("... and 15 more") << true;
        // Here -1 stands for no list widget, which is different from an empty list.
        QTest::newRow("no addresses") << 3 << 0 << QStringLiteral("Are you sure you want to delete 3 subscribers?")
                                      << -1 << QString() << true;
    }
    void deleteDialogTexts() {
        QFETCH(int, ids);
        QFETCH(int, emails);
        QFETCH(QString, warning);
        QFETCH(int, listed);
        QFETCH(QString, lastEntry);
        QFETCH(bool, confirmBox);
        QList<qint64> idList;
        QStringList emailList;
        for (int i = 0; i < ids; ++i)
            idList << i + 1;
        for (int i = 0; i < emails; ++i)
            emailList << QStringLiteral("e%1@example.org").arg(i);
        DeleteSubscriberDialog d(idList, emailList);
        QCOMPARE(d.windowTitle(), QStringLiteral("Confirm Deletion"));
        // Compares the end, which leaves room for other text in front of the question.
        QVERIFY(d.warning_label()->text().endsWith(warning));
        QCOMPARE(d.warning_label()->textFormat(), Qt::PlainText);
        if (listed < 0) {
            QVERIFY(!d.email_list());
        } else {
            QCOMPARE(d.email_list()->count(), listed);
            // Reads the last row, so a table row that expects a list must have `listed` at 1 or
            // more.
            QCOMPARE(d.email_list()->item(listed - 1)->text(), lastEntry);
        }
        QCOMPARE(d.confirm_box() != nullptr, confirmBox);
        // Without a box the button is ready at once; with one it waits for the tick.
        QCOMPARE(d.delete_button()->isEnabled(), !confirmBox);
        if (confirmBox) {
            QCOMPARE(d.confirm_box()->text(), QStringLiteral("I confirm I want to delete %1 subscribers").arg(ids));
            d.confirm_box()->setChecked(true);
            QVERIFY(d.delete_button()->isEnabled());
            // Taking the tick back must disable the button again, so the box is not a one-way
            // switch.
            d.confirm_box()->setChecked(false);
            QVERIFY(!d.delete_button()->isEnabled());
        }
    }

    void deleteRequestIsACopyAndCancelEmitsNothing() {
        DeleteSubscriberDialog d({4, 5});
        QSignalSpy confirmed(&d, &DeleteSubscriberDialog::deletion_confirmed);
        d.show();
        d.reject();
        QCOMPARE(confirmed.count(), 0);

        DeleteSubscriberDialog d2({4, 5});
        QList<DeleteRequest> got;
        connect(&d2, &DeleteSubscriberDialog::deletion_confirmed, this, [&got](const DeleteRequest& r) { got << r; });
        test::LogCapture log;
        // Two ids bring up the confirm box, and `click()` does nothing on a disabled button, so
        // the tick has to come first.
        d2.confirm_box()->setChecked(true);
        d2.delete_button()->click();
        QCOMPARE(got.size(), 1);
        QVERIFY(got.first().confirmed);
        QVERIFY(got.first().mode == DeleteMode::HARD);
        // Changes the received request; the dialog must still hold 4 and 5 without the 99.
        got.first().subscriber_ids << 99;
        QCOMPARE(d2.subscriber_ids(), (QList<qint64>{4, 5}));
        QVERIFY(log.contains(QStringLiteral("Deletion confirmed: 2 subscribers, mode=hard")));
    }
};

// Supplies `main()` with a QApplication. The `.moc` include after it is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestDialogSupport)
#include "test_dialog_support.moc"
