/*
 * Drives the campaign detail view against a temporary database and checks what it shows, exports
 * and emits. The fixture writes a campaign with its delivery rows and commits. A view is then
 * built on the same session, its buttons are clicked, and its labels, cells and cards are read
 * back. The exports are checked against the same rows, and one test also compares the cards with
 * the campaign list. Where a message box is expected, the helper that answers it is set up before
 * the action that opens it.
 */
#include "analytics/report_exporter.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/delivery_account.h"
#include "services/sendgrid/event_simulator.h"
#include "support/delivery_rows.h"
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/analytics/campaign_detail_view.h"
#include "ui/analytics/campaign_list_widget.h"
#include "ui/analytics/metric_card.h"
#include "ui/modal_helper.h"
#include "utils/logging.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;

namespace {

// Holds 09:00 UTC: the row stamped 59 minutes later is expected in the table as 04:59 EST, five
// hours behind.
const DateTime SENT = DateTime::fromParts(2026, 12, 1, 9, 0);

// A sent campaign to n readers; reader i's row changed i minutes after the send, so the newest is the last.
struct Fixture {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 campaign = 0;
    std::vector<qint64> subscribers;

    // The campaign comes first because each delivery row needs its id. The loop index is the link
    // between the parts: subscribers[i] is the id of reader i, whose address is padded to three
    // digits (7 gives reader007) and whose row is stamped i minutes after SENT. With n = 0 only
    // the campaign exists, and a test adds its own rows.
    explicit Fixture(int n, const QString& name = u"Winter appeal"_s, const QString& status = u"delivered"_s) {
        campaign = addCampaign(*s, name, u"sent"_s, SENT);
        for (int i = 0; i < n; ++i) {
            subscribers.push_back(addSubscriber(*s, u"reader%1@example.org"_s.arg(i, 3, 10, QLatin1Char('0'))));
            addDelivery(*s, campaign, subscribers.back(), status, u"msg%1"_s.arg(i), SENT.addSecs(60 * i));
        }
        s->commit();
    }
};

// Finds the card by the title printed on it, so a renamed card breaks the tests here. The title is
// a plain char pointer so that the expected values can stand in constant arrays of pairs.
QString cardValue(CampaignDetailView& v, const char* title) {
    return v.card(QString::fromLatin1(title))->get_value();
}

} // namespace

