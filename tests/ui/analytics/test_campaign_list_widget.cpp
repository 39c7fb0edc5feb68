/*
 * Checks the campaign list: its paging, sorting, cell texts, click signals and what it does when a
 * query fails. The fixture fills a temporary database with sent campaigns and drafts and commits
 * them, and the widget loads its first page while it is constructed. After that the tests click
 * its buttons, header or rows and compare the table with the ids the fixture kept. Rows added
 * after the fixture are committed before the widget is built.
 */
#include "support/delivery_rows.h"
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/analytics/campaign_list_widget.h"
#include "utils/logging.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;

namespace {

// Noon keeps the calendar date away from midnight; the sent date cell of the first campaign is
// expected as 2026-11-01.
const DateTime BASE = DateTime::fromParts(2026, 11, 1, 12, 0);

// sent campaigns "C00".. sent day i after BASE, then drafts "D00".. never sent.
struct Fixture {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    std::vector<qint64> sent, drafts;

    // A higher number means a later send, so the list, newest first, starts with the last of the
    // sent campaigns. Drafts get no send time. Numbers are padded to two digits, so that names
    // sort in the same order as their numbers up to 99.
    Fixture(int sentCount, int draftCount) {
        for (int i = 0; i < sentCount; ++i)
            sent.push_back(addCampaign(*s, u"C%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"sent"_s, BASE.addDays(i)));
        for (int i = 0; i < draftCount; ++i)
            drafts.push_back(addCampaign(*s, u"D%1"_s.arg(i, 2, 10, QLatin1Char('0')), u"draft"_s));
        s->commit();
    }
};

// Reads the current page only, from top to bottom.
QStringList column(CampaignListWidget& w, int c) {
    QStringList out;
    for (int r = 0; r < w.table()->rowCount(); ++r)
        out << w.table()->item(r, c)->text();
    return out;
}

// Emits the header's own signal instead of sending a mouse click, so it works on a widget that was
// never shown. The widget reacts as it would to a user's click on that column.
void clickHeader(CampaignListWidget& w, int c) {
    emit w.table()->horizontalHeader()->sectionClicked(c);
}

} // namespace

class TestCampaignListWidget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setup_logging(u"INFO"_s); }

    void pagesOfTen() {
        Fixture f(20, 5);
        // Has to exist before the widget, whose constructor already refreshes the list and writes
        // the line checked below.
        LogCapture log;
        CampaignListWidget w(*f.s);
        QVERIFY(log.contains(u"Campaign list refreshed: 25 campaigns, page 1 of 3"_s));
        QCOMPARE(test::page_label(w), u"Page 1 of 3"_s);
        QVERIFY(!test::button_with_text(w, u"Previous"_s)->isEnabled());
        // Most recently sent first, never-sent last.
        QCOMPARE(w.table()->item(0, 0)->text(), u"C19"_s);
        QCOMPARE(w.table()->item(0, 0)->data(Qt::UserRole).toLongLong(), f.sent[19]);
        test::button_with_text(w, u"Next"_s)->click();
        test::button_with_text(w, u"Next"_s)->click();
        QCOMPARE(test::page_label(w), u"Page 3 of 3"_s);
        QCOMPARE(w.table()->rowCount(), 5);
        QVERIFY(!test::button_with_text(w, u"Next"_s)->isEnabled());
        QVERIFY(test::button_with_text(w, u"Previous"_s)->isEnabled());
        const QStringList names = column(w, 0);
        // The 20 sent campaigns fill two pages exactly, which leaves the third to the 5 drafts.
        for (const QString& n : names)
            QVERIFY2(n.startsWith(u'D'), qPrintable(n));
        // A smaller page size goes back to the first page; 0 changes nothing.
        w.set_page_size(0);
        QCOMPARE(w.current_page(), 2);
        w.set_page_size(5);
        QCOMPARE(w.current_page(), 0);
        // 25 campaigns at 5 to a page.
        QCOMPARE(w.total_pages(), 5);
        QCOMPARE(w.table()->rowCount(), 5);
    }

