/*
 * Runs simulated campaign events against a temporary database and checks what they leave behind:
 * the returned counts, the stored events and the status of the delivery rows. Fixture makes one
 * campaign of sent rows, rates() builds the configuration, and a fixed seed makes the draws
 * repeatable. A run draws events for the rows still marked sent and hands them to the event sync,
 * which stores them and moves the rows. Rates of 0 and 1 give exact counts; rates in between need
 * bounds or a comparison of two results. The last test covers the reset, where the rows are put
 * back before their events are deleted.
 */
#include "analytics/event_aggregator.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_event_repository.h"
#include "services/sendgrid/event_simulator.h"
#include "services/sendgrid/event_sync.h"
#include "services/sendgrid/operation_cancelled.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;

namespace {

// A fixed send time, for tests where the distance to the present does not matter; the timing test
// counts back from now instead.
const DateTime T0 = DateTime::fromParts(2025, 6, 1, 8, 0, 0);

// Five doubles in a row: the compiler accepts them in any order, so keep to delivery, open, click,
// bounce, spam. Fields not set here keep their defaults.
SimulationConfig rates(double delivery, double open, double click, double bounce, double spam) {
    SimulationConfig c;
    c.delivery_rate = delivery;
    c.open_rate = open;
    c.click_rate = click;
    c.bounce_rate = bounce;
    c.spam_report_rate = spam;
    c.event_delay_ms = 0;
    return c;
}

// db has to stay above s: the session is made from it, and members are destroyed in reverse order,
// so the session goes before its database.
struct Fixture {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 campaign = 0;
    std::vector<qint64> rows;

    // Several tests compare with a literal 20, so a new default here means changing them too.
    explicit Fixture(int sent = 20) {
        campaign = addCampaign(*s, QStringLiteral("Summer"));
        // Each row has its own subscriber and message id (r0 with msg-0, up to r19 with msg-19),
        // so events can be told apart by row.
        for (int i = 0; i < sent; ++i)
            rows.push_back(addDelivery(*s, campaign, addSubscriber(*s, QStringLiteral("r%1@example.org").arg(i)),
                                       QStringLiteral("sent"), QStringLiteral("msg-%1").arg(i), T0));
        // Ends the set-up's transaction, so that a rollback in the code under test could not take
        // these rows with it.
        s->commit();
    }
    qint64 count(const std::string& sql) { return s->scalarInt(sql.c_str()).value_or(0); }
    // The status becomes part of the SQL text, so pass a plain word without quotes. The count
    // covers the whole table, which is right here because a Fixture has one campaign.
    qint64 rowsIn(const char* status) {
        return count("SELECT count(*) FROM delivery_logs WHERE status = '" + std::string(status) + "'");
    }
};

} // namespace

