/*
 * Drives a SubscriberListView through its own child widgets, feeding it pages from an in-memory
 * loader and checking the texts, signals and loader calls that follow. The loader is handed over
 * with std::ref, so the view calls the same object whose call log and failure switch the test
 * reads and changes. It is declared before the view and so outlives it. Buttons and labels are
 * looked up by their visible text, which the tests do after a page has been loaded. Page numbers
 * are zero-based in calls and signals but one-based in the spin box.
 */
#include "ui/subscriber_list_view.h"

#include "support/log_capture.h"
#include "ui/models/subscriber_table_model.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <stdexcept>

using namespace vonnel;

namespace {

// A loader over an in-memory list of n subscribers that records every call.
struct FakeLoader {
    qint64 total = 0;
    bool fail = false;
    // Page, size and search text in call order. A call is recorded before the failure check, so
    // failed loads count too.
    QList<std::tuple<int, int, QString>> calls;

    SubscriberListView::Page operator()(int page, int size, const QString& search) {
        calls << std::make_tuple(page, size, search);
        if (fail)
            throw std::runtime_error("database is locked");
        SubscriberListView::Page out;
        // The second member is the total over all pages, not the number of rows returned here.
        out.second = total;
        // Widening to qint64 before multiplying keeps a large page number from overflowing int.
        // With total 120, page 2 at size 50 runs i from 100 to 119 and gives 20 rows; a page past
        // the end gives none.
        for (qint64 i = qint64(page) * size; i < std::min(total, qint64(page + 1) * size); ++i) {
            SubscriberData d;
            // Ids are one-based positions in the whole list, so row 3 of page 0 has id 4. Later
            // tests count on this.
            d.id = i + 1;
            // Zero padding makes text order equal number order (p00002 before p00010), so sorting
            // by e-mail leaves the rows in id order.
            d.email = QStringLiteral("p%1@example.org").arg(i + 1, 5, 10, QLatin1Char('0'));
            out.first.push_back(d);
        }
        return out;
    }
};

// Borrowed pointers into the view's widget tree, valid only while the view lives. One stays null
// if no widget had the matching text.
struct Bar {
    QPushButton *first, *prev, *next, *last, *edit, *del;
    QSpinBox* spin;
    QLabel *of, *record;
};

Bar bar(SubscriberListView& v) {
    Bar b{};
    for (QPushButton* p : v.findChildren<QPushButton*>()) {
        const QString t = p->text();
        if (t == QStringLiteral("|<"))
            b.first = p;
        else if (t == QStringLiteral("<"))
            b.prev = p;
        else if (t == QStringLiteral(">"))
            b.next = p;
        else if (t == QStringLiteral(">|"))
            b.last = p;
        else if (t == QStringLiteral("Edit"))
            b.edit = p;
        else if (t == QStringLiteral("Delete"))
            b.del = p;
    }
    b.spin = v.findChild<QSpinBox*>();
    for (QLabel* l : v.findChildren<QLabel*>()) {
        // The two labels are told apart by their fixed ends, since the numbers change: "of 3"
        // matches here, while "Showing 1-50 of 120 subscribers" starts differently and falls to
        // the next test.
        if (l->text().startsWith(QStringLiteral("of ")))
            b.of = l;
        else if (l->text().endsWith(QStringLiteral("subscribers")))
            b.record = l;
    }
    return b;
}

} // namespace