// Qt Test finds the tests as private slots. A slot whose name ends in _data fills the rows for the
// slot of the same name without the ending, which then runs once per row. Each test builds its own
// Fixture, so no rows carry over from one test to the next.
class TestCampaignDetailView : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the zone is set before a view formats a time. The
    // variable holds for the whole process, and the expected "EST (America/New_York)" cell depends
    // on it.
    void initTestCase() {
        setup_logging(u"INFO"_s);
        // The send times are shown in the computer's zone, named.
        qputenv("TZ", "America/New_York");
    }

    // Pages hold 50 rows. No recipients still make one empty page, 50 fill one page without
    // opening a second, 51 leave a single row on page two, and 120 leave 20 rows on page three.
    void paging_data() {
        QTest::addColumn<int>("recipients");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("lastPageRows");
        QTest::newRow("none") << 0 << 1 << 0;
        QTest::newRow("exactly one page") << 50 << 1 << 50;
        QTest::newRow("one over") << 51 << 2 << 1;
        QTest::newRow("120") << 120 << 3 << 20;
    }
    void paging() {
        QFETCH(int, recipients);
        QFETCH(int, pages);
        QFETCH(int, lastPageRows);
        Fixture f(recipients);
        CampaignDetailView view(*f.s, f.campaign);
        QCOMPARE(test::page_label(view), u"Page 1 of %1"_s.arg(pages));
        QVERIFY(!test::button_with_text(view, u"Previous"_s)->isEnabled());
        QCOMPARE(test::button_with_text(view, u"Next"_s)->isEnabled(), pages > 1);
        // The first page is full or holds everything there is: 120 recipients show 50 rows, 0 show
        // none.
        QCOMPARE(view.recipient_table()->rowCount(), std::min(recipients, 50));
        // One click fewer than there are pages ends on the last page. With a single page the loop
        // does not run and the checks below look at the first page again.
        for (int p = 1; p < pages; ++p)
            test::button_with_text(view, u"Next"_s)->click();
        // current_page() counts from 0 while the label counts from 1, so the last of three pages
        // is 2 here and "Page 3 of 3" in the label.
        QCOMPARE(view.current_page(), pages - 1);
        QCOMPARE(view.recipient_table()->rowCount(), lastPageRows);
        // arg() replaces every occurrence of the same marker, so one argument fills both numbers.
        QCOMPARE(test::page_label(view), u"Page %1 of %1"_s.arg(pages));
        QVERIFY(!test::button_with_text(view, u"Next"_s)->isEnabled());
        QCOMPARE(test::button_with_text(view, u"Previous"_s)->isEnabled(), pages > 1);
        // The page before the last is always a full one, hence 50 rows whatever the last page
        // holds.
        if (pages > 1) {
            test::button_with_text(view, u"Previous"_s)->click();
            QCOMPARE(view.current_page(), pages - 2);
            QCOMPARE(view.recipient_table()->rowCount(), 50);
        }
    }

    // A batch stamps many rows with one time, the rows left out sit among them, and events keep moving rows to
    // the top while the user pages: each page goes on from the row the last one ended with, so every recipient is
    // listed once and Previous shows the page as it was.
    void pagesListEachRecipientOnce() {
        Fixture f(0);
        QSet<QString> recipients;
        // Integer division gives seven neighbouring rows the same minute, so the time alone can't
        // order them. Every ninth row from 4 on (4, 13, ... 121) is marked as left out: 14 of 130,
        // which leaves 116 recipients.
        for (int i = 0; i < 130; ++i) {
            const QString email = u"reader%1@example.org"_s.arg(i, 3, 10, QLatin1Char('0'));
            const qint64 row = addDelivery(*f.s, f.campaign, addSubscriber(*f.s, email), u"sent"_s, u"msg%1"_s.arg(i),
                                           SENT.addSecs(60 * (i / 7)));
            if (i % 9 == 4)
                f.s->exec("UPDATE delivery_logs SET status = 'failed', error_message = ? WHERE id = ?",
                          BatchQueue::NOT_SENT_NO_CONSENT, row);
            else
                recipients.insert(email);
        }
        f.s->commit();
        CampaignDetailView view(*f.s, f.campaign);
        // Adding 49 before dividing rounds up: (116 + 49) / 50 = 3 pages. The rows left out must
        // not count, although here 130 rows would give three pages as well; the sizes compared at
        // the end tell the two apart.
        QCOMPARE(test::page_label(view), u"Page 1 of %1"_s.arg((recipients.size() + 49) / 50));
        // Reads the table as it stands at the moment of the call, so it has to be called again
        // after each click.
        const auto shown = [&] {
            QStringList emails;
            for (int r = 0; r < view.recipient_table()->rowCount(); ++r)
                emails << view.recipient_table()->item(r, 0)->text();
            return emails;
        };
        QStringList seen = shown();
        test::button_with_text(view, u"Next"_s)->click();
        const QStringList second = shown();
        seen << second;
        // A row the next page holds gets an event and becomes the newest.
        const qint64 moved = f.s->scalarInt("SELECT d.id FROM delivery_logs d JOIN subscribers s ON s.id = "
                                            "d.subscriber_id WHERE s.email = 'reader005@example.org'")
                                 .value();
        // A day after SENT is later than every other row, the last of which lies 18 minutes after
        // it. The commit comes before the click, so the third page is read with the change in
        // place.
        f.s->exec("UPDATE delivery_logs SET status = 'delivered', timestamp = ? WHERE id = ?", SENT.addDays(1), moved);
        f.s->commit();
        test::button_with_text(view, u"Next"_s)->click();
        QCOMPARE(view.current_page(), 2);
        seen << shown();
        QVERIFY(!test::button_with_text(view, u"Next"_s)->isEnabled());
        // A set drops repeats, so equal sizes mean that no address was listed twice over the three
        // pages.
        QSet<QString> distinct(seen.begin(), seen.end());
        QCOMPARE(distinct.size(), seen.size()); // none twice
        // The moved row went to the first page; every other recipient was on the way.
        QVERIFY(!distinct.contains(u"reader005@example.org"_s));
        QCOMPARE(distinct.size(), recipients.size() - 1);
        // subtract() changes the set in place, so this check has to stay after those that use its
        // size. An empty remainder means no row left out was listed as a recipient.
        QVERIFY(distinct.subtract(recipients).isEmpty());
        test::button_with_text(view, u"Previous"_s)->click();
        // The second page must match cell for cell what it showed before the update, although a
        // row has since been put ahead of it.
        QCOMPARE(shown(), second);
        test::button_with_text(view, u"Previous"_s)->click();
        QCOMPARE(view.recipient_table()->item(0, 0)->text(), u"reader005@example.org"_s);
    }

    // Newest change first, across pages; the oldest row ends the last page.
    void rowsNewestFirstWithTheirCells() {
        // Sixty rows make one full page and one of ten. Readers 59, 58 and 57 are the newest and
        // so land in table rows 0, 1 and 2. The updates below change names and statuses but set no
        // timestamp, which keeps that order.
        Fixture f(60);
        f.s->exec("UPDATE subscribers SET name = NULL WHERE id = ?", f.subscribers[59]);
        f.s->exec("UPDATE subscribers SET name = 'Ana Ruiz' WHERE id = ?", f.subscribers[58]);
        f.s->exec("UPDATE delivery_logs SET status = 'bounced', error_message = '550 <b>no</b> such user' "
                  "WHERE subscriber_id = ?",
                  f.subscribers[58]);
        f.s->exec("UPDATE delivery_logs SET status = 'unsubscribed' WHERE subscriber_id = ?", f.subscribers[57]);
        f.s->commit();
        CampaignDetailView view(*f.s, f.campaign);
        QTableWidget* t = view.recipient_table();
        QCOMPARE(t->columnCount(), 5);
        QCOMPARE(t->horizontalHeaderItem(3)->text(), u"Sent At"_s);
        QCOMPARE(t->item(0, 0)->text(), u"reader059@example.org"_s);
        // The first cell carries the subscriber's id as user data.
        QCOMPARE(t->item(0, 0)->data(Qt::UserRole).toLongLong(), f.subscribers[59]);
        QCOMPARE(t->item(0, 1)->text(), u"-"_s);
        QCOMPARE(t->item(0, 2)->text(), u"Delivered"_s);
        // Green and red in their hue, as dark or light as the rows need (the screen test weighs them).
        QCOMPARE(t->item(0, 2)->foreground().color().hue(), QColor(Qt::darkGreen).hue());
        // Reader 59's row is stamped 09:59 UTC, which is 04:59 in New York in December.
        QCOMPARE(t->item(0, 3)->text(), u"2026-12-01 04:59 EST (America/New_York)"_s);
        QVERIFY(t->item(0, 4)->text().isEmpty());
        QVERIFY(t->item(0, 4)->toolTip().isEmpty());
        QCOMPARE(t->item(1, 1)->text(), u"Ana Ruiz"_s);
        QCOMPARE(t->item(1, 2)->text(), u"Bounced"_s);
        QCOMPARE(t->item(1, 2)->foreground().color().hue(), QColor(Qt::red).hue());
        QCOMPARE(t->item(1, 4)->text(), u"550 <b>no</b> such user"_s);
        QVERIFY(t->item(1, 4)->toolTip().contains(u"&lt;b&gt;"_s)); // shown as written, not as markup
        QCOMPARE(t->item(2, 2)->text(), u"Unsubscribed"_s);
        // An unsubscribed row sets no colour of its own, so the cell has no foreground data at
        // all, unlike the delivered and bounced rows above.
        QVERIFY(t->item(2, 2)->data(Qt::ForegroundRole).isNull());
        // The table pointer stays in use after the page turns: the view refills the same widget.
        // The second page holds 60 - 50 = 10 rows, so row 9 is the oldest, reader 0.
        test::button_with_text(view, u"Next"_s)->click();
        QCOMPARE(t->rowCount(), 10);
        QCOMPARE(t->item(9, 0)->text(), u"reader000@example.org"_s);
    }

    // A recurring campaign's earlier occurrence and the rows its run left out are not the run's recipients: the
    // table and the exported list hold the rows the run's account counts, as the campaign list does.
    void tableAndExportHoldTheRunsRecipients() {
        // Four readers each get a row in both runs, a week apart. One row of the current run is
        // then marked as left out, so three of the eight rows should be listed.
        Fixture f(0);
        const DateTime start = SENT.addDays(7);
        std::vector<qint64> earlier, current;
        for (int i = 0; i < 4; ++i) {
            const qint64 who = addSubscriber(*f.s, u"reader%1@example.org"_s.arg(i));
            earlier.push_back(addDelivery(*f.s, f.campaign, who, u"delivered"_s, u"old%1"_s.arg(i), SENT));
            current.push_back(addDelivery(*f.s, f.campaign, who, u"sent"_s, u"new%1"_s.arg(i), start.addSecs(i)));
        }
        // The run a row belongs to is written here by hand, together with a matching creation
        // time. Without it the two sets of rows would differ only in status, message id and
        // timestamp.
        for (const qint64 row : earlier)
            f.s->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ? WHERE id = ?", SENT, SENT, row);
        for (const qint64 row : current)
            f.s->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ? WHERE id = ?", start, start, row);
        f.s->exec("UPDATE delivery_logs SET status = 'failed', error_message = ? WHERE id = ?",
                  BatchQueue::NOT_SENT_NO_CONSENT, current[3]);
        // The schedule's last execution equals the run start stamped on the current rows. The two
        // must stay the same value, or the rows no longer match the run the schedule names.
        ScheduledCampaign weekly(f.campaign, start, u"UTC"_s, RecurrenceType::WEEKLY);
        weekly.set_last_executed_at(start);
        BaseRepository<ScheduledCampaign>(*f.s).create(weekly);
        f.s->commit();

        // The account for all campaigns and the account for one are separate calls and have to
        // agree on the same 3 rows.
        const qint64 recipients = DeliveryAccount::of_campaigns(*f.s).value(f.campaign).run_rows();
        QCOMPARE(recipients, 3);
        QCOMPARE(DeliveryAccount::of_campaign(*f.s, f.campaign).run_rows(), recipients);
        CampaignDetailView view(*f.s, f.campaign);
        QTableWidget* t = view.recipient_table();
        QCOMPARE(t->rowCount(), int(recipients));
        // The earlier run's rows are all "delivered", so a table with nothing but "Sent" holds
        // none of them.
        for (int r = 0; r < t->rowCount(); ++r)
            QCOMPARE(t->item(r, 2)->text(), u"Sent"_s);
        // Reader 3 has the latest time but was left out, so reader 2 is the newest one listed.
        QCOMPARE(t->item(0, 0)->text(), u"reader2@example.org"_s);

        QTemporaryDir dir;
        const QString path = dir.filePath(u"recipients.csv"_s);
        ReportExporter(*f.s).export_recipient_list(f.campaign, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Lines end in CR LF. Skipping empty parts drops the piece after a final line end, so the
        // count is the header plus 3 recipients.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + int(recipients));
        QCOMPARE(lines[0], u"Email,Name,Status,Timestamp,Error"_s);
        QVERIFY2(lines[1].startsWith(u"reader2@example.org,"_s), qPrintable(lines[1]));
        // The file carries the stored lower-case status, where the table shows it capitalised. A
        // "delivered" line here would come from the earlier run.
        for (const QString& line : lines.mid(1))
            QVERIFY2(line.contains(u",sent,"_s), qPrintable(line));
    }

    // Two runs of a weekly campaign, the second with a bounce, a row left out and one still queued: the cards,
    // the exported summary and the campaign list tell the second run alone, in the same figures, and the cards'
    // Sent and the export's Processed count neither the row left out nor the one still queued.
    void cardsExportAndListTellTheSameRun() {
        Fixture f(0);
        const DateTime second = SENT.addDays(7);
        std::vector<qint64> readers;
        for (int i = 0; i < 6; ++i)
            readers.push_back(addSubscriber(*f.s, u"reader%1@example.org"_s.arg(i)));
        // Adds one reader's row to the given run. The message id joins reader and run time, so a
        // reader who is in both runs gets two different ids. A row that never went out keeps an
        // empty sent_at, which is how the queued reader and the one left out are set up.
        auto row = [&](int reader, const char* status, const DateTime& run, int offset, bool wentOut) {
            const qint64 id = addDelivery(*f.s, f.campaign, readers[size_t(reader)], QString::fromLatin1(status),
                                          u"m%1-%2"_s.arg(reader).arg(run.toDbString()), run.addSecs(offset));
            f.s->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ?, sent_at = ? WHERE id = ?", run, run,
                      wentOut ? OptDateTime(run.addSecs(offset)) : OptDateTime(), id);
        };
        // The time is absolute, not an offset from the run, so the caller decides which run the
        // event falls in.
        auto event = [&](const char* type, int reader, const DateTime& when, const QString& id) {
            addEvent(*f.s, f.campaign, QString::fromLatin1(type), when, u"reader%1@example.org"_s.arg(reader), id);
        };
        // The first run: four delivered, three of them opened.
        for (int i = 0; i < 4; ++i) {
            // This run alone would give an open rate of 75% (3 of 4), far from the 50% expected
            // below, so figures mixed from both runs would show.
            row(i, i < 3 ? "opened" : "delivered", SENT, i, true);
            event("delivered", i, SENT.addSecs(60), u"d1-%1"_s.arg(i));
            if (i < 3)
                event("open", i, SENT.addSecs(600), u"o1-%1"_s.arg(i));
        }
        // The second: reader 3 opened, reader 0 delivered, reader 1 sent, reader 2 bounced, reader 4 left out,
        // reader 5 still queued.
        row(3, "opened", second, 0, true);
        row(0, "delivered", second, 1, true);
        row(1, "sent", second, 2, true);
        row(2, "bounced", second, 3, true);
        row(4, "failed", second, 4, false);
        // The condition names no row id: reader 4's is the only failed row at this point. A
        // further failed row added above would be marked as left out too.
        f.s->exec("UPDATE delivery_logs SET error_message = ? WHERE status = 'failed'",
                  BatchQueue::NOT_SENT_NOT_RECIPIENT);
        row(5, "queued", second, 5, false);
        event("delivered", 3, second.addSecs(60), u"d2-3"_s);
        event("delivered", 0, second.addSecs(60), u"d2-0"_s);
        event("open", 3, second.addSecs(600), u"o2-3"_s);
        event("bounce", 2, second.addSecs(60), u"b2-2"_s);
        // Names the second run as the current one, with the same time as run_started_at on its
        // rows.
        ScheduledCampaign weekly(f.campaign, second, u"UTC"_s, RecurrenceType::WEEKLY);
        weekly.set_last_executed_at(second);
        BaseRepository<ScheduledCampaign>(*f.s).create(weekly);
        // Sent At as the send keeps it: the first send of the current occurrence.
        f.s->exec(("UPDATE campaigns SET sent_at = " + DeliveryAccount::sent_at_sql() + " WHERE id = ?").c_str(),
                  f.campaign);
        f.s->commit();

        CampaignListWidget list(*f.s);
        QCOMPARE(list.campaigns().size(), size_t(1));
        // Reader 3's row in the second run has offset 0, so the first send falls exactly on the
        // run's start.
        QCOMPARE(list.campaigns()[0].sent_at(), OptDateTime(second));
        QCOMPARE(list.table()->item(0, 3)->text(), u"5"_s); // not the row left out
        // One unique open out of two delivered, readers 3 and 0.
        QCOMPARE(list.table()->item(0, 4)->text(), u"50.0%"_s);

        CampaignDetailView view(*f.s, f.campaign);
        QCOMPARE(view.recipient_table()->rowCount(), 5);
        // Sent counts readers 0 to 3. The bounce rate is taken over those sent, 1 of 4 = 25%,
        // while the open rate is taken over those delivered, 1 of 2 = 50%.
        const std::pair<const char*, const char*> cards[] = {
            {"Sent", "4"},         {"Delivered", "2"},     {"Bounced", "1"},         {"Opens", "1"},
            {"Unique Opens", "1"}, {"Open Rate", "50.0%"}, {"Bounce Rate", "25.0%"}, {"Click Rate", "0.0%"}};
        for (const auto& [title, value] : cards)
            QCOMPARE(cardValue(view, title), QString::fromLatin1(value));
        QCOMPARE(cardValue(view, "Open Rate"), list.table()->item(0, 4)->text());

        QTemporaryDir dir;
        const QString path = dir.filePath(u"summary.csv"_s);
        // Set up before the export, because the box is modal and opens inside _export_to.
        auto box = answerNextBox();
        QVERIFY(view._export_to(path));
        QCOMPARE(box->title, u"Export Complete"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QHash<QString, QString> exported;
        // Only lines of exactly two cells are kept, as label and value. The split knows nothing of
        // quoting, so a value with a comma in it would be skipped.
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u"\r\n"_s, Qt::SkipEmptyParts)) {
            const QStringList cells = line.split(u',');
            if (cells.size() == 2)
                exported.insert(cells[0], cells[1]);
        }
        QCOMPARE(exported.value(u"Sent At"_s), second.toDbString().left(19));
        // The export writes rates with two decimals where the cards show one, so the texts differ
        // though the figures agree. The delivery rate is 2 of 4 sent.
        const std::pair<const char*, const char*> rows[] = {
            {"Processed", "4"},    {"Delivered", "2"},      {"Bounces", "1"},          {"Opens", "1"},
            {"Unique Opens", "1"}, {"Open Rate", "50.00%"}, {"Bounce Rate", "25.00%"}, {"Delivery Rate", "50.00%"}};
        for (const auto& [label, value] : rows)
            QCOMPARE(exported.value(QString::fromLatin1(label)), QString::fromLatin1(value));
        QCOMPARE(exported.value(u"Processed"_s), cardValue(view, "Sent"));
        QVERIFY(ReportExporter(*f.s).export_to_string(f.campaign).contains(u"Open Rate,50.00%"_s));
    }

    void cardsShowCountsAndRates() {
        Fixture f(81);
        // Events outnumber the rows for processed; opens include simulated ones, as the view asks for.
        for (int i = 0; i < 1234; ++i)
            addEvent(*f.s, f.campaign, u"processed"_s, SENT, u"p%1@example.org"_s.arg(i), u"p%1"_s.arg(i));
        for (int i = 0; i < 10; ++i)
            addEvent(*f.s, f.campaign, u"open"_s, SENT.addSecs(600), u"reader%1@example.org"_s.arg(i),
                     i < 5 ? u"sim_o%1"_s.arg(i) : u"o%1"_s.arg(i));
        f.s->commit();
        // Built without a campaign, the view shows its empty state: zero counts, "0%" without a
        // decimal and a campaign id of 0. Once a campaign is loaded, a rate of zero reads "0.0%"
        // instead.
        CampaignDetailView view(*f.s);
        QCOMPARE(cardValue(view, "Sent"), u"0"_s);
        QCOMPARE(cardValue(view, "Open Rate"), u"0%"_s);
        QCOMPARE(view.get_metrics().campaign_id, 0);
        view.load_campaign(f.campaign);
        QCOMPARE(view.title_text(), u"Campaign: Winter appeal"_s);
        // The 1,234 processed events win over the 81 rows, and the card groups thousands. No
        // delivered events are added here, so the 81 on the next card comes from the delivery
        // rows.
        QCOMPARE(cardValue(view, "Sent"), u"1,234"_s);
        QCOMPARE(cardValue(view, "Delivered"), u"81"_s);
        QCOMPARE(cardValue(view, "Unique Opens"), u"10"_s);
        QCOMPARE(cardValue(view, "Open Rate"), u"12.3%"_s); // 10 of 81 = 12.345...
        QCOMPARE(cardValue(view, "Bounce Rate"), u"0.0%"_s);
        QVERIFY(!view.card(u"Sent"_s)->is_clickable());
    }

    void unknownCampaignKeepsTheDisplay() {
        Fixture f(3);
        LogCapture log;
        CampaignDetailView view(*f.s, f.campaign);
        // The failed load keeps the old title and rows but does take over the new id. Everything
        // that goes by the id, such as the proposed name and the export, then refers to 999 while
        // Winter appeal is still on screen.
        view.load_campaign(999);
        QVERIFY(log.contains(u"ERROR - Campaign 999 not found"_s));
        QCOMPARE(view.title_text(), u"Campaign: Winter appeal"_s);
        QCOMPARE(view.recipient_table()->rowCount(), 3);
        QCOMPARE(view.get_campaign_id(), std::optional<qint64>(999));
        QVERIFY(view._proposed_file_name().startsWith(u"campaign_999_report_"_s));
        // The export then says the campaign is gone and writes nothing.
        QTemporaryDir dir;
        const QString path = dir.filePath(u"r.csv"_s);
        auto box = answerNextBox();
        QVERIFY(!view._export_to(path));
        QCOMPARE(box->title, u"Export Error"_s);
        QCOMPARE(box->text, u"Failed to export campaign report:\n\nCampaign 999 not found"_s);
        // Plain text, so that nothing in the message is read as markup.
        QCOMPARE(box->format, Qt::PlainText);
        QVERIFY(!QFile::exists(path));
    }

    void proposedFileName_data() {
        // Each character that is not kept becomes one underscore and runs are not merged: the
        // space, dash and space after "2026" in the second row give three. With the slashes
        // replaced, the last row is a single file name and no longer a path.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::newRow("slash and bang") << u"Spring/Appeal!"_s << u"Spring_Appeal_"_s;
        QTest::newRow("letters of any script kept") << u"Été 2026 – Übersicht"_s << u"Été_2026___Übersicht"_s;
        QTest::newRow("dots, dashes, underscores kept") << u"a.b-c_d"_s << u"a.b-c_d"_s;
        QTest::newRow("path climbing") << u"../../etc/passwd"_s << u".._.._etc_passwd"_s;
    }
    void proposedFileName() {
        QFETCH(QString, name);
        QFETCH(QString, base);
        Fixture f(0, name);
        CampaignDetailView view(*f.s, f.campaign);
        const QString proposed = view._proposed_file_name();
        // The base is escaped because dots in it would match any character. The eight and six
        // digits are checked for their number only, since they change from run to run.
        const QRegularExpression pattern(u"^"_s + QRegularExpression::escape(base) + u"_report_\\d{8}_\\d{6}\\.csv$"_s);
        QVERIFY2(pattern.match(proposed).hasMatch(), qPrintable(proposed));
    }

    void exportWithoutCampaignWarns() {
        Fixture f(0);
        CampaignDetailView view(*f.s);
        auto box = answerNextBox();
        test::button_with_text(view, u"Export Report"_s)->click();
        // Waits until the helper has seen the box, before its title and text are read.
        QTRY_VERIFY(box->seen);
        QCOMPARE(box->title, u"No Campaign"_s);
        QCOMPARE(box->text, u"No campaign loaded to export."_s);
    }

    void exportThroughTheFileDialog() {
        Fixture f(4);
        CampaignDetailView view(*f.s, f.campaign);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"winter.csv"_s);
        // Declared outside the handler, which fills them by reference while the dialog is open.
        // They are compared after the click has returned.
        QString title, proposal;
        // Message boxes only: the file dialog comes first and is answered below.
        auto box = answerNextBox();
        // Registered before the click, since the modal dialog holds the click up until it is
        // answered. Title and proposal are read before the path is chosen, which replaces the
        // proposed name.
        onNextModal<QFileDialog>([&](QFileDialog* d) {
            title = d->windowTitle();
            // Without a line edit the proposal stays empty, so the comparison below fails instead
            // of the test crashing on a null pointer.
            proposal = d->findChild<QLineEdit*>() ? d->findChild<QLineEdit*>()->text() : QString();
            test::chooseInFileDialog(d, path);
        });
        test::button_with_text(view, u"Export Report"_s)->click();
        QTRY_VERIFY(box->seen);
        QCOMPARE(title, u"Export Campaign Report"_s);
        QVERIFY2(proposal.startsWith(u"Winter_appeal_report_"_s), qPrintable(proposal));
        QCOMPARE(box->title, u"Export Complete"_s);
        QCOMPARE(box->text, u"Campaign report exported successfully to:\n\n"_s + path);
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("Winter appeal"));
    }

    void unwritablePathLeavesNoFile() {
        Fixture f(2);
        CampaignDetailView view(*f.s, f.campaign);
        QTemporaryDir dir;
        // The folder is never created, so the file can't be opened for writing.
        const QString path = dir.filePath(u"missing-folder/r.csv"_s);
        LogCapture log;
        auto box = answerNextBox();
        QVERIFY(!view._export_to(path));
        QCOMPARE(box->title, u"Export Error"_s);
        QVERIFY(box->text.startsWith(u"Failed to export campaign report:\n\n"_s));
        // More text than the fixed opening means that a reason follows it.
        QVERIFY(box->text.size() > int(qstrlen("Failed to export campaign report:\n\n")));
        QVERIFY(log.contains(u"Export error: "_s));
        QVERIFY(!QFile::exists(path));
    }

    void clicksAndBack() {
        Fixture f(3);
        CampaignDetailView view(*f.s, f.campaign);
        // The click below needs real cell positions, so the view gets a size and has to be on
        // screen first.
        view.resize(1000, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy selected(&view, &CampaignDetailView::subscriber_selected);
        QSignalSpy back(&view, &CampaignDetailView::back_clicked);
        QTableWidget* t = view.recipient_table();
        // The last column may lie outside the visible part, where a click would miss it.
        t->scrollToItem(t->item(1, 4));
        // Mouse events go to the viewport, not the table, and visualItemRect() gives its rectangle
        // in viewport coordinates.
        QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(1, 4)).center());
        QCOMPARE(selected.count(), 1);
        // The click is on the error column, yet the signal carries the subscriber of the row.
        // Newest first, three readers are listed 2, 1, 0, so row 1 is reader 1.
        QCOMPARE(selected.at(0).at(0).toLongLong(), f.subscribers[1]);
        test::button_with_text(view, u"< Back"_s)->click();
        QCOMPARE(back.count(), 1);
    }

    void screen_data() { add_theme_rows(); }
    void screen() {
        QFETCH(ScreenLook, look);
        // Declared before the view, so the theme is in place when the view is built and is taken
        // down only after the view is gone.
        const ScreenTheme theme(look);
        // The name holds tags and an ampersand, which the title must show as written. The 120
        // recipients fill more than two pages, so the paging buttons are in use on the screen.
        Fixture f(120, u"Spring <b>Appeal</b> & Gala"_s, u"sent"_s);
        SimulationConfig config;
        config.event_delay_ms = 0;
        EventSimulator(*f.s, config, 20261215).simulate_campaign_events(f.campaign);
        f.s->commit();
        CampaignDetailView view(*f.s, f.campaign);
        QCOMPARE(view.title_text(), u"Campaign: Spring <b>Appeal</b> & Gala"_s);
        // The only opens here are simulated ones, so a count above zero means they are included
        // and that the simulation produced some.
        QVERIFY(cardValue(view, "Opens") != u"0"_s);
        view.resize(1200, 760);
        // The theme's suffix gives each look its own name. The problems found are joined into the
        // failure message, one to a line.
        const QStringList problems = show_check_and_save(&view, u"campaign_detail_view"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

QTEST_MAIN(TestCampaignDetailView)
#include "test_campaign_detail_view.moc"
