/*
 * Checks the files and strings ReportExporter writes, mostly byte for byte, so that line endings,
 * quoting, row order and rounding are all pinned down. Fixture supplies a campaign with known
 * figures, a frozen clock for the "Generated" line and a temporary folder that is deleted with it.
 * CSV reports end their lines with CRLF, while the text written for the PDF format uses LF. Any
 * change to a label, a column or the fixture's data has to be carried into the expected text here.
 */
#include "analytics/report_exporter.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The fraction is one microsecond short of 08:30:01, yet the reports print 08:30:00: seconds are
// cut off, not rounded.
const DateTime NOW = DateTime::fromParts(2026, 4, 2, 8, 30, 0, 999999);

// A file that cannot be opened gives "<missing>", which a comparison with an empty file would not
// hide.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A sent campaign with hand-worked figures: deliveries delivered x2, opened, bounced (processed 4, delivered 3,
// bounces 1); opens by a twice and c (3 opens, 2 unique), one click by c.
struct Fixture {
    FakeClock clock{NOW};
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    QTemporaryDir out;
    qint64 campaign = 0;

    Fixture() {
        // The comma in the name forces CSV quoting, and the fraction in the send time must not
        // appear in the reports.
        campaign =
            addCampaign(*s, u"Spring Appeal, Part 2"_s, u"sent"_s, DateTime::fromParts(2026, 4, 1, 9, 0, 0, 123456));
        const QStringList people = {u"a@x.org"_s, u"b@x.org"_s, u"c@x.org"_s, u"d@x.org"_s};
        const QStringList statuses = {u"delivered"_s, u"delivered"_s, u"opened"_s, u"bounced"_s};
        // Times run from four hours before NOW for a to one hour before for d, so a newest-first
        // list comes out as d, c, b, a.
        for (int i = 0; i < people.size(); ++i)
            addDelivery(*s, campaign, addSubscriber(*s, people[i]), statuses[i], std::nullopt,
                        NOW.addSecs(-3600 * (4 - i)));
        // A missing name and an error text with quotes and a comma are the awkward cases for
        // recipientList.
        s->exec("UPDATE subscribers SET name = NULL WHERE email = 'b@x.org'");
        s->exec("UPDATE delivery_logs SET error_message = '550 \"no such user\", sorry' WHERE status = 'bounced'");
        const DateTime t = DateTime::fromParts(2026, 4, 1, 10, 0, 0);
        addEvent(*s, campaign, u"open"_s, t, u"a@x.org"_s, u"e1"_s);
        addEvent(*s, campaign, u"open"_s, t.addSecs(60), u"a@x.org"_s, u"e2"_s);
        // The exporter counts simulated events too; without this one there would be 2 opens and 1
        // unique.
        addEvent(*s, campaign, u"open"_s, t, u"c@x.org"_s, u"sim_e3"_s);
        addEvent(*s, campaign, u"click"_s, t, u"c@x.org"_s, u"e4"_s);
        s->commit();
    }
    QString path(const QString& name) const { return out.filePath(name); }
};

} // namespace

class TestReportExporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setup_logging(u"WARNING"_s); }

    void campaignSummaryCsv() {
        Fixture f;
        ReportExporter exporter(*f.s);
        const QString path = f.path(u"report.csv"_s);
        QFile stale(path);
        // The old content is longer than the report, so leftover bytes would show if the file were
        // not truncated.
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(5000, 'x')); // overwritten, not appended to
        stale.close();
        QCOMPARE(exporter.export_campaign_summary(f.campaign, path), path);
        // There are no delivered events, so Delivered is the two "delivered" rows plus the
        // "opened" one. Rates: delivery 3/4, opens 2 unique of 3 delivered = 66.67, clicks 1/3 =
        // 33.33, bounces 1/4.
        QCOMPARE(readAll(path), QByteArray("Campaign Report\r\n"
                                           "Generated,2026-04-02 08:30:00\r\n"
                                           "Campaign Name,\"Spring Appeal, Part 2\"\r\n"
                                           "Campaign ID,1\r\n"
                                           "Status,sent\r\n"
                                           "Sent At,2026-04-01 09:00:00\r\n"
                                           "\r\n"
                                           "Delivery Metrics\r\n"
                                           "Metric,Value\r\n"
                                           "Processed,4\r\nDelivered,3\r\nBounces,1\r\nDropped,0\r\nDeferred,0\r\n"
                                           "\r\n"
                                           "Engagement Metrics\r\n"
                                           "Metric,Value\r\n"
                                           "Opens,3\r\nUnique Opens,2\r\nClicks,1\r\nUnique Clicks,1\r\n"
                                           "Spam Reports,0\r\nUnsubscribes,0\r\n"
                                           "\r\n"
                                           "Rate Metrics\r\n"
                                           "Metric,Value\r\n"
                                           "Delivery Rate,75.00%\r\nOpen Rate,66.67%\r\nClick Rate,33.33%\r\n"
                                           "Bounce Rate,25.00%\r\nSpam Rate,0.00%\r\nUnsubscribe Rate,0.00%\r\n"));
    }

    void draftWithoutDeliveries() {
        Fixture f;
        const qint64 draft = addCampaign(*f.s, u"Quiet \"draft\""_s, u"draft"_s);
        f.s->commit();
        ReportExporter exporter(*f.s);
        const QString path = f.path(u"draft.csv"_s);
        exporter.export_campaign_summary(draft, path);
        // Splitting on the line feed leaves the carriage return at the end of each row, hence the
        // "\r" in the comparisons below.
        const QList<QByteArray> rows = readAll(path).split('\n');
        // Quotes inside a field are doubled and the field is wrapped in quotes.
        QCOMPARE(rows[2], QByteArray("Campaign Name,\"Quiet \"\"draft\"\"\"\r"));
        // A campaign that was not sent has no "Sent At" row, so the blank line moves up to
        // directly after "Status".
        QCOMPARE(rows[5], QByteArray("\r")); // no Sent At row
        QVERIFY(readAll(path).endsWith("Unsubscribe Rate,0.00%\r\n"));
        // With nothing delivered, each rate row still prints a number: 0.00%.
        for (const QByteArray& row : rows)
            if (row.contains("Rate,"))
                QVERIFY2(row.endsWith(",0.00%\r"), row.constData());
        // The string form is a shorter report of its own, with the same quoting and line endings
        // as the file.
        QCOMPARE(exporter.export_to_string(draft),
                 u"Campaign Report\r\nCampaign,\"Quiet \"\"draft\"\"\"\r\nDelivered,0\r\nOpen Rate,0.00%\r\n"
                 u"Click Rate,0.00%\r\n"_s);
    }

    // The PDF format writes plain text. Only the last extension is replaced, so "q1.final.pdf"
    // becomes "q1.final.txt", and a name without an extension gets ".txt" added.
    void textFormForPdf_data() {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("written");
        QTest::newRow("pdf extension") << u"report.pdf"_s << u"report.txt"_s;
        QTest::newRow("no extension") << u"report"_s << u"report.txt"_s;
        QTest::newRow("last extension only") << u"q1.final.pdf"_s << u"q1.final.txt"_s;
    }
    void textFormForPdf() {
        QFETCH(QString, asked);
        QFETCH(QString, written);
        Fixture f;
        ReportExporter exporter(*f.s);
        // The returned path is the one really written and differs from the one asked for, so
        // callers have to use the result and not their own argument.
        QCOMPARE(exporter.export_campaign_summary(f.campaign, f.path(asked), ReportExporter::ExportFormat::PDF), f.path(written));
        QVERIFY(!QFile::exists(f.path(asked)) || asked == written);
        // This form needs no CSV quoting, so the comma in the name stands bare. Opens and clicks
        // show the total count beside a rate based on unique ones: 3 opens, but 2 of 3 delivered =
        // 66.67%.
        QCOMPARE(readAll(f.path(written)), QByteArray("Campaign Report: Spring Appeal, Part 2\n"
                                                      "Generated: 2026-04-02 08:30:00\n"
                                                      "==================================================\n"
                                                      "\n"
                                                      "Status: sent\n"
                                                      "Sent At: 2026-04-01 09:00:00\n"
                                                      "\n"
                                                      "Delivery Metrics:\n"
                                                      "  Processed: 4\n"
                                                      "  Delivered: 3\n"
                                                      "  Bounces: 1\n"
                                                      "\n"
                                                      "Engagement Metrics:\n"
                                                      "  Opens: 3 (66.67%)\n"
                                                      "  Clicks: 1 (33.33%)\n"
                                                      "  Bounce Rate: 25.00%\n"));
    }

    void recipientList() {
        Fixture f;
        ReportExporter exporter(*f.s);
        const QString path = f.path(u"recipients.csv"_s);
        QCOMPARE(exporter.export_recipient_list(f.campaign, path), path);
        // Newest first. The missing name and the missing errors are empty fields, and the server's
        // error text is quoted with its inner quotes doubled.
        QCOMPARE(readAll(path),
                 QByteArray("Email,Name,Status,Timestamp,Error\r\n"
                            "d@x.org,d,bounced,2026-04-02 07:30:00,\"550 \"\"no such user\"\", sorry\"\r\n"
                            "c@x.org,c,opened,2026-04-02 06:30:00,\r\n"
                            "b@x.org,,delivered,2026-04-02 05:30:00,\r\n"
                            "a@x.org,a,delivered,2026-04-02 04:30:00,\r\n"));
        // With false, only address and name are written. The same path is used again, so the
        // longer first list must be gone entirely.
        exporter.export_recipient_list(f.campaign, path, false);
        QCOMPARE(readAll(path), QByteArray("Email,Name\r\nd@x.org,d\r\nc@x.org,c\r\nb@x.org,\r\na@x.org,a\r\n"));
    }

    void dashboardWithoutCampaigns() {
        FakeClock clock(NOW);
        TempDatabase db;
        auto s = db.session();
        addSubscriber(*s, u"solo@x.org"_s);
        s->commit();
        QTemporaryDir out;
        ReportExporter exporter(*s);
        const QString path = out.filePath(u"dash.csv"_s);
        // The hours given here do not appear: the range is printed as dates only.
        exporter.export_dashboard_summary(path, DateTime::fromParts(2026, 1, 1, 5),
                                          DateTime::fromParts(2026, 3, 31, 23));
        // With no campaigns the table still gets its heading row, so the file keeps its layout.
        QCOMPARE(readAll(path), QByteArray("Dashboard Summary Report\r\n"
                                           "Generated,2026-04-02 08:30:00\r\n"
                                           "Date Range Start,2026-01-01\r\n"
                                           "Date Range End,2026-03-31\r\n"
                                           "\r\n"
                                           "Summary Statistics\r\n"
                                           "Metric,Value\r\n"
                                           "Total Subscribers,1\r\n"
                                           "Total Campaigns,0\r\n"
                                           "\r\n"
                                           "Campaigns\r\n"
                                           "Name,Status,Sent At,Delivered,Open Rate,Click Rate\r\n"));
    }

    // The table stops at 100 of the 120 campaigns. Sent ones come first, so 110 sent fill it
    // alone, while 90 leave room for 10 unsent.
    void dashboardListsNewestHundred_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("listedUnsent");
        QTest::newRow("110 of 120 sent") << 110 << 0;
        QTest::newRow("90 of 120 sent") << 90 << 10;
    }
    void dashboardListsNewestHundred() {
        QFETCH(int, sent);
        QFETCH(int, listedUnsent);
        Fixture f;
        // Inserted in shuffled send order so only the sort can put them right.
        for (int i = 0; i < 119; ++i) {
            // 37 and 119 share no factor, so k takes each value from 0 to 118 exactly once, in
            // mixed order.
            const int k = (i * 37) % 119;
            // The fixture's own campaign is already sent, so the loop adds sent - 1 more. Campaign
            // k is sent k days after 2025-01-01, which makes a higher k newer; the rest are drafts
            // without a date.
            addCampaign(*f.s, u"C%1"_s.arg(k, 3, 10, QLatin1Char('0')), k < sent - 1 ? u"sent"_s : u"draft"_s,
                        k < sent - 1 ? OptDateTime(DateTime::fromParts(2025, 1, 1).addDays(k)) : std::nullopt);
        }
        f.s->commit();
        ReportExporter exporter(*f.s);
        const QString path = f.path(u"dash.csv"_s);
        exporter.export_dashboard_summary(path);
        QList<QByteArray> rows = readAll(path).split('\n');
        rows.removeLast(); // after the final line ending
        const qsizetype header = rows.indexOf(QByteArray("Name,Status,Sent At,Delivered,Open Rate,Click Rate\r"));
        // indexOf gives -1 when the heading is missing; without this check mid() below would start
        // at the top of the file.
        QVERIFY(header > 0);
        const QList<QByteArray> listed = rows.mid(header + 1);
        QCOMPARE(listed.size(), 100);
        // The fixture's own campaign (sent 2026-04-01) is the newest of all.
        QCOMPARE(listed[0], QByteArray("\"Spring Appeal, Part 2\",sent,2026-04-01,3,66.67%,33.33%\r"));
        // The highest sent k is sent - 2. For 110 sent that is C108, sent on 2025-04-19; for 90 it
        // is C088, sent on 2025-03-30.
        QCOMPARE(
            listed[1],
            QByteArray("C%1,sent,%2,0,0.00%,0.00%\r")
                .replace("%1", QByteArray::number(sent - 2).rightJustified(3, '0'))
                .replace("%2", DateTime::fromParts(2025, 1, 1).addDays(sent - 2).toDbString().left(10).toLatin1()));
        int unsent = 0;
        // An unsent campaign shows "-" in place of a date.
        for (const QByteArray& row : listed)
            unsent += row.contains(",draft,-,") ? 1 : 0;
        QCOMPARE(unsent, listedUnsent);
        // Drafts come after the sent campaigns, so the last listed row must be one of them.
        if (listedUnsent)
            QVERIFY(listed.last().contains(",draft,-,0,0.00%,0.00%"));
    }

    // "{rate:.2f}": the exact value rounds, a tie to the even digit.
    void ratesRoundAsTheFormatDoes_data() {
        // 1/800, 1/32 and 3/32 give 0.125, 3.125 and 9.375 percent. All three are exact in binary,
        // so they are true ties: 0.125 goes down to 0.12, while 9.375 goes up to 9.38, as 8 is the
        // even digit.
        QTest::addColumn<int>("delivered");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("openRate");
        QTest::newRow("0.125 down to even") << 800 << 1 << u"0.12%"_s;
        QTest::newRow("3.125 down to even") << 32 << 1 << u"3.12%"_s;
        QTest::newRow("9.375 up to even") << 32 << 3 << u"9.38%"_s;
        QTest::newRow("two thirds") << 3 << 2 << u"66.67%"_s;
    }
    void ratesRoundAsTheFormatDoes() {
        QFETCH(int, delivered);
        QFETCH(int, opened);
        QFETCH(QString, openRate);
        FakeClock clock(NOW);
        TempDatabase db;
        auto s = db.session();
        const qint64 campaign = addCampaign(*s, u"Rates"_s, u"sent"_s, NOW);
        // Each recipient has an address of its own because the open rate counts unique openers.
        // The first few, as many as "opened" says, get one open each.
        for (int i = 0; i < delivered; ++i) {
            const QString email = u"r%1@x.org"_s.arg(i);
            addDelivery(*s, campaign, addSubscriber(*s, email), u"delivered"_s, std::nullopt, NOW);
            if (i < opened)
                addEvent(*s, campaign, u"open"_s, NOW, email, u"o%1"_s.arg(i));
        }
        s->commit();
        const QString text = ReportExporter(*s).export_to_string(campaign);
        // The line breaks on both sides make this match the whole row, so extra digits would fail.
        QVERIFY2(text.contains(u"\r\nOpen Rate,"_s + openRate + u"\r\n"_s), qPrintable(text));
    }

    void failuresLeaveNoFile() {
        Fixture f;
        ReportExporter exporter(*f.s);
        const QString missing = f.path(u"gone.csv"_s);
        // The fixture holds a single campaign, so 999 does not exist. All three exports must
        // refuse it, and the two that write must do so without leaving a file behind.
        try {
            exporter.export_campaign_summary(999, missing);
            QFAIL("missing campaign accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), u"Campaign 999 not found"_s);
        }
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, exporter.export_recipient_list(999, missing));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, exporter.export_to_string(999));
        QVERIFY(!QFile::exists(missing));

        // Missing folders are not created for the caller; the write fails instead, with an error
        // type different from that for an unknown campaign.
        const QString noFolder = f.path(u"no/such/folder/report.csv"_s);
        QVERIFY_THROWS_EXCEPTION(ReportWriteError, exporter.export_campaign_summary(f.campaign, noFolder));
        QVERIFY_THROWS_EXCEPTION(ReportWriteError, exporter.export_dashboard_summary(noFolder));
        QVERIFY(!QFile::exists(noFolder));
        // A folder in the way: the error names the path, and the folder is left alone with nothing beside it.
        QVERIFY(QDir(f.out.path()).mkdir(u"taken.csv"_s));
        try {
            exporter.export_recipient_list(f.campaign, f.path(u"taken.csv"_s));
            QFAIL("write into a folder reported as success");
        } catch (const ReportWriteError& e) {
            QVERIFY(e.message().contains(f.path(u"taken.csv"_s)));
        }
        QCOMPARE(QDir(f.out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{u"taken.csv"_s});
    }
};

QTEST_GUILESS_MAIN(TestReportExporter)
#include "test_report_exporter.moc"