class TestEventSimulator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("WARNING")); }

    void noSentRowsGiveAnEmptyResult() {
        Fixture f(0);
        // With delivery, open and click at 1, a row taken by mistake would surely show up as
        // events.
        EventSimulator sim(*f.s, rates(1, 1, 1, 0, 0), 1);
        int calls = 0;
        sim.set_progress_callback([&](int, int) { ++calls; });
        const SimulationResult r = sim.simulate_campaign_events(f.campaign);
        QCOMPARE(r.total_emails, 0);
        // An empty campaign has no sync result at all, unlike a run that takes rows but draws no
        // events: that one has a result with created at 0.
        QVERIFY(!r.sync_result.has_value());
        QCOMPARE(calls, 0);
    }

    void ratesAtTheirEnds_data() {
        QTest::addColumn<double>("delivery");
        QTest::addColumn<double>("open");
        QTest::addColumn<double>("click");
        QTest::addColumn<double>("bounce");
        // Events over all 20 rows: a bounce is the one event of its row (20), delivery, open and
        // click make three per row (60).
        QTest::addColumn<int>("events");
        QTest::addColumn<QString>("rowStatus");
        // The other rates are at 1 too, so this row shows that a bounce rules out delivery and
        // whatever would follow it.
        QTest::newRow("every row bounces") << 1.0 << 1.0 << 1.0 << 1.0 << 20 << QStringLiteral("bounced");
        QTest::newRow("delivered, opened, clicked") << 1.0 << 1.0 << 1.0 << 0.0 << 60 << QStringLiteral("clicked");
        // A row without events stays sent, yet it still counts in total_emails and in the progress
        // reports.
        QTest::newRow("nothing delivered") << 0.0 << 0.0 << 0.0 << 0.0 << 0 << QStringLiteral("sent");
    }
    void ratesAtTheirEnds() {
        QFETCH(double, delivery);
        QFETCH(double, open);
        QFETCH(double, click);
        QFETCH(double, bounce);
        QFETCH(int, events);
        QFETCH(QString, rowStatus);
        Fixture f;
        EventSimulator sim(*f.s, rates(delivery, open, click, bounce, 0.0), 42);
        QList<int> progress;
        sim.set_progress_callback([&](int current, int total) {
            // A failed check in here returns from the lambda, not from the test; the failure is
            // recorded and the run goes on.
            QCOMPARE(total, 20);
            progress << current;
        });
        const SimulationResult r = sim.simulate_campaign_events(f.campaign);
        QCOMPARE(r.total_emails, 20);
        QCOMPARE(r.events_created, events);
        // One report per row, and the last one reaches the total.
        QCOMPARE(progress.size(), 20);
        QCOMPARE(progress.last(), 20);
        // Checked before the result is read through the optional below; on failure QVERIFY leaves
        // the test.
        QVERIFY(r.sync_result.has_value());
        QCOMPARE(r.sync_result->created, events);
        QCOMPARE(f.rowsIn(rowStatus.toLatin1().constData()), 20);
        QCOMPARE(r.bounced, bounce > 0 ? 20 : 0);
        // substr compares the underscore as it is, where LIKE would let it stand for any
        // character.
        QCOMPARE(f.count("SELECT count(*) FROM email_events WHERE substr(sg_event_id, 1, 4) <> 'sim_'"), 0);
    }

    // Events lie between the send and now, delivered before open before click: a send of a few minutes ago
    // has its opens now at the latest, not hours ahead (where reports up to now would not count them).
    void engagementFollowsDeliveryInTime_data() {
        QTest::addColumn<qint64>("sentSecondsAgo");
        QTest::addColumn<bool>("delaysFit"); // the drawn delays fit before now
        // Thirty days are 2592000 seconds; the longest delays checked below, 28800 to the open and
        // 300 to the click, fit in easily. At 180 seconds even the shortest open delay of 300 does
        // not.
        QTest::newRow("sent long ago") << qint64(30 * 86400) << true;
        QTest::newRow("sent a few minutes ago") << qint64(180) << false;
        QTest::newRow("sent just now") << qint64(0) << false;
    }
    void engagementFollowsDeliveryInTime() {
        QFETCH(qint64, sentSecondsAgo);
        QFETCH(bool, delaysFit);
        TempDatabase db;
        auto s = db.session();
        const qint64 campaign = addCampaign(*s, QStringLiteral("Evening"));
        // Counted back from the real clock, since the events are limited by the present moment and
        // not by a date a test could fix.
        const DateTime sentAt = DateTime::now().addSecs(-sentSecondsAgo);
        for (int i = 0; i < 10; ++i)
            addDelivery(*s, campaign, addSubscriber(*s, QStringLiteral("r%1@example.org").arg(i)),
                        QStringLiteral("sent"), QStringLiteral("msg-%1").arg(i), sentAt);
        s->commit();
        EventSimulator sim(*s, rates(1, 1, 1, 0, 0), 7);
        sim.simulate_campaign_events(campaign);
        // Taken after the run, so it is an upper bound for the times the run could have used as
        // its present.
        const DateTime now = DateTime::now();
        // One result row per message, with its three times side by side. The inner joins drop a
        // message that lacks one of the events, which the count after the loop then shows.
        auto q = s->query("SELECT d.event_timestamp, o.event_timestamp, c.event_timestamp FROM email_events d "
                          "JOIN email_events o ON o.sg_message_id = d.sg_message_id AND o.event_type = 'open' "
                          "JOIN email_events c ON c.sg_message_id = d.sg_message_id AND c.event_type = 'click' "
                          "WHERE d.event_type = 'delivered'");
        int n = 0;
        while (q.next()) {
            const DateTime delivered = *q.toDateTime(0), opened = *q.toDateTime(1), clicked = *q.toDateTime(2);
            // Compared in whole seconds: a send at 12.7 and a delivery at 12.0 both divide down to
            // 12 and pass.
            QVERIFY2(sentAt.microsSinceEpoch() / 1000000 <= delivered.microsSinceEpoch() / 1000000,
                     qPrintable(delivered.toDbString()));
            QVERIFY(delivered <= opened && opened <= clicked);
            QVERIFY2(clicked <= now, qPrintable(clicked.toDbString() + QStringLiteral(" > ") + now.toDbString()));
            // The exact ranges, 5 to 480 minutes to the open and 10 to 300 seconds to the click,
            // hold only where nothing had to be cut off at now; otherwise just the order is
            // checked.
            if (delaysFit) {
                QVERIFY(delivered.secsTo(opened) >= 5 * 60 && delivered.secsTo(opened) <= 480 * 60);
                QVERIFY(opened.secsTo(clicked) >= 10 && opened.secsTo(clicked) <= 300);
            }
            ++n;
        }
        // Without this count an empty result would pass, as the loop would check nothing.
        QCOMPARE(n, 10);
        // What the cards read up to now counts every simulated open.
        EventAggregator aggregator(*s);
        QCOMPARE(aggregator.get_open_count(campaign, true, std::nullopt, now), qint64(10));
        QVERIFY(aggregator.get_campaign_metrics(campaign, std::nullopt, now).open_rate() > 0.0);
    }

    void aSeedRepeatsTheDraws() {
        // Each call builds a new database, because a second run on the same one would find fewer
        // rows still sent and draw differently.
        auto run = [] {
            Fixture f(200);
            EventSimulator sim(*f.s, rates(0.9, 0.4, 0.3, 0.05, 0.01), 2024);
            const SimulationResult r = sim.simulate_campaign_events(f.campaign);
            // The checks below use these positions: 0 delivered, 1 opened, 3 bounced.
            return QList<int>{r.delivered, r.opened, r.clicked, r.bounced, r.failed, r.events_created};
        };
        const QList<int> first = run();
        // The bounds are wide on purpose: a bounce rate of 0.05 over 200 rows means about 10
        // bounces, and up to 29 pass.
        QCOMPARE(run(), first);
        // Believable shares: most delivered, some opened, a few bounced.
        QVERIFY(first[0] > 150 && first[1] > 40 && first[1] < first[0] && first[3] < 30);
    }

    // A run hands its events on at once: each is stored once under its "sim_" id, each row ends where the
    // events taken one by one move it (some rows without a message id of their own), and the per-run summary
    // still equals a grouped count of the rows.
    void aRunEndsAsItsEventsTakenOneByOne() {
        // Takes the message id from every seventh row. Both databases are filled the same way, so
        // the same rows lose it in each.
        auto setUp = [](Fixture& f) {
            f.s->exec("UPDATE delivery_logs SET sendgrid_message_id = NULL WHERE id % 7 = 0");
            f.s->commit();
        };
        const SimulationConfig config = rates(0.9, 0.5, 0.4, 0.05, 0.02);
        Fixture batched(300);
        setUp(batched);
        const SimulationResult r = EventSimulator(*batched.s, config, 99).simulate_campaign_events(batched.campaign);
        Fixture single(300);
        setUp(single);
        {
            // The same configuration and seed as the batched run, so this simulator draws the same
            // events, ids included.
            EventSimulator draws(*single.s, config, 99);
            EventSyncService sync(*single.s);
            // Draws are used up row after row, so the rows have to come in the order in which the
            // run takes them; another order would give the events to other rows.
            const auto rows =
                DeliveryLogRepository(*single.s).get_campaign_logs_by_status(single.campaign, DeliveryStatus::SENT);
            // All records are drawn before the first is processed, so no row changes its status
            // while events are still being drawn.
            std::vector<RecordDict> records;
            for (const DeliveryLog& row : rows)
                for (RecordDict& record : draws._simulate_delivery_events(row, config))
                    records.push_back(std::move(record));
            for (const RecordDict& record : records)
                sync.process_event(record, single.campaign);
        }
        // More than one event per row on average, so that the comparison below has follow-up
        // events to compare.
        QVERIFY(r.events_created > 300);
        QCOMPARE(r.sync_result->created, r.events_created);
        QVERIFY(r.sync_result->errors.isEmpty());
        // Turns each result row into one line of text. The lists are compared by position, so each
        // query needs an ORDER BY.
        auto column = [](Fixture& f, const char* sql) {
            QStringList out;
            auto q = f.s->query(sql);
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.columnCount(); ++i)
                    cells << q.toText(i);
                out << cells.join(u' ');
            }
            return out;
        };
        const char* statuses = "SELECT id, status, coalesce(error_message, '') FROM delivery_logs ORDER BY id";
        // Ordering by the table's own id also compares the order in which the events were stored.
        const char* events = "SELECT sg_event_id, event_type, coalesce(sg_message_id, ''), coalesce(subscriber_id, "
                             "'') FROM email_events ORDER BY id";
        QCOMPARE(column(batched, statuses), column(single, statuses));
        QCOMPARE(column(batched, events), column(single, events));
        // Counting distinct ids shows both that none is missing and that none was used twice.
        QCOMPARE(batched.count("SELECT count(DISTINCT sg_event_id) FROM email_events WHERE substr(sg_event_id, 1, 4) "
                               "= 'sim_'"),
                 qint64(r.events_created));
        const char* summary = "SELECT campaign_id, run_started_at, status, n FROM delivery_run_counts ORDER BY 1, 2, 3";
        // A row without a run start is grouped under its creation time. A summary entry left
        // behind with a count of 0 would fail the comparison, as grouping yields no such line.
        const char* grouped = "SELECT campaign_id, coalesce(run_started_at, created_at), status, count(*) FROM "
                              "delivery_logs GROUP BY 1, 2, 3 ORDER BY 1, 2, 3";
        QCOMPARE(column(batched, summary), column(batched, grouped));
        // Makes sure that both outcomes occurred, or the comparisons above would say nothing about
        // them.
        QVERIFY(batched.rowsIn("clicked") > 0 && batched.rowsIn("bounced") > 0);
    }

    void aSecondRunDrawsOnlyForRowsStillSent() {
        Fixture f;
        // Rows that are not delivered get no event and stay sent: if the first run delivers 11 of
        // 20, the second has 9 to take.
        EventSimulator sim(*f.s, rates(0.5, 0, 0, 0, 0), 3);
        const SimulationResult first = sim.simulate_campaign_events(f.campaign);
        const SimulationResult second = sim.simulate_campaign_events(f.campaign);
        QCOMPARE(second.total_emails, 20 - first.delivered);
    }

    void aStopRequestEndsTheRun() {
        Fixture f;
        EventSimulator sim(*f.s, rates(1, 1, 1, 0, 0), 5);
        int seen = 0;
        sim.set_progress_callback([&](int current, int) { seen = current; });
        // Reads what the progress callback wrote, so the stop is asked for once the third row is
        // reported; seen staying at 3 shows that no fourth row followed.
        sim.set_stop_check([&] { return seen >= 3; });
        QVERIFY_THROWS_EXCEPTION(OperationCancelled, sim.simulate_campaign_events(f.campaign));
        QCOMPARE(seen, 3);
        QCOMPARE(f.count("SELECT count(*) FROM email_events"), 0); // nothing was handed on
    }

    // The reset undoes only what simulated events did: provider events, rows they moved, rows that failed to
    // send and unsubscribed rows stay.
    void resetUndoesOnlyTheSimulation() {
        TempDatabase db;
        auto s = db.session();
        const qint64 c = addCampaign(*s, QStringLiteral("C"));
        auto row = [&](const char* email, const char* status, std::optional<QString> msg) {
            return addDelivery(*s, c, addSubscriber(*s, QString::fromLatin1(email)), QString::fromLatin1(status),
                               std::move(msg), T0);
        };
        // The names say what should count as the origin of each status: the first three rows owe
        // theirs to simulated events, the last three do not.
        const qint64 simDelivered = row("a@x.org", "opened", QStringLiteral("m-a"));
        const qint64 simSpam = row("b@x.org", "failed", QStringLiteral("m-b"));
        const qint64 simNoId = row("c@x.org", "bounced", std::nullopt);
        // The same status as simSpam but with no event of its own, so the status alone cannot
        // decide which rows are reset.
        const qint64 sendFailed = row("d@x.org", "failed", std::nullopt);
        const qint64 unsubscribed = row("e@x.org", "unsubscribed", QStringLiteral("m-e"));
        const qint64 realDelivered = row("f@x.org", "delivered", QStringLiteral("m-f"));
        addEvent(*s, c, QStringLiteral("delivered"), T0, QStringLiteral("a@x.org"), QStringLiteral("sim_a1"),
                 QStringLiteral("m-a"));
        addEvent(*s, c, QStringLiteral("open"), T0, QStringLiteral("a@x.org"), QStringLiteral("sim_a2"),
                 QStringLiteral("m-a"));
        addEvent(*s, c, QStringLiteral("spamreport"), T0, QStringLiteral("b@x.org"), QStringLiteral("sim_b1"),
                 QStringLiteral("m-b"));
        // A row without a message id is named by its own id in the event, "sim_" and the number;
        // this is the link from the event back to the row.
        addEvent(*s, c, QStringLiteral("bounce"), T0, QStringLiteral("c@x.org"), QStringLiteral("sim_c1"),
                 QStringLiteral("sim_%1").arg(simNoId));
        addEvent(*s, c, QStringLiteral("unsubscribe"), T0, QStringLiteral("e@x.org"), QStringLiteral("poll_e1"),
                 QStringLiteral("m-e"));
        addEvent(*s, c, QStringLiteral("delivered"), T0, QStringLiteral("f@x.org"), QStringLiteral("poll_f1"),
                 QStringLiteral("m-f"));
        // "simX" is not a simulated id: a LIKE 'sim_%' filter would take it.
        addEvent(*s, c, QStringLiteral("open"), T0, QStringLiteral("f@x.org"), QStringLiteral("simX"),
                 QStringLiteral("m-f"));

        // The order matters: once the simulated events are deleted, nothing stored would tell that
        // the row without a message id was bounced by the simulation. Three rows go back, while
        // four events go, since the first row had two.
        QCOMPARE(DeliveryLogRepository(*s).reset_simulated_to_sent(c), 3);
        QCOMPARE(EmailEventRepository(*s).delete_simulated_events(c), 4);
        QCOMPARE(deliveryStatus(*s, simDelivered), QStringLiteral("sent"));
        QCOMPARE(deliveryStatus(*s, simSpam), QStringLiteral("sent"));
        QCOMPARE(deliveryStatus(*s, simNoId), QStringLiteral("sent"));
        QCOMPARE(deliveryStatus(*s, sendFailed), QStringLiteral("failed"));
        QCOMPARE(deliveryStatus(*s, unsubscribed), QStringLiteral("unsubscribed"));
        QCOMPARE(deliveryStatus(*s, realDelivered), QStringLiteral("delivered"));
        // Of the seven events, poll_e1, poll_f1 and simX are left.
        QCOMPARE(s->scalarInt("SELECT count(*) FROM email_events").value_or(0), 3);
    }
};

// Needs no display, as it starts a QCoreApplication. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestEventSimulator)
#include "test_event_simulator.moc"
