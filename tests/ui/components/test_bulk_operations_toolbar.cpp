/*
 * Drives the toolbar through the child widgets a user would touch, found by object name, and
 * checks what it shows, which signals it sends and what it leaves unchanged. The helpers reach
 * those widgets and set off requests, while a slot with a _data partner runs once for each row the
 * partner adds. Every toolbar is local to one slot call, so no selection carries over between
 * tests. The last two tests turn to the progress dialog and to the layout of both widgets under
 * the shared themes.
 */
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/components/bulk_operations_toolbar.h"
#include "ui/components/bulk_progress_dialog.h"

#include <QtTest>
#include <QtWidgets>

// Declared before any data row carries one.
Q_DECLARE_METATYPE(vonnel::BulkOperationType)

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

using test::child;

// Matches the whole visible text, so a reworded entry or an added mnemonic "&" ends up in qFatal.
// That aborts the test program at once with the missing text in the message, and spares callers a
// null check.
QAction* menuEntry(BulkOperationsToolbar& toolbar, const QString& text) {
    for (QAction* a : child<QPushButton>(toolbar, "tagsButton")->menu()->actions())
        if (a->text() == text)
            return a;
    qFatal("no menu entry %s", qPrintable(text));
}

// Sets off one of the four requests the way the user does.
void trigger(BulkOperationsToolbar& toolbar, BulkOperationType type) {
    // Tag requests live in the menu of tagsButton, the other two on buttons of their own. The
    // difference matters with nothing selected: click() does nothing on a disabled button, whereas
    // an action is triggered here without its menu being opened.
    switch (type) {
    case BulkOperationType::ADD_TAGS:
        menuEntry(toolbar, u"Add Tags..."_s)->trigger();
        break;
    case BulkOperationType::REMOVE_TAGS:
        menuEntry(toolbar, u"Remove Tags..."_s)->trigger();
        break;
    case BulkOperationType::UNSUBSCRIBE:
        child<QPushButton>(toolbar, "unsubscribeButton")->click();
        break;
    case BulkOperationType::DELETE:
        child<QPushButton>(toolbar, "deleteButton")->click();
        break;
    }
}

// True when all three are enabled. Its negation would already hold with one button disabled, so
// tests for "nothing can be done" use !anyActionEnabled() instead.
bool actionsEnabled(BulkOperationsToolbar& toolbar) {
    return child<QPushButton>(toolbar, "tagsButton")->isEnabled() &&
           child<QPushButton>(toolbar, "unsubscribeButton")->isEnabled() &&
           child<QPushButton>(toolbar, "deleteButton")->isEnabled();
}

bool anyActionEnabled(BulkOperationsToolbar& toolbar) {
    return child<QPushButton>(toolbar, "tagsButton")->isEnabled() ||
           child<QPushButton>(toolbar, "unsubscribeButton")->isEnabled() ||
           child<QPushButton>(toolbar, "deleteButton")->isEnabled();
}

} // namespace

class TestBulkOperationsToolbar : public QObject {
    Q_OBJECT

private slots:
    void startsEmpty() {
        BulkOperationsToolbar toolbar;
        QCOMPARE(child<QLabel>(toolbar, "countLabel")->text(), u"0 selected"_s);
        QVERIFY(!anyActionEnabled(toolbar));
        QVERIFY(!toolbar.has_selection());
        QVERIFY(toolbar.selection_mode() == SelectionMode::NONE);
        auto* combo = child<QComboBox>(toolbar, "selectionCombo");
        QCOMPARE(combo->currentText(), u"Select..."_s);
        // The placeholder "Select..." plus the three entries that selectionCombo_data() goes
        // through; a new entry needs a row there as well.
        QCOMPARE(combo->count(), 4);
    }

    void countFollowsSelection_data() {
        QTest::addColumn<QList<qint64>>("ids");
        QTest::addColumn<QString>("text");
        // The ids 1 to 1250 make a list long enough to need a thousands separator, which the
        // expected "1,250" contains.
        QList<qint64> many;
        for (qint64 i = 1; i <= 1250; ++i)
            many << i;
        QTest::newRow("one") << QList<qint64>{42} << u"1 selected"_s;
        QTest::newRow("thousands") << many << u"1,250 selected"_s;
        // The count is the length of the list, not the number of distinct ids: 5, 5, 6 gives 3.
        QTest::newRow("repeated id counted twice") << QList<qint64>{5, 5, 6} << u"3 selected"_s;
        QTest::newRow("none") << QList<qint64>{} << u"0 selected"_s;
    }
    void countFollowsSelection() {
        QFETCH(QList<qint64>, ids);
        QFETCH(QString, text);
        BulkOperationsToolbar toolbar;
        toolbar.set_selection(ids, SelectionMode::CURRENT_PAGE);
        QCOMPARE(child<QLabel>(toolbar, "countLabel")->text(), text);
        QCOMPARE(toolbar.selection_count(), int(ids.size()));
        QCOMPARE(toolbar.selected_ids(), ids);
        QCOMPARE(actionsEnabled(toolbar), !ids.isEmpty());
        // The mode is kept even in the row without ids, where the buttons stay disabled. An empty
        // selection therefore does not imply SelectionMode::NONE; clear_selection() below is what
        // brings that back.
        QVERIFY(toolbar.selection_mode() == SelectionMode::CURRENT_PAGE);
        toolbar.clear_selection();
        QCOMPARE(child<QLabel>(toolbar, "countLabel")->text(), u"0 selected"_s);
        QVERIFY(toolbar.selection_mode() == SelectionMode::NONE);
        QVERIFY(!anyActionEnabled(toolbar));
    }

