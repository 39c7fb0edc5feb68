/*
 * Exercises the segment list page on a temporary database, with the clock fixed at NOW. Cases
 * write segments through SegmentRepository, build a SegmentListView on the same session, and read
 * back item texts, tooltips, buttons and emitted signals. Member counts come from a worker through
 * the event loop, so a case has to call waitForCounts before it relies on them; the case about
 * stored counts reads first on purpose. Database, clock and session are built anew for each case
 * and dropped in reverse order, while the address counter in addSubscribers runs on through the
 * whole program.
 */
#include "services/segmentation/segment_fixture.h"
#include "services/segmentation/segment_repository.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/modal_helper.h"
#include "ui/segmentation/segment_list_view.h"

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace vonnel;

namespace {

// Stored counts are stamped with this time, which is why a tooltip below can be compared to the
// letter with "2024-06-15 12:00 UTC".
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

// Operators such as "is_not_empty" need no value and leave it an invalid QVariant.
SegmentRuleRecord rec(const char* field, const char* op, const QVariant& value = QVariant()) {
    return {QString::fromLatin1(field), QString::fromLatin1(op), value, std::nullopt};
}

QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Returns at once when no count is running, because the signal would not come again and the spy
// would wait out its 30 s. Nothing runs the event loop between the check and the spy, so a result
// delivered through that loop cannot slip in between. On a time-out QVERIFY marks the case failed
// but leaves only this helper, and the caller goes on.
void waitForCounts(SegmentListView& view) {
    if (!view.counting())
        return;
    QSignalSpy ready(&view, &SegmentListView::member_counts_ready);
    QVERIFY(ready.wait(30000));
}

// Shows the list 400 px wide, its members counted.
bool shownAndCounted(SegmentListView& view) {
    view.resize(400, 400);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return false;
    // waitForCounts cannot stop its caller, so counting() is read again below to turn a time-out
    // into false.
    waitForCounts(view);
    return !view.counting();
}

// Opens the context menu over an item and triggers one of its actions.
void contextMenu(SegmentListView& view, QListWidgetItem* item, const QString& action) {
    // The choice has to be made while the emit below is still running, in the event loop of the
    // open menu: the timer is started before the emit and deleted as soon as it returns. No mouse
    // event is sent.
    auto* timer = new QTimer(&view);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            // Stopped first, since the triggered action may open a message box whose own event
            // loop would let this timer fire again.
            timer->stop();
            for (QAction* a : menu->actions())
                if (a->text() == action) {
                    // The popup is gone before the action runs, so a question the action opens
                    // does not appear under an open menu.
                    menu->close();
                    a->trigger();
                }
        }
    });
    timer->start(10);
    // visualItemRect gives viewport coordinates, the ones Qt's item views pass with this signal.
    // The items must be laid out by then, so callers show the view first.
    const QPoint pos = view.list()->visualItemRect(item).center();
    emit view.list()->customContextMenuRequested(pos);
    delete timer;
}

} // namespace

// QtTest runs the private slots as cases, and a slot ending in _data supplies the rows for the
// slot of the same name.
class TestSegmentListView : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<Session> m_session;

    // Consent alternates: with n = 5, indexes 0, 2 and 4 get it with NOW as its time, and 1 and 3
    // go without. Counts that left out subscribers without consent would therefore come out too
    // low.
    void addSubscribers(int n, const QString& domain) {
        test::SegmentFixture f(*m_session);
        // Never reset, so addresses stay unique when a case calls this twice with one domain: 2
        // and then 3 for a.org might give s1 to s2 and then s3 to s5.
        static int seq = 0;
        for (int i = 0; i < n; ++i)
            f.subscriber(QStringLiteral("s%1@%2").arg(++seq).arg(domain), std::nullopt, {}, i % 2 == 0,
                         i % 2 == 0 ? OptDateTime(NOW) : std::nullopt);
        // Uncommitted rows are visible to their own connection only; a count made over another one
        // would miss them.
        m_session->commit();
    }