    void noCampaigns() {
        Fixture f(0, 0);
        CampaignListWidget w(*f.s);
        QCOMPARE(w.table()->rowCount(), 0);
        // An empty list still counts as one page, so the label never reads "of 0".
        QCOMPARE(test::page_label(w), u"Page 1 of 1"_s);
        QVERIFY(!test::button_with_text(w, u"Previous"_s)->isEnabled());
        QVERIFY(!test::button_with_text(w, u"Next"_s)->isEnabled());
        QVERIFY(!w.get_selected_campaign_id());
    }

    // Column, direction after the clicks, and the first names shown.
    void headerSorting_data() {
        QTest::addColumn<QList<int>>("clicks");
        QTest::addColumn<int>("sortColumn");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<int>("shown"); // the column whose first two cells are compared (ties have no order)
        QTest::addColumn<QStringList>("firstNames");
        QTest::newRow("at first: newest send") << QList<int>{} << 2 << true << 0 << QStringList{u"C02"_s, u"C01"_s};
        QTest::newRow("sent date again: unsent first")
            << QList<int>{2} << 2 << false << 1 << QStringList{u"Draft"_s, u"Draft"_s};
        // Names compare by character code, where lower case comes after upper case: descending,
        // "b-lower" stands before "D00".
        QTest::newRow("name: descending") << QList<int>{0} << 0 << true << 0 << QStringList{u"b-lower"_s, u"D00"_s};
        QTest::newRow("name twice: ascending, upper case first")
            << QList<int>{0, 0} << 0 << false << 0 << QStringList{u"C00"_s, u"C01"_s};
        QTest::newRow("recipients sorts by send time")
            << QList<int>{3} << 3 << true << 0 << QStringList{u"C02"_s, u"C01"_s};
        QTest::newRow("open rate twice: unsent first")
            << QList<int>{4, 4} << 4 << false << 1 << QStringList{u"Draft"_s, u"Draft"_s};
        QTest::newRow("status descending") << QList<int>{1} << 1 << true << 1 << QStringList{u"Sent"_s, u"Sent"_s};
    }
    void headerSorting() {
        QFETCH(QList<int>, clicks);
        QFETCH(int, sortColumn);
        QFETCH(bool, descending);
        QFETCH(int, shown);
        QFETCH(QStringList, firstNames);
        // Three sent campaigns, D00 and "b-lower" make five, so at two to a page there are three
        // pages.
        Fixture f(3, 1);
        addCampaign(*f.s, u"b-lower"_s, u"draft"_s);
        f.s->commit();
        CampaignListWidget w(*f.s);
        w.set_page_size(2);
        // Leaves the first page on purpose, so that a header click can be seen to return to it.
        // The row without clicks has to go back with Previous before its names are compared.
        test::button_with_text(w, u"Next"_s)->click();
        for (int c : clicks)
            clickHeader(w, c);
        QCOMPARE(w.sort_column(), sortColumn);
        QCOMPARE(w.sort_descending(), descending);
        if (!clicks.isEmpty())
            QCOMPARE(w.current_page(), 0);
        else
            test::button_with_text(w, u"Previous"_s)->click();
        QCOMPARE(column(w, shown).mid(0, 2), firstNames);
        // Row i always shows kept campaign i.
        for (int r = 0; r < w.table()->rowCount(); ++r)
            QCOMPARE(w.table()->item(r, 0)->data(Qt::UserRole).toLongLong(), *w.campaigns()[size_t(r)].id);
    }