    void requests_data() {
        QTest::addColumn<BulkOperationType>("type");
        QTest::addColumn<QString>("logged");
        QTest::newRow("add tags") << BulkOperationType::ADD_TAGS << u"Add tags requested for 3 subscribers"_s;
        QTest::newRow("remove tags") << BulkOperationType::REMOVE_TAGS << u"Remove tags requested for 3 subscribers"_s;
        QTest::newRow("unsubscribe") << BulkOperationType::UNSUBSCRIBE << u"Unsubscribe requested for 3 subscribers"_s;
        QTest::newRow("delete") << BulkOperationType::DELETE << u"Delete requested for 3 subscribers"_s;
    }
    void requests() {
        QFETCH(BulkOperationType, type);
        QFETCH(QString, logged);
        BulkOperationsToolbar toolbar;
        // Keeps a copy of each request, so its fields can be compared after the signal has
        // returned.
        QList<BulkOperationRequest> got;
        connect(&toolbar, &BulkOperationsToolbar::bulk_operation_requested, this,
                [&got](const BulkOperationRequest& r) { got << r; });
        // Nothing selected: the menu entries are still reachable as actions, and must ask nothing.
        trigger(toolbar, type);
        // As the list is still empty here, the size of 1 expected below counts the second trigger
        // alone.
        QVERIFY(got.isEmpty());

        // Deliberately out of order: a request that sorted its ids would fail the comparison
        // below.
        const QList<qint64> ids{30, 10, 20};
        toolbar.set_selection(ids, SelectionMode::FILTERED);
        test::LogCapture log;
        trigger(toolbar, type);
        QCOMPARE(got.size(), 1);
        QVERIFY(got[0].operation == type);
        QCOMPARE(got[0].subscriber_ids, ids);
        QVERIFY(got[0].selection_mode == SelectionMode::FILTERED);
        // Holds for the two tag operations too: the request says that tags are to change, but not
        // which ones.
        QVERIFY(!got[0].tags.has_value());
        QCOMPARE(got[0].total_count, 3);
        QVERIFY(log.contains(logged));
        // The toolbar asks; it does not act on its own selection.
        QCOMPARE(toolbar.selected_ids(), ids);
        QVERIFY(toolbar.selection_mode() == SelectionMode::FILTERED);
    }

    void selectionCombo_data() {
        QTest::addColumn<QString>("entry");
        // The three int columns give how often each signal is expected per choice of the entry.
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("filtered");
        QTest::addColumn<int>("cleared");
        QTest::newRow("page") << u"Select All on Page"_s << 1 << 0 << 0;
        QTest::newRow("filtered") << u"Select All Matching Filter"_s << 0 << 1 << 0;
        QTest::newRow("clear") << u"Clear Selection"_s << 0 << 0 << 1;
    }
    // Each entry only asks the owner, then the combo returns to "Select..." so it can be chosen again.
    void selectionCombo() {
        QFETCH(QString, entry);
        QFETCH(int, page);
        QFETCH(int, filtered);
        QFETCH(int, cleared);
        BulkOperationsToolbar toolbar;
        toolbar.set_selection({1, 2}, SelectionMode::CURRENT_PAGE);
        QSignalSpy pageSpy(&toolbar, &BulkOperationsToolbar::select_all_page_requested);
        QSignalSpy filteredSpy(&toolbar, &BulkOperationsToolbar::select_all_filtered_requested);
        QSignalSpy clearSpy(&toolbar, &BulkOperationsToolbar::clear_selection_requested);
        QSignalSpy requestSpy(&toolbar, &BulkOperationsToolbar::bulk_operation_requested);
        auto* combo = child<QComboBox>(toolbar, "selectionCombo");
        // The second round depends on the return to index 0. QComboBox reports a change of index
        // only when it differs, so an entry left current could not be chosen again. For the row
        // "page" the expected counts are 1, 0, 0 and then 2, 0, 0.
        for (int round = 1; round <= 2; ++round) {
            combo->setCurrentIndex(combo->findText(entry));
            QCOMPARE(combo->currentIndex(), 0);
            QCOMPARE(pageSpy.count(), page * round);
            QCOMPARE(filteredSpy.count(), filtered * round);
            QCOMPARE(clearSpy.count(), cleared * round);
        }
        QCOMPARE(requestSpy.count(), 0);
        // Until the owner answers, the selection is what it was.
        QCOMPARE(child<QLabel>(toolbar, "countLabel")->text(), u"2 selected"_s);
        QVERIFY(toolbar.selection_mode() == SelectionMode::CURRENT_PAGE);
    }