private slots:
    // Runs before each data row too, so rows of one case do not see each other's segments.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_clock = std::make_unique<test::FakeClock>(NOW);
        m_session = m_db->session();
    }
    // The session goes before the database it was opened from.
    void cleanup() {
        m_session.reset();
        m_clock.reset();
        m_db.reset();
    }

    void emptyStateWithoutSegments() {
        SegmentListView view(*m_session);
        waitForCounts(view);
        // isHidden() and not isVisible(): this view is never shown, so isVisible() would be false
        // for both the list and the empty state and tell nothing.
        QVERIFY(view.list()->isHidden());
        QVERIFY(!view.empty_state()->isHidden());
        QVERIFY(!view.edit_button()->isEnabled());
        QVERIFY(!view.delete_button()->isEnabled());
        QStringList labels;
        for (QLabel* l : view.empty_state()->findChildren<QLabel*>())
            labels << l->text();
        QVERIFY(labels.contains(QStringLiteral("No Segments Yet")));
        QCOMPARE(view.create_first_button()->text(), QStringLiteral("Create Your First Segment"));
        // Both buttons, the one in the empty state and the ordinary one, must raise the same
        // signal, hence two emissions from two clicks.
        QSignalSpy create(&view, &SegmentListView::create_requested);
        view.create_first_button()->click();
        view.new_button()->click();
        QCOMPARE(create.size(), 2);
    }

    void itemsShowNameDescriptionAndCounts() {
        // Eight subscribers in all. The five at donor.org meet both rules of "Donors"; the
        // segments without rules take in all eight.
        addSubscribers(5, QStringLiteral("donor.org"));
        addSubscribers(3, QStringLiteral("other.org"));
        SegmentRepository repo(*m_session);
        SegmentCreateRequest donors{QStringLiteral("Donors"), QStringLiteral("Monthly givers")};
        donors.rules = std::vector<SegmentRuleRecord>{rec("email_domain", "equals", QStringLiteral("donor.org")),
                                                      rec("email", "is_not_empty")};
        repo.create(donors);
        // Has no description, so its item is expected to have two lines, without an empty one in
        // the middle.
        repo.create({QStringLiteral("Everyone")});
        const QString eighty =
            QStringLiteral("Members who gave at least twice in the last year, wherever they live now");
        // 36 characters repeated 12 times make 432, far more than one line of a 1000 px wide view
        // can hold.
        const QString endless = QStringLiteral("Members who came to the garden days ").repeated(12);
        repo.create({QStringLiteral("Long"), eighty});
        repo.create({QStringLiteral("Longer"), endless});
        // A description shows whole where the list has room for it, and is cut at the list's edge where it has not.
        SegmentListView view(*m_session);
        view.resize(1000, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitForCounts(view);
        QVERIFY(!view.list()->isHidden());
        QVERIFY(view.empty_state()->isHidden());
        const QStringList shown = texts(view.list());
        QCOMPARE(
            shown.mid(0, 3),
            (QStringList{QStringLiteral("Donors\n  Monthly givers\n  2 rule(s) • 5 subscriber(s)"),
                         QStringLiteral("Everyone\n  0 rule(s) • 8 subscriber(s)"),
                         QStringLiteral("Long\n  ") + eighty + QStringLiteral("\n  0 rule(s) • 8 subscriber(s)")}));
        // The upper bound proves a cut, and the lower one that the cut follows the width: a fixed
        // short limit would fail at 60 characters or fewer.
        const QString cut = shown.at(3).section(QLatin1Char('\n'), 1, 1);
        QVERIFY2(cut.endsWith(QChar(0x2026)) && cut.size() > 60 && cut.size() < endless.size(), qPrintable(cut));
        // Measured against the viewport, which leaves out the frame and any vertical scroll bar.
        QVERIFY(QFontMetrics(view.list()->font()).horizontalAdvance(cut) < view.list()->viewport()->width());
        QVERIFY(view.list()->item(3)->toolTip().contains(endless));
        // Counts take in every subscriber, consent or not, and the page stores nothing.
        QCOMPARE(m_session->scalarInt("SELECT count(*) FROM segments WHERE subscriber_count IS NOT NULL"),
                 std::optional<qint64>(0));
        // The wording tells a finished count from a stored one, whose tooltip starts with "Member
        // count from".
        QVERIFY(view.list()->item(0)->toolTip().startsWith(QStringLiteral("Members counted ")));
        QCOMPARE(test::spoken_name(view.list()), QStringLiteral("Segments"));
    }

    // A name longer than the list is wide is cut at the list's edge, whole in the tooltip, and shows whole again
    // once the list is wide enough: the list never scrolls sideways to it.
    void longNameIsCutAtTheEdgeNotScrolledTo() {
        const QString name = QStringLiteral("Volunteers of the spring fair in the old town hall who gave to the gala");
        SegmentRepository(*m_session).create({name});
        SegmentListView view(*m_session);
        QVERIFY(shownAndCounted(view));
        QListWidget* list = view.list();
        const QString cut = texts(list).at(0).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(cut.endsWith(QChar(0x2026)) && cut.size() < name.size(), qPrintable(cut));
        QVERIFY(QFontMetrics(list->font()).horizontalAdvance(cut) < list->viewport()->width());
        // A maximum of 0 means the contents are no wider than the viewport, so there is nothing to
        // scroll to.
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
        QVERIFY(list->item(0)->toolTip().startsWith(name));
        // The extra 100 px leave room for what surrounds the text, such as frame and item margins.
        // The text is fitted again in answer to the resize, so the next check retries until it is
        // whole.
        view.resize(QFontMetrics(list->font()).horizontalAdvance(name) + 100, 400);
        QTRY_COMPARE(texts(list).at(0).section(QLatin1Char('\n'), 0, 0), name);
        // The tooltip carries the name only while the item cuts it.
        QVERIFY(!list->item(0)->toolTip().contains(name));
    }

    // Whatever the list's width and the look, a long name and a long description are cut at its edge: no sideways
    // scrolling.
    void longTextsNeverScrollTheListSideways_data() { test::add_theme_rows(); }
    void longTextsNeverScrollTheListSideways() {
        QFETCH(test::ScreenLook, look);
        // Set before the view is built, so that fonts and margins are measured in this row's look.
        test::ScreenTheme theme(look);
        SegmentRepository(*m_session)
            .create({QStringLiteral("Friends of the Riverside Community Garden and Allotment Association 2026"),
                     QStringLiteral("Volunteers of the garden association who came to at least one of the spring, "
                                    "summer or autumn working days and asked to hear about the next ones")});
        SegmentRepository(*m_session).create({QStringLiteral("Regular donors"), QStringLiteral("Gave twice")});
        SegmentListView view(*m_session);
        QVERIFY(shownAndCounted(view));
        QListWidget* list = view.list();
        // 85 widths, from 300 to 1392 px. The odd step avoids trying round widths only, where an
        // error of a few pixels in the cut could stay hidden.
        for (int width = 300; width <= 1400; width += 13) {
            view.resize(width, 400);
            // The second round takes up work the first may leave posted, such as a new layout
            // asked for by the resize; the scroll range is read after both.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            QVERIFY2(list->horizontalScrollBar()->maximum() == 0,
                     qPrintable(QStringLiteral("%1 px wide: scrolls %2 px sideways")
                                    .arg(width)
                                    .arg(list->horizontalScrollBar()->maximum())));
        }
    }

    // count_members stores its result, 2, with the clock's time. The three subscribers added
    // afterwards make that number stale, so the page opens with 2 and turns to 5 when its own
    // count is in.
    void cachedCountShowsUntilTheFreshOneArrives() {
        addSubscribers(2, QStringLiteral("a.org"));
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create({QStringLiteral("A")}).id;
        QCOMPARE(repo.count_members(id), qint64(2));
        addSubscribers(3, QStringLiteral("a.org"));
        SegmentListView view(*m_session);
        // Before the worker reports (its results come through the event loop), the stored count and its time.
        QCOMPARE(texts(view.list()), QStringList{QStringLiteral("A\n  0 rule(s) • 2 subscriber(s)")});
        QCOMPARE(view.list()->item(0)->toolTip(),
                 QStringLiteral("Member count from 2024-06-15 12:00 UTC; counting again..."));
        waitForCounts(view);
        QCOMPARE(texts(view.list()), QStringList{QStringLiteral("A\n  0 rule(s) • 5 subscriber(s)")});
    }

    void countsAreThoseOfTheLastRefresh() {
        addSubscribers(2, QStringLiteral("a.org"));
        SegmentRepository repo(*m_session);
        repo.create({QStringLiteral("A")});
        SegmentListView view(*m_session);
        waitForCounts(view);
        // The page does not watch the database: three subscribers exist now, yet 2 stays until
        // refresh() is called.
        addSubscribers(1, QStringLiteral("a.org"));
        QCOMPARE(texts(view.list()), QStringList{QStringLiteral("A\n  0 rule(s) • 2 subscriber(s)")});
        view.refresh();
        // This relies on counting() being true as soon as refresh() returns; otherwise the wait
        // would end at once and the old text be read.
        waitForCounts(view);
        QCOMPARE(texts(view.list()), QStringList{QStringLiteral("A\n  0 rule(s) • 3 subscriber(s)")});
    }

    void aFailingCountShowsZeroAndWarns() {
        addSubscribers(2, QStringLiteral("a.org"));
        SegmentRepository repo(*m_session);
        const Segment bad = repo.create({QStringLiteral("Bad"), std::nullopt, SegmentCombineOperator::AND, true,
                                         std::vector<SegmentRuleRecord>{rec("name", "equals", QStringLiteral("x"))}});
        repo.create({QStringLiteral("Good")});
        // Written straight to the table, since the repository takes values as QVariant and offers
        // no way to store broken JSON.
        m_session->exec("UPDATE segment_rules SET value_json = '{broken' WHERE segment_id = ?", *bad.id);
        m_session->commit();
        // Starts before the view, so that a warning from its first count is caught. "Good" still
        // gets its 2: one failing segment does not stop the others.
        test::LogCapture log;
        SegmentListView view(*m_session);
        waitForCounts(view);
        QCOMPARE(texts(view.list()), (QStringList{QStringLiteral("Bad\n  1 rule(s) • 0 subscriber(s)"),
                                                  QStringLiteral("Good\n  0 rule(s) • 2 subscriber(s)")}));
        QVERIFY(log.contains(QStringLiteral("WARNING - Error counting segment members: ")));
    }

    void selectionEditAndDoubleClick() {
        SegmentRepository repo(*m_session);
        repo.create({QStringLiteral("A")});
        const qint64 b = *repo.create({QStringLiteral("B")}).id;
        SegmentListView view(*m_session);
        waitForCounts(view);
        QSignalSpy edit(&view, &SegmentListView::edit_requested);
        view.list()->item(1)->setSelected(true);
        QVERIFY(view.edit_button()->isEnabled());
        QVERIFY(view.delete_button()->isEnabled());
        view.edit_button()->click();
        // The signal is emitted by hand, without a mouse event. Edit button and double click must
        // both pass on B's id, not its row.
        emit view.list()->itemDoubleClicked(view.list()->item(1));
        QCOMPARE(edit.size(), 2);
        QCOMPARE(edit.at(0).at(0).toLongLong(), b);
        QCOMPARE(edit.at(1).at(0).toLongLong(), b);
        view.list()->clearSelection();
        QVERIFY(!view.edit_button()->isEnabled());
    }

    void deleteAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("emitted");
        QTest::newRow("no") << int(QMessageBox::No) << 0;
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
    }
    void deleteAsksFirst() {
        QFETCH(int, answer);
        QFETCH(int, emitted);
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create({QStringLiteral("Donors")}).id;
        SegmentListView view(*m_session);
        waitForCounts(view);
        QSignalSpy deleted(&view, &SegmentListView::delete_requested);
        view.list()->item(0)->setSelected(true);
        // Armed before the click, because the click does not return until the box it opens has
        // been answered.
        auto box = test::answerNextBox(QMessageBox::StandardButton(answer));
        view.delete_button()->click();
        QCOMPARE(box->title, QStringLiteral("Delete Segment"));
        QCOMPARE(
            box->text,
            QStringLiteral("Are you sure you want to delete the segment 'Donors'?\n\nThis action cannot be undone."));
        // A segment's name is free text; in a rich text box, markup in it would be rendered
        // instead of shown.
        QCOMPARE(box->format, Qt::PlainText);
        QCOMPARE(deleted.size(), emitted);
        if (emitted)
            QCOMPARE(deleted.first().first().toLongLong(), id);
        QCOMPARE(view.list()->count(), 1); // the page deletes nothing itself
        QVERIFY(repo.get(id));
    }

    void deleteOfASegmentGoneMeanwhileDoesNothing() {
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create({QStringLiteral("Gone")}).id;
        SegmentListView view(*m_session);
        waitForCounts(view);
        // Deleted behind the page's back: without a refresh the list keeps the item, which can
        // still be selected.
        repo.delete_(id);
        QSignalSpy deleted(&view, &SegmentListView::delete_requested);
        view.list()->item(0)->setSelected(true);
        // A watcher that dies with this test, so it cannot answer a later test's box.
        bool asked = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, &watcher, [&asked] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                // Answers a box that should not have come, so the click returns and the case fails
                // on the flag instead of hanging.
                box->done(QMessageBox::Yes);
            }
        });
        watcher.start(10);
        view.delete_button()->click();
        QVERIFY(!asked);
        QVERIFY(deleted.isEmpty());
    }

    void contextMenuActsOnTheItemUnderThePointer() {
        SegmentRepository repo(*m_session);
        repo.create({QStringLiteral("A")});
        const qint64 b = *repo.create({QStringLiteral("B")}).id;
        SegmentListView view(*m_session);
        view.resize(600, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitForCounts(view);
        // A is selected first, so that acting on the selection and acting on the item under the
        // pointer give different results.
        view.list()->item(0)->setSelected(true);
        QSignalSpy deleted(&view, &SegmentListView::delete_requested);
        // Must be ready before contextMenu is called, as the question opens and is answered within
        // that call.
        auto box = test::answerNextBox(QMessageBox::Yes);
        contextMenu(view, view.list()->item(1), QStringLiteral("Delete"));
        QVERIFY(view.list()->item(1)->isSelected());
        QCOMPARE(box->text.contains(QStringLiteral("'B'")), true);
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.first().first().toLongLong(), b);
    }
};

QTEST_MAIN(TestSegmentListView)
#include "test_segment_list_view.moc"