    void cellsOfSentAndDraftCampaigns() {
        // Of the eight rows seven are delivered and one failed. The failed one counts as a
        // recipient but not towards the open rate: 2 of 7 is 28.57, shown as 28.6%. The draft has
        // one queued row, so it shows 1 recipient but a dash for the rate.
        Fixture f(1, 1);
        const qint64 c = f.sent[0];
        for (int i = 0; i < 8; ++i) {
            const QString email = u"r%1@example.org"_s.arg(i);
            addDelivery(*f.s, c, addSubscriber(*f.s, email), i < 7 ? u"delivered"_s : u"failed"_s, std::nullopt, BASE);
            if (i < 2)
                addEvent(*f.s, c, u"open"_s, BASE, email, i == 0 ? u"sim_1"_s : u"e2"_s);
        }
        addDelivery(*f.s, f.drafts[0], addSubscriber(*f.s, u"x@example.org"_s), u"queued"_s, std::nullopt, BASE);
        f.s->commit();
        CampaignListWidget w(*f.s);
        QCOMPARE(column(w, 0), (QStringList{u"C00"_s, u"D00"_s}));
        QCOMPARE(column(w, 1), (QStringList{u"Sent"_s, u"Draft"_s}));
        QCOMPARE(column(w, 2), (QStringList{u"2026-11-01"_s, u"-"_s}));
        QCOMPARE(column(w, 3), (QStringList{u"8"_s, u"1"_s}));
        // 2 unique opens (the simulated one counts) of 7 delivered.
        QCOMPARE(column(w, 4), (QStringList{u"28.6%"_s, u"-"_s}));
        // The item hands its alignment back as a plain number, which is turned into flags again
        // for the comparison.
        QCOMPARE(Qt::Alignment(w.table()->item(0, 3)->textAlignment()), Qt::AlignRight | Qt::AlignVCenter);
    }

    void clicksReportTheRowsCampaign() {
        Fixture f(3, 0);
        CampaignListWidget w(*f.s);
        w.resize(700, 400);
        w.show();
        // Cell positions are needed for the clicks, so the widget has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy selected(&w, &CampaignListWidget::campaign_selected);
        QSignalSpy doubled(&w, &CampaignListWidget::campaign_double_clicked);
        // Newest first, the rows are C02, C01, C00, so row 1 is sent[1]. The click lands on the
        // date column, but the id belongs to the whole row.
        const QPoint at = w.table()->visualItemRect(w.table()->item(1, 2)).center();
        QTest::mouseClick(w.table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(w.table()->viewport(), Qt::LeftButton, {}, at);
        // The double click may report a selection again, so only a lower bound is checked here,
        // while the double-click signal must come exactly once.
        QVERIFY(selected.count() >= 1);
        QCOMPARE(selected.first().at(0).toLongLong(), f.sent[1]);
        QCOMPARE(doubled.count(), 1);
        QCOMPARE(doubled.first().at(0).toLongLong(), f.sent[1]);
        QCOMPARE(w.get_selected_campaign_id(), std::optional<qint64>(f.sent[1]));
    }

    // A failing query fails the construction and, from a header click, leaves the table as it was.
    void refreshErrors() {
        Fixture f(2, 0);
        CampaignListWidget w(*f.s);
        // With the table renamed, every later query on it fails. The widget was built before, so
        // it still holds two rows to keep.
        f.s->execScript("ALTER TABLE campaigns RENAME TO campaigns_gone");
        LogCapture log;
        clickHeader(w, 0);
        QVERIFY(log.contains(u"ERROR - Error refreshing campaign list: "_s));
        QCOMPARE(w.table()->rowCount(), 2);
        // The same failure ends in two ways: the header click logs it and carries on, while the
        // constructor lets the exception out to its caller.
        bool threw = false;
        try {
            CampaignListWidget broken(*f.s);
        } catch (const std::exception&) {
            threw = true;
        }
        QVERIFY(threw);
        // Puts the table back under its name while the first widget still exists.
        f.s->execScript("ALTER TABLE campaigns_gone RENAME TO campaigns");
    }

    void screen_data() {
        add_theme_rows();
    }
    void screen() {
        QFETCH(ScreenLook, look);
        // Set before the widget is built and, being declared first, taken down last.
        const ScreenTheme theme(look);
        Fixture f(12, 3);
        // The newest send heads the list, so the name with markup in it is on the first page and
        // part of the screen that is checked.
        f.s->exec("UPDATE campaigns SET name = 'Spring <b>Appeal</b> & Gala 2026' WHERE id = ?", f.sent[11]);
        f.s->commit();
        CampaignListWidget w(*f.s);
        w.resize(760, 440);
        const QStringList problems = show_check_and_save(&w, u"campaign_list_widget"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestCampaignListWidget)
#include "test_campaign_list_widget.moc"