    void addAndRemoveKeepTheMode() {
        BulkOperationsToolbar toolbar;
        toolbar.set_selection({4, 7, 4}, SelectionMode::FILTERED);
        // Adding an id already present changes nothing, although set_selection() keeps the
        // repeated 4 it was given.
        toolbar.add_to_selection(7);
        QCOMPARE(toolbar.selected_ids(), (QList<qint64>{4, 7, 4}));
        toolbar.add_to_selection(9);
        QCOMPARE(toolbar.selected_ids(), (QList<qint64>{4, 7, 4, 9}));
        toolbar.remove_from_selection(4); // first occurrence only
        QCOMPARE(toolbar.selected_ids(), (QList<qint64>{7, 4, 9}));
        // Removing an id that is not in the list leaves the other three alone.
        toolbar.remove_from_selection(100);
        QCOMPARE(toolbar.selection_count(), 3);
        QCOMPARE(child<QLabel>(toolbar, "countLabel")->text(), u"3 selected"_s);
        QVERIFY(toolbar.selection_mode() == SelectionMode::FILTERED);
        // Emptying the list one id at a time must disable the buttons just as clear_selection()
        // does, and a single id added afterwards enables them again.
        for (qint64 id : {7, 4, 9})
            toolbar.remove_from_selection(id);
        QVERIFY(!toolbar.has_selection());
        QVERIFY(!anyActionEnabled(toolbar));
        toolbar.add_to_selection(1);
        QVERIFY(actionsEnabled(toolbar));
    }

    void progressDialog() {
        BulkProgressDialog dialog(u"Tagging"_s, 3);
        QCOMPARE(dialog.windowTitle(), u"Bulk Tagging"_s);
        auto* label = child<QLabel>(dialog, "progressLabel");
        QCOMPARE(label->text(), u"Tagging..."_s);
        // Plain text keeps the angle brackets of the item below as characters; a label that
        // detected rich text would show a bold "ann" instead.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.minimumDuration(), 500);
        QCOMPARE(dialog.maximum(), 3);
        // Shown by hand, since the minimum duration of 500 ms would otherwise leave it to timing
        // whether the dialog is visible, and the isVisible() checks below need it open.
        dialog.show();
        dialog.update_progress(1, u"<b>ann</b>@example.org"_s);
        QCOMPARE(dialog.processed_count(), 1);
        QCOMPARE(dialog.value(), 1);
        QCOMPARE(label->text(), u"Tagging...\n<b>ann</b>@example.org"_s);
        dialog.update_progress(2);
        QCOMPARE(label->text(), u"Tagging...\n<b>ann</b>@example.org"_s); // no item, label kept
        QVERIFY(dialog.isVisible());
        dialog.update_progress(3, u"last@example.org"_s);
        QCOMPARE(dialog.processed_count(), 3);
        QVERIFY(!dialog.isVisible()); // closes itself at the end

        // A total of 0 stands for an amount of work that is not known.
        BulkProgressDialog busy(u"Deleting"_s, 0);
        QCOMPARE(busy.minimum(), 0);
        QCOMPARE(busy.maximum(), 0);
        auto* bar = busy.findChild<QProgressBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->maximum(), 0); // a range of 0 to 0 draws the busy indicator
    }

    // The rows come from the shared helper and must fill a column named "look", which screens()
    // fetches.
    void screens_data() { test::add_theme_rows(); }
    void screens() {
        QFETCH(test::ScreenLook, look);
        // Declared ahead of the widgets, so it is in place when they are built and is destroyed
        // after them.
        const test::ScreenTheme theme(look);
        QWidget host;
        host.resize(900, 60);
        auto* layout = new QVBoxLayout(&host);
        auto* toolbar = new BulkOperationsToolbar(&host);
        layout->addWidget(toolbar);
        // The stretch takes up spare height, so the toolbar is not pulled taller to fill the host.
        layout->addStretch();
        QList<qint64> ids;
        // The 1250 ids give the count label a four-digit number to find room for.
        for (qint64 i = 0; i < 1250; ++i)
            ids << i;
        toolbar->set_selection(ids, SelectionMode::FILTERED);
        QStringList problems = test::show_check_and_save(&host, u"bulk_operations_toolbar"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));

        BulkProgressDialog progress(u"Unsubscribing"_s, 200);
        // Stops at 80 of 200, because reaching the maximum would close the dialog before it is
        // checked.
        progress.update_progress(80, u"maria.gonzalez@example.org"_s);
        problems = test::show_check_and_save(&progress, u"bulk_progress_dialog"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(TestBulkOperationsToolbar)
#include "test_bulk_operations_toolbar.moc"