class TestSubscriberListView : public QObject {
    Q_OBJECT
private slots:
    void pageBar_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("of");
        QTest::addColumn<int>("spin");
        QTest::addColumn<bool>("backEnabled");
        QTest::addColumn<bool>("forwardEnabled");
        // No subscribers still counts as one page, so the spin box has a valid value of 1.
        QTest::newRow("empty") << qint64(0) << 0 << QStringLiteral("0 subscribers") << QStringLiteral("of 1") << 1
                               << false << false;
        // Page 2 starts at 2 * 50 + 1 = 101, and its end is cut from 150 to the total of 120.
        QTest::newRow("last of 120") << qint64(120) << 2 << QStringLiteral("Showing 101-120 of 120 subscribers")
                                     << QStringLiteral("of 3") << 3 << true << false;
        QTest::newRow("first of 120") << qint64(120) << 0 << QStringLiteral("Showing 1-50 of 120 subscribers")
                                      << QStringLiteral("of 3") << 1 << false << true;
        // Page 20 starts at 20 * 50 + 1 = 1001. The total has a thousands separator, the row range
        // has none.
        QTest::newRow("page 21 of 1234") << qint64(1234) << 20
                                         << QStringLiteral("Showing 1001-1050 of 1,234 subscribers")
                                         << QStringLiteral("of 25") << 21 << true << true;
    }
    void pageBar() {
        QFETCH(qint64, total);
        QFETCH(int, page);
        QFETCH(QString, record);
        QFETCH(QString, of);
        QFETCH(int, spin);
        QFETCH(bool, backEnabled);
        QFETCH(bool, forwardEnabled);
        FakeLoader loader;
        loader.total = total;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.load_page(page);
        const Bar b = bar(view);
        QCOMPARE(b.record->text(), record);
        QCOMPARE(b.of->text(), of);
        QCOMPARE(b.spin->value(), spin);
        // Adding 49 rounds the division up: 120 gives 169 / 50 = 3. A total of 0 gives 0, which
        // max raises to 1.
        QCOMPARE(b.spin->maximum(), std::max(1, int((total + 49) / 50)));
        QCOMPARE(b.first->isEnabled(), backEnabled);
        QCOMPARE(b.prev->isEnabled(), backEnabled);
        QCOMPARE(b.next->isEnabled(), forwardEnabled);
        QCOMPARE(b.last->isEnabled(), forwardEnabled);
    }

    void pageControlsLoadAndAnnounce() {
        FakeLoader loader;
        loader.total = 120;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.load_page(0);
        // Connected after the first load, so that load is not among the counted signals.
        QSignalSpy pages(&view, &SubscriberListView::page_changed);
        Bar b = bar(view);
        b.last->click();
        QCOMPARE(view.current_page(), 2);
        b.prev->click();
        QCOMPARE(view.current_page(), 1);
        // The spin box shows one-based numbers, so 3 means page 2.
        b.spin->setValue(3);
        QCOMPARE(view.current_page(), 2);
        b.first->click();
        QCOMPARE(view.current_page(), 0);
        // One signal for each move, to pages 2, 1, 2 and 0. The opening load brings the loader
        // calls to five.
        QCOMPARE(pages.count(), 4);
        QCOMPARE(pages.at(0).at(0).toInt(), 2);
        // The spin box was set back without a second load.
        QCOMPARE(loader.calls.size(), 5);
    }

    void failingLoaderLeavesPageAsItWas() {
        FakeLoader loader;
        loader.total = 120;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.load_page(1);
        test::LogCapture log;
        QSignalSpy finished(view.model(), &SubscriberTableModel::loading_finished);
        // Switched on only after page 1 has loaded, so there is a good state to fall back to.
        loader.fail = true;
        view.load_page(2);
        QCOMPARE(view.current_page(), 1);
        QCOMPARE(view.model()->rowCount(), 50);
        QCOMPARE(bar(view).record->text(), QStringLiteral("Showing 51-100 of 120 subscribers"));
        // The end of loading is announced on failure as well, and once only.
        QCOMPARE(finished.count(), 1);
        QVERIFY(log.contains(QStringLiteral("Error loading page 2: database is locked")));
    }

    void noLoaderOnlyWarns() {
        test::LogCapture log;
        SubscriberListView view;
        view.refresh();
        QVERIFY(log.contains(QStringLiteral("No data loader set, cannot load page")));
    }

    void typingSearchesOnceAfterAPauseFromPageZero() {
        FakeLoader loader;
        loader.total = 120;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        // Starting away from page 0 makes the jump back to it visible.
        view.load_page(2);
        loader.calls.clear();
        QSignalSpy searched(&view, &SubscriberListView::search_changed);
        QTest::keyClicks(view.search_box(), QStringLiteral("ann"));
        QCOMPARE(loader.calls.size(), 0); // nothing yet: the typist has not paused
        // Runs the event loop until the typing pause is over; three keystrokes end in a single
        // signal.
        QTRY_COMPARE(searched.count(), 1);
        QCOMPARE(loader.calls.size(), 1);
        QCOMPARE(loader.calls.first(), std::make_tuple(0, 50, QStringLiteral("ann")));
        QCOMPARE(searched.first().first().toString(), QStringLiteral("ann"));
        // The fake records the search text but does not filter by it, so the total stays 120 and
        // the next button is enabled for the click below.
        QCOMPARE(view.current_page(), 0);
        // Page changes keep the search text.
        bar(view).next->click();
        QCOMPARE(std::get<2>(loader.calls.last()), QStringLiteral("ann"));
        // Clearing the box lists everyone again.
        view.search_box()->clear();
        QTRY_COMPARE(searched.count(), 2);
        QCOMPARE(loader.calls.last(), std::make_tuple(0, 50, QString()));
    }

    void selectionDrivesButtonsAndRequests() {
        FakeLoader loader;
        loader.total = 10;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.load_page(0);
        const Bar b = bar(view);
        QSignalSpy edits(&view, &SubscriberListView::edit_requested);
        QSignalSpy deletes(&view, &SubscriberListView::delete_requested);
        QVERIFY(!b.edit->isEnabled() && !b.del->isEnabled());
        view.select_row(3);
        QVERIFY(b.edit->isEnabled() && b.del->isEnabled());
        b.edit->click();
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.first().first().toLongLong(), 4);
        // Select without a clear flag adds row 5 to row 3. Two rows are too many for Edit, but
        // Delete takes both and sends their ids as one list.
        view.table()->selectionModel()->select(view.model()->index(5, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(!b.edit->isEnabled());
        b.del->click();
        QCOMPARE(deletes.count(), 1);
        QCOMPARE(deletes.first().first().value<QList<qint64>>().size(), 2);
        // A reload clears the selection and disables both again.
        view.refresh();
        QVERIFY(view.get_selected_subscriber_ids().isEmpty());
        QVERIFY(!b.edit->isEnabled() && !b.del->isEnabled());
        view.select_row(99); // outside the rows: nothing
        QVERIFY(view.get_selected_subscriber_ids().isEmpty());
    }

    void contextMenuFollowsSelection() {
        FakeLoader loader;
        loader.total = 10;
        SubscriberListView view;
        view.resize(800, 600);
        view.show();
        view.set_data_loader(std::ref(loader));
        view.load_page(0);
        auto& sel = *view.table()->selectionModel();
        for (int r : {0, 1, 2})
            sel.select(view.model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // Returns the action texts of the menu opened over a row. The reader is scheduled before
        // the signal because the emit is expected to block while the menu is open, and seen is
        // captured by reference on that same ground.
        auto openMenuAt = [&view](int row) {
            QStringList seen;
            QTimer::singleShot(50, [&seen] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* a : menu->actions())
                        seen << a->text();
                    // Closing the menu lets the blocked emit return.
                    menu->close();
                }
            });
            const QPoint pos = view.table()->visualRect(view.model()->index(row, 0)).center();
            emit view.table()->customContextMenuRequested(pos);
            return seen;
        };
        // Row 1 lies inside the selection, so all three rows stay selected and Edit is not
        // offered.
        QCOMPARE(openMenuAt(1), (QStringList{QStringLiteral("Delete (3)")}));
        QCOMPARE(view.get_selected_subscriber_ids().size(), 3);
        // Row 6 lies outside it, so the selection is replaced by that row alone, id 7.
        QCOMPARE(openMenuAt(6), (QStringList{QStringLiteral("Edit"), QStringLiteral("Delete")}));
        QCOMPARE(view.get_selected_subscriber_ids(), (QList<qint64>{7}));
    }

    // Tab leaves the table for the pager (the arrows move in it), Return opens the current row; the table and
    // the search box have names a screen reader says.
    void tabLeavesTheTableForThePager() {
        FakeLoader loader;
        loader.total = 120;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.load_page(0);
        QCOMPARE(view.table()->accessibleName(), QStringLiteral("Subscribers"));
        QCOMPARE(view.findChild<QLineEdit*>()->accessibleName(), QStringLiteral("Search subscribers"));
        view.table()->setFocus();
        view.table()->setCurrentIndex(view.model()->index(0, 0));
        // Focus arrives only once the window is active, which can take a few rounds of the event
        // loop.
        QTRY_VERIFY(view.table()->hasFocus());
        QSignalSpy edits(&view, &SubscriberListView::edit_requested);
        QTest::keyClick(view.table(), Qt::Key_Down);
        QCOMPARE(view.table()->currentIndex().row(), 1);
        view.table()->selectRow(1);
        QTest::keyClick(view.table(), Qt::Key_Return);
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.first().first().toLongLong(), 2);
        const Bar b = bar(view);
        // On page 0 the two back buttons are disabled and take no focus, so reaching one of these
        // widgets is enough.
        QList<QWidget*> pager{b.first, b.prev, b.next, b.last, b.spin};
        bool reached = false;
        // The limit ends the loop if Tab goes round without meeting the pager.
        for (int i = 0; i < 12 && !reached; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now != view.table()->viewport());
            // The ancestor check covers focus on an inner widget, such as the line edit inside the
            // spin box.
            reached = std::ranges::any_of(pager, [now](QWidget* w) { return w && (w == now || w->isAncestorOf(now)); });
        }
        QVERIFY2(reached, "Tab never reached the pager");
    }

    void doubleClickEditsTheClickedRow() {
        FakeLoader loader;
        loader.total = 5;
        SubscriberListView view;
        view.set_data_loader(std::ref(loader));
        view.load_page(0);
        QSignalSpy edits(&view, &SubscriberListView::edit_requested);
        // The index is in column 1, yet the request carries the id of row 2, which is 3.
        emit view.table()->doubleClicked(view.model()->index(2, 1));
        QCOMPARE(edits.count(), 1);
        QCOMPARE(edits.first().first().toLongLong(), 3);
    }
};

QTEST_MAIN(TestSubscriberListView)
#include "test_subscriber_list_view.moc"
