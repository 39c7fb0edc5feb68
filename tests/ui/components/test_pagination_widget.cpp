/*
 * Drives a paging control through its own calls and through child controls found by object name,
 * then compares its labels, input range, button states and signals. Pages count from 0 in calls
 * and signals but from 1 in the visible field, so the two differ by one. Spies and lambdas are
 * attached after the starting state is set where only later announcements matter. A change made by
 * the owner is expected to be silent, while one made through a button, the size list or the number
 * field is announced with the new page and size. The last test puts the control in a host window
 * and gathers layout problems as text.
 */
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/components/pagination_widget.h"
#include "utils/logging.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

using test::child;

// The four navigation buttons' enabled states as "first prev next last", 1 for enabled.
QString buttons(PaginationWidget& w) {
    // A result of 1100 means the user can go back but not forward, and 0000 means there is nowhere
    // to go.
    QString out;
    for (const char* name : {"firstButton", "prevButton", "nextButton", "lastButton"})
        out += child<QPushButton>(w, name)->isEnabled() ? u'1' : u'0';
    return out;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name without that ending, which then runs once per row with new local objects.
class TestPaginationWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    // What the controls show for a total and a page the owner asked for.
    void controlsFollowTheState_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("records");
        // An empty list still counts as one page, so the number field keeps a valid range of 1 to
        // 1 instead of 1 to 0.
        QTest::newRow("no records") << qint64(0) << 0 << 0 << 1 << u"0000"_s << u"0 records"_s;
        QTest::newRow("negative total") << qint64(-5) << 0 << 0 << 1 << u"0000"_s << u"0 records"_s;
        QTest::newRow("one page") << qint64(30) << 0 << 0 << 1 << u"0000"_s << u"Showing 1-30 of 30"_s;
        QTest::newRow("exactly one page") << qint64(50) << 0 << 0 << 1 << u"0000"_s << u"Showing 1-50 of 50"_s;
        // At 50 records a page, 51 records need a second page. Page index 1 starts at record 1 *
        // 50 + 1 = 51 and would end at 100, but is cut to the total, giving 51-51.
        QTest::newRow("one over a page") << qint64(51) << 1 << 1 << 2 << u"1100"_s << u"Showing 51-51 of 51"_s;
        QTest::newRow("first of three") << qint64(120) << 0 << 0 << 3 << u"0011"_s << u"Showing 1-50 of 120"_s;
        QTest::newRow("middle of three") << qint64(120) << 1 << 1 << 3 << u"1111"_s << u"Showing 51-100 of 120"_s;
        QTest::newRow("last of three") << qint64(120) << 2 << 2 << 3 << u"1100"_s << u"Showing 101-120 of 120"_s;
        // A page outside the range is moved to the nearest end instead of being refused: with
        // three pages, 99 becomes index 2, and -3 in the next row becomes index 0.
        QTest::newRow("beyond the last") << qint64(120) << 99 << 2 << 3 << u"1100"_s << u"Showing 101-120 of 120"_s;
        QTest::newRow("below the first") << qint64(120) << -3 << 0 << 3 << u"0011"_s << u"Showing 1-50 of 120"_s;
        QTest::newRow("large list") << qint64(1234567) << 0 << 0 << 24692 << u"0011"_s
                                    << u"Showing 1-50 of 1,234,567"_s;
        // 24,691 full pages hold 1,234,550 records and the remaining 17 take one more, so the last
        // index is 24691 and its first record is 1,234,551. The commas are part of the compared
        // text.
        QTest::newRow("large list, last page")
            << qint64(1234567) << 24691 << 24691 << 24692 << u"1100"_s << u"Showing 1,234,551-1,234,567 of 1,234,567"_s;
    }
    void controlsFollowTheState() {
        QFETCH(qint64, total);
        QFETCH(int, page);
        QFETCH(int, current);
        QFETCH(int, pages);
        QFETCH(QString, enabled);
        QFETCH(QString, records);
        PaginationWidget w;
        QSignalSpy changed(&w, &PaginationWidget::page_changed);
        QSignalSpy sized(&w, &PaginationWidget::page_size_changed);
        // The total has to come before the page, because the requested page is held within the
        // page count that the total gives.
        w.set_total_records(total);
        w.set_current_page(page);
        QCOMPARE(w.current_page(), current);
        QCOMPARE(w.total_pages(), pages);
        // The template argument is spelled out because total is a qint64 and 0 an int, from which
        // std::max could not deduce one type.
        QCOMPARE(w.total_records(), std::max<qint64>(total, 0));
        QCOMPARE(child<QLabel>(w, "ofLabel")->text(), u"of %1"_s.arg(pages));
        auto* field = child<QSpinBox>(w, "pageInput");
        QCOMPARE(field->minimum(), 1);
        QCOMPARE(field->maximum(), pages);
        QCOMPARE(field->value(), current + 1);
        QCOMPARE(buttons(w), enabled);
        QCOMPARE(child<QLabel>(w, "recordLabel")->text(), records);
        // The owner's own calls never announce a page.
        QCOMPARE(changed.count() + sized.count(), 0);
    }

    void buttonsMoveAndAnnounce() {
        PaginationWidget w;
        // 120 records at 50 a page make three pages, with indexes 0 to 2.
        w.set_total_records(120);
        QList<QPair<int, int>> seen;
        connect(&w, &PaginationWidget::page_changed, this, [&](int page, int size) { seen << qMakePair(page, size); });
        child<QPushButton>(w, "nextButton")->click();
        child<QPushButton>(w, "lastButton")->click();
        child<QPushButton>(w, "nextButton")->click(); // already on the last page
        child<QPushButton>(w, "prevButton")->click();
        child<QPushButton>(w, "firstButton")->click();
        child<QPushButton>(w, "prevButton")->click(); // already on the first page
        // Six clicks leave four entries: next goes to 1, last to 2, prev back to 1 and first to 0.
        // The other two clicks land on disabled buttons, which Qt ignores. The outer parentheses
        // keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(seen, (QList<QPair<int, int>>{{1, 50}, {2, 50}, {1, 50}, {0, 50}}));
        QCOMPARE(child<QSpinBox>(w, "pageInput")->value(), 1);
    }

    void shrinkingTotalMovesToTheNewLastPageQuietly() {
        PaginationWidget w;
        w.set_total_records(150);
        w.set_current_page(2);
        QSignalSpy changed(&w, &PaginationWidget::page_changed);
        // Page index 2 was the last of three for 150 records. With 60 only two pages remain, so
        // the index falls to 1, which shows records 51 to 60.
        w.set_total_records(60);
        QCOMPARE(w.current_page(), 1);
        QCOMPARE(w.total_pages(), 2);
        QCOMPARE(child<QLabel>(w, "recordLabel")->text(), u"Showing 51-60 of 60"_s);
        w.set_total_records(0);
        QCOMPARE(w.current_page(), 0);
        QCOMPARE(changed.count(), 0);
    }

    void pageSizeChoices_data() {
        QTest::addColumn<int>("given");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("used");
        QTest::addColumn<QStringList>("entries");
        const QStringList defaults{u"25"_s, u"50"_s, u"100"_s, u"200"_s};
        // An empty size list stands for the default choices, so the rows with no sizes of their
        // own expect the same four entries.
        QTest::newRow("default") << 50 << QList<int>{} << 50 << defaults;
        // A size that is not in the list falls back to 25, the first of the defaults, and not to
        // the 50 that a widget built without arguments uses.
        QTest::newRow("not offered") << 30 << QList<int>{} << 25 << defaults;
        QTest::newRow("own sizes") << 20 << QList<int>{10, 20} << 20 << QStringList{u"10"_s, u"20"_s};
        QTest::newRow("unusable sizes dropped") << 0 << QList<int>{0, -10, 15} << 15 << QStringList{u"15"_s};
        // Once the zero is dropped the list is empty, which counts as no list given, so the
        // defaults return.
        QTest::newRow("nothing usable") << 0 << QList<int>{0} << 25 << defaults;
    }
    void pageSizeChoices() {
        QFETCH(int, given);
        QFETCH(QList<int>, sizes);
        QFETCH(int, used);
        QFETCH(QStringList, entries);
        PaginationWidget w(nullptr, given, sizes);
        QCOMPARE(w.page_size(), used);
        auto* combo = child<QComboBox>(w, "sizeCombo");
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        QCOMPARE(shown, entries);
        QCOMPARE(combo->currentText(), QString::number(used));
        w.set_total_records(1000);
        // Integer division rounded up, so a part page counts as a page: a size of 15 gives 1014 /
        // 15 = 67, as 66 pages hold only 990 records.
        QCOMPARE(w.total_pages(), (1000 + used - 1) / used);
    }

    void ownerPageSizeFallsBackQuietly() {
        PaginationWidget w;
        w.set_total_records(500);
        w.set_current_page(3);
        QSignalSpy changed(&w, &PaginationWidget::page_changed);
        QSignalSpy sized(&w, &PaginationWidget::page_size_changed);
        test::LogCapture log;
        w.set_page_size(30);
        QVERIFY(log.contains(u"WARNING - Invalid page size 30, using default"_s));
        // An invalid size does not leave the old one of 50 in place. The size becomes 25 and the
        // page goes from 3 to 0, so 500 records now make 20 pages.
        QCOMPARE(w.page_size(), 25);
        QCOMPARE(w.current_page(), 0);
        QCOMPARE(child<QComboBox>(w, "sizeCombo")->currentText(), u"25"_s);
        QCOMPARE(w.total_pages(), 20);
        w.set_page_size(200);
        // 500 records at 200 a page fill two pages and half of a third.
        QCOMPARE(w.total_pages(), 3);
        QCOMPARE(changed.count() + sized.count(), 0);
    }

    void userPageSizeStartsAgainAtTheFirstPage() {
        PaginationWidget w;
        w.set_total_records(1000);
        w.set_current_page(4);
        // Both lambdas write to one list, since two separate spies would give counts but not show
        // which signal came first. A handler of the size signal can therefore expect the page
        // signal to follow.
        QStringList order;
        connect(&w, &PaginationWidget::page_size_changed, this, [&](int size) { order << u"size %1"_s.arg(size); });
        connect(&w, &PaginationWidget::page_changed, this,
                [&](int page, int size) { order << u"page %1 %2"_s.arg(page).arg(size); });
        auto* combo = child<QComboBox>(w, "sizeCombo");
        // Changing the index from code raises the combo box's change signal just as a choice by
        // the user does.
        combo->setCurrentIndex(combo->findText(u"100"_s));
        QCOMPARE(order, (QStringList{u"size 100"_s, u"page 0 100"_s}));
        QCOMPARE(w.current_page(), 0);
        QCOMPARE(child<QLabel>(w, "ofLabel")->text(), u"of 10"_s);
        QCOMPARE(child<QLabel>(w, "recordLabel")->text(), u"Showing 1-100 of 1,000"_s);
    }

    // Each keystroke of a page number moves as soon as the number is a page; one beyond cannot be typed.
    void typedPageNumber() {
        PaginationWidget w;
        w.set_total_records(1000); // 20 pages
        w.set_current_page(4);
        QList<int> pages;
        connect(&w, &PaginationWidget::page_changed, this, [&](int page, int) { pages << page; });
        auto* field = child<QSpinBox>(w, "pageInput");
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        field->setFocus();
        // The selection makes the first key replace the number shown; otherwise the digits would
        // join the 5 already there.
        field->selectAll();
        QTest::keyClicks(field, u"12"_s);
        // The key 1 alone is already a valid page and gives index 0, then 12 gives index 11, so
        // two announcements are expected.
        QCOMPARE(pages, (QList<int>{0, 11}));
        QCOMPARE(w.current_page(), 11);
        field->selectAll();
        QTest::keyClicks(field, u"25"_s);
        // The 2 moves to index 1. The 5 would make 25, beyond the 20 pages, so it is refused and
        // the field stays at 2.
        QCOMPARE(pages, (QList<int>{0, 11, 1}));
        QCOMPARE(w.current_page(), 1);
        QCOMPARE(field->value(), 2);
    }

    void resetKeepsThePageSize() {
        // A size other than the usual 50 lets the check below tell a kept size from one set back
        // to its default.
        PaginationWidget w(nullptr, 100);
        w.set_total_records(450);
        w.set_current_page(3);
        w.reset();
        QCOMPARE(w.current_page(), 0);
        QCOMPARE(w.total_records(), 0);
        QCOMPARE(w.page_size(), 100);
        QCOMPARE(w.start_record(), 0);
        QCOMPARE(w.end_record(), 0);
        QCOMPARE(buttons(w), u"0000"_s);
        QCOMPARE(child<QLabel>(w, "recordLabel")->text(), u"0 records"_s);
    }

    void screen_data() { test::add_theme_rows(); }
    void screen() {
        QFETCH(test::ScreenLook, look);
        // Declared before the host so that it is destroyed after it, keeping the theme in force
        // for the whole life of the widgets.
        const test::ScreenTheme theme(look);
        QWidget host;
        host.resize(900, 50);
        auto* layout = new QVBoxLayout(&host);
        auto* w = new PaginationWidget(&host);
        layout->addWidget(w);
        // A seven-digit total makes the record and page labels long, which puts more strain on the
        // row's width than a short list would.
        w->set_total_records(1234567);
        w->set_current_page(3);
        const QStringList problems = test::show_check_and_save(&host, u"pagination_widget"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

QTEST_MAIN(TestPaginationWidget)
#include "test_pagination_widget.moc"
