/*
 * Checks the campaign, run, daily and single-count queries of EventAggregator against a temporary
 * database. Tests that need the hand-worked campaign build their own Fixture, so no rows carry
 * over from one to the next; the others fill a bare TempDatabase. The figures have two sources:
 * processed comes from delivery rows, opens and clicks come from events, and delivered can come
 * from either. A change to a row, an event or a time in Fixture therefore moves the expected
 * numbers of several tests at once.
 */
#include "analytics/event_aggregator.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;

namespace {

// Noon keeps the whole fixture on one date: its last row comes five hours later, still on
// 2025-03-10.
const DateTime T0 = DateTime::fromParts(2025, 3, 10, 12, 0, 0);

// One sent campaign whose numbers are worked out by hand:
// delivery rows  sent 1, delivered 1, opened 1, bounced 1 (processed 4, delivered 2, bounces 1), failed and
//                queued rows that count nowhere;
// events         delivered x3, open x4 by a (twice), b, c (the one of c simulated; b's id "simX1" is not),
//                click x1 by c without an id, bounce x1, dropped x1, deferred x2.
struct Fixture {
    // Declared before the session so that it is constructed first and destroyed last, since
    // members are destroyed in reverse order.
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 campaign = 0;
    qint64 other = 0;

    Fixture() {
        campaign = addCampaign(*s, QStringLiteral("Spring appeal"), QStringLiteral("sent"), T0);
        other = addCampaign(*s, QStringLiteral("Other"), QStringLiteral("sent"), T0);
        // people[i] gets statuses[i], so the two lists must keep the same length and order.
        const QStringList people = {QStringLiteral("a@x.org"), QStringLiteral("b@x.org"), QStringLiteral("c@x.org"),
                                    QStringLiteral("d@x.org"), QStringLiteral("e@x.org"), QStringLiteral("f@x.org")};
        const QStringList statuses = {QStringLiteral("sent"),    QStringLiteral("delivered"), QStringLiteral("opened"),
                                      QStringLiteral("bounced"), QStringLiteral("failed"),    QStringLiteral("queued")};
        // Rows lie one hour apart: a is "sent" at 12:00, d is "bounced" at 15:00 and f is "queued"
        // at 17:00. The range tests take their bounds from this spacing.
        for (int i = 0; i < people.size(); ++i) {
            const qint64 sub = addSubscriber(*s, people[i]);
            addDelivery(*s, campaign, sub, statuses[i], QStringLiteral("m%1").arg(i), T0.addSecs(i * 3600));
        }
        // Adds an event to the main campaign, timed in whole minutes after T0. An empty optional
        // stores the event without an id, a case the simulated filter has to deal with as well.
        auto ev = [&](const char* type, int minutes, const char* email, std::optional<QString> id) {
            addEvent(*s, campaign, QString::fromLatin1(type), T0.addSecs(minutes * 60), QString::fromLatin1(email),
                     std::move(id));
        };
        ev("delivered", 1, "a@x.org", QStringLiteral("poll_d1"));
        ev("delivered", 2, "b@x.org", QStringLiteral("poll_d2"));
        ev("delivered", 3, "c@x.org", QStringLiteral("poll_d3"));
        ev("open", 10, "a@x.org", QStringLiteral("poll_o1"));
        ev("open", 20, "a@x.org", QStringLiteral("poll_o2"));
        ev("open", 30, "b@x.org", QStringLiteral("simX1"));
        ev("open", 40, "c@x.org", QStringLiteral("sim_0123456789abcdef"));
        ev("click", 50, "c@x.org", std::nullopt);
        ev("bounce", 5, "d@x.org", QStringLiteral("poll_b1"));
        ev("dropped", 6, "e@x.org", QStringLiteral("poll_x1"));
        ev("deferred", 7, "e@x.org", QStringLiteral("poll_x2"));
        ev("deferred", 8, "e@x.org", QStringLiteral("poll_x3"));
        // Another campaign's rows never leak in.
        addDelivery(*s, other, addSubscriber(*s, QStringLiteral("z@x.org")), QStringLiteral("delivered"),
                    QStringLiteral("mz"), T0);
        addEvent(*s, other, QStringLiteral("open"), T0, QStringLiteral("z@x.org"), QStringLiteral("poll_z"));
        s->commit();
    }
};

} // namespace

class TestEventAggregator : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("WARNING")); }

    void countsCombineDeliveryRowsAndEvents() {
        Fixture f;
        // With no range and no filter, delivered is the larger of the row count and the event
        // count. The rates follow from the counts: delivery 3/4 = 75, opens 3 unique of 3
        // delivered = 100, clicks 1/3, bounces 1/4 = 25.
        const CampaignMetrics m = EventAggregator(*f.s).get_campaign_metrics(f.campaign);
        QCOMPARE(m.campaign_id, f.campaign);
        QCOMPARE(m.processed, 4); // rows: sent + delivered + opened + bounced
        QCOMPARE(m.delivered, 3); // 3 delivered events beat 2 delivered rows
        QCOMPARE(m.bounces, 1);   // 1 bounce event only ties with the 1 bounced row
        QCOMPARE(m.opens, 4);
        QCOMPARE(m.unique_opens, 3); // a, b, c
        QCOMPARE(m.clicks, 1);
        QCOMPARE(m.unique_clicks, 1);
        QCOMPARE(m.dropped, 1);
        QCOMPARE(m.deferred, 2);
        QCOMPARE(m.spam_reports, 0);
        QCOMPARE(m.delivery_rate(), 75.0);
        QCOMPARE(m.open_rate(), 100.0);
        QCOMPARE(m.click_rate(), 100.0 / 3.0);
        QCOMPARE(m.bounce_rate(), 25.0);
    }

    // "sim_" ids and missing ids are left out; "simX1" is not simulated (LIKE 'sim_%' would have taken it).
    void simulatedFilterTouchesEventsOnly() {
        Fixture f;
        const CampaignMetrics m =
            EventAggregator(*f.s).get_campaign_metrics(f.campaign, std::nullopt, std::nullopt, true);
        // Without c's simulated open there remain two by a and one by b: 3 opens, 2 unique. The
        // only click has no id, so clicks drop to 0. The three delivered events have "poll_" ids
        // and stay.
        QCOMPARE(m.opens, 3);
        QCOMPARE(m.unique_opens, 2);
        QCOMPARE(m.clicks, 0);
        QCOMPARE(m.unique_clicks, 0);
        QCOMPARE(m.processed, 4); // delivery rows still count
        QCOMPARE(m.delivered, 3);
    }

    // Rows that simulated events moved to "delivered" do not make the denominator of a rate whose numerator
    // leaves the simulated events out: without them, both figures come from the stored real events.
    void ratesWithoutSimulatedEventsComeFromRealEventsAlone() {
        Fixture f;
        const qint64 c = addCampaign(*f.s, QStringLiteral("Simulated"), QStringLiteral("sent"), T0);
        // Address 0 gets its delivered event after the loop, with a real id; 1 to 3 get simulated
        // ones. The campaign ends up with 4 delivered rows, 1 real delivered event and 3 simulated
        // ones.
        for (int i = 0; i < 4; ++i) {
            const QString email = QStringLiteral("sim%1@x.org").arg(i);
            addDelivery(*f.s, c, addSubscriber(*f.s, email), QStringLiteral("delivered"), QStringLiteral("s%1").arg(i),
                        T0);
            if (i > 0)
                addEvent(*f.s, c, QStringLiteral("delivered"), T0, email, QStringLiteral("sim_d%1").arg(i));
        }
        addEvent(*f.s, c, QStringLiteral("delivered"), T0, QStringLiteral("sim0@x.org"), QStringLiteral("real_d0"));
        addEvent(*f.s, c, QStringLiteral("open"), T0, QStringLiteral("sim0@x.org"), QStringLiteral("real_o0"));
        f.s->commit();
        // With the filter on, the 4 delivered rows no longer raise the count: delivered is the 1
        // real event and the open rate is 1/1 = 100. Processed still takes the 4 rows.
        const CampaignMetrics real = EventAggregator(*f.s).get_campaign_metrics(c, std::nullopt, std::nullopt, true);
        QCOMPARE(real.processed, 4);
        QCOMPARE(real.delivered, 1);
        QCOMPARE(real.unique_opens, 1);
        QCOMPARE(real.open_rate(), 100.0);
        // Unfiltered, delivered is 4, and the same single open gives 1/4 = 25.
        const CampaignMetrics all = EventAggregator(*f.s).get_campaign_metrics(c, std::nullopt, std::nullopt, false);
        QCOMPARE(all.delivered, 4);
        QCOMPARE(all.open_rate(), 25.0);
    }

    // QtTest runs the test once for each row added here. QFETCH finds a column by name and checks
    // its type, so the names and the qint64 casts must match the declared columns.
    void rangeBoundsAreInclusive_data() {
        QTest::addColumn<int>("startMinutes");
        QTest::addColumn<qint64>("endMicros"); // after T0
        QTest::addColumn<qint64>("processed");
        QTest::addColumn<qint64>("opens");
        QTest::addColumn<qint64>("uniqueOpens");
        // A minute in microseconds, so that an end can be placed one microsecond short of an
        // event.
        const qint64 minute = 60'000'000;
        // Rows at 0 h, 1 h, 2 h, 3 h; opens at 10, 20, 30, 40 minutes.
        QTest::newRow("end exactly on an open") << 0 << 20 * minute << qint64(1) << qint64(2) << qint64(1);
        // Moving the end back by 1 microsecond drops a's second open: opens go from 2 to 1, while
        // the one unique opener stays.
        QTest::newRow("a microsecond before it") << 0 << 20 * minute - 1 << qint64(1) << qint64(1) << qint64(1);
        // Both ends count: the open at 20 minutes and the row at 60 are in, the row at 0 is out.
        // The opens at 20, 30 and 40 minutes are by a, b and c, so all three are unique.
        QTest::newRow("start on an open, end on the 1 h row")
            << 20 << 60 * minute << qint64(1) << qint64(3) << qint64(3);
        // 150 minutes falls between the 2 h and 3 h rows, so the bounced row is missing and
        // processed is 3 instead of 4.
        QTest::newRow("rows changed after the end are left out")
            << 0 << 150 * minute << qint64(3) << qint64(4) << qint64(3);
        // An inverted range gives zeros; it is neither swapped nor rejected. Swapped, it would
        // have found rows and opens.
        QTest::newRow("start after end") << 60 << 0 * minute << qint64(0) << qint64(0) << qint64(0);
    }
    void rangeBoundsAreInclusive() {
        QFETCH(int, startMinutes);
        QFETCH(qint64, endMicros);
        QFETCH(qint64, processed);
        QFETCH(qint64, opens);
        QFETCH(qint64, uniqueOpens);
        Fixture f;
        const CampaignMetrics m = EventAggregator(*f.s).get_campaign_metrics(f.campaign, T0.addSecs(startMinutes * 60),
                                                                             T0.addMicros(endMicros));
        QCOMPARE(m.processed, processed);
        QCOMPARE(m.opens, opens);
        QCOMPARE(m.unique_opens, uniqueOpens);
    }

    // The grouped query must agree with the single one for each campaign, also for one without
    // rows or events, and with simulated events both in and out.
    void manyCampaignsAtOnceEqualOneByOne() {
        Fixture f;
        const qint64 empty = addCampaign(*f.s, QStringLiteral("Nothing yet"));
        EventAggregator agg(*f.s);
        for (bool excludeSimulated : {false, true}) {
            // The window opens a minute before T0 and closes exactly on the 3 h row, so the four
            // rows that count are inside and the failed and queued ones are outside.
            const auto all = agg.get_campaigns_metrics({f.campaign, f.other, empty}, T0.addSecs(-60),
                                                       T0.addSecs(3 * 3600), excludeSimulated);
            // A campaign with no rows still gets an entry, which the at(id) below needs, as it
            // throws on a missing key.
            QCOMPARE(all.size(), size_t(3));
            for (qint64 id : {f.campaign, f.other, empty}) {
                const CampaignMetrics one =
                    agg.get_campaign_metrics(id, T0.addSecs(-60), T0.addSecs(3 * 3600), excludeSimulated);
                const CampaignMetrics& grouped = all.at(id);
                QCOMPARE(grouped.processed, one.processed);
                QCOMPARE(grouped.delivered, one.delivered);
                QCOMPARE(grouped.bounces, one.bounces);
                QCOMPARE(grouped.opens, one.opens);
                QCOMPARE(grouped.unique_opens, one.unique_opens);
                QCOMPARE(grouped.unique_clicks, one.unique_clicks);
            }
        }
        // With nothing processed or delivered the rates are 0.0, so no division by zero shows
        // through.
        const CampaignMetrics none = agg.get_campaign_metrics(empty);
        QCOMPARE(none.processed + none.delivered + none.opens + none.clicks + none.bounces, 0);
        QCOMPARE(none.delivery_rate(), 0.0);
        QCOMPARE(none.open_rate(), 0.0);
        QCOMPARE(none.bounce_rate(), 0.0);
    }

    // A campaign that does not recur has one run, all its rows: its run's figures are its metrics over all time,
    // with the simulated events in or out alike; a campaign without rows is all zero.
    void runOfACampaignThatDoesNotRecurIsAllOfIt_data() {
        QTest::addColumn<bool>("excludeSimulated");
        QTest::newRow("simulated events in") << false;
        QTest::newRow("simulated events out") << true;
    }
    void runOfACampaignThatDoesNotRecurIsAllOfIt() {
        QFETCH(bool, excludeSimulated);
        Fixture f;
        const qint64 empty = addCampaign(*f.s, QStringLiteral("Nothing yet"));
        f.s->commit();
        EventAggregator agg(*f.s);
        const auto runs = agg.get_run_metrics({f.campaign, f.other, empty}, excludeSimulated);
        QCOMPARE(runs.size(), size_t(3));
        for (qint64 id : {f.campaign, f.other, empty}) {
            const CampaignMetrics all = agg.get_campaign_metrics(id, std::nullopt, std::nullopt, excludeSimulated);
            const CampaignMetrics& run = runs.at(id).metrics;
            QCOMPARE(run.campaign_id, id);
            // Pointers to members let one loop compare all these counts. A count added to
            // CampaignMetrics is not compared until it is listed here.
            const qint64 CampaignMetrics::*counts[] = {
                &CampaignMetrics::processed,    &CampaignMetrics::delivered,   &CampaignMetrics::dropped,
                &CampaignMetrics::deferred,     &CampaignMetrics::bounces,     &CampaignMetrics::opens,
                &CampaignMetrics::unique_opens, &CampaignMetrics::clicks,      &CampaignMetrics::unique_clicks,
                &CampaignMetrics::spam_reports, &CampaignMetrics::unsubscribes};
            for (const auto count : counts)
                QCOMPARE(run.*count, all.*count);
        }
        // The account is the run's: the failed and queued rows are its rows, not its sends.
        const DeliveryAccount& a = runs.at(f.campaign).account;
        // The account is not the same as the metrics. For this campaign the metrics have processed
        // 4 and delivered 3, but the account has sent 3 and delivered 2: its delivered figure
        // stays at the two rows although three delivered events exist. run_rows() covers all six
        // rows whatever their status.
        QCOMPARE(a.sent, 3);
        QCOMPARE(a.delivered, 2);
        QCOMPARE(a.run_rows(), 6);
        QCOMPARE(runs.at(empty).account.run_rows(), 0);
    }

    // A recurring campaign's run is its current occurrence: the rows its send stamped and the events since it
    // began; the simulated ones among those are left out when asked, with the rows they moved.
    void runOfARecurringCampaignIsItsCurrentOccurrence() {
        TempDatabase db;
        auto s = db.session();
        const qint64 c = addCampaign(*s, QStringLiteral("Weekly"));
        const DateTime second = T0.addDays(7);
        // Each of the three subscribers has an "opened" row and a real open in the first week. In
        // the second week w0 and w1 are "opened" and w2 is only "sent".
        for (int i = 0; i < 3; ++i) {
            const QString email = QStringLiteral("w%1@x.org").arg(i);
            const qint64 who = addSubscriber(*s, email);
            const qint64 old = addDelivery(*s, c, who, QStringLiteral("opened"), QStringLiteral("o%1").arg(i), T0);
            const qint64 now = addDelivery(*s, c, who, i == 2 ? QStringLiteral("sent") : QStringLiteral("opened"),
                                           QStringLiteral("n%1").arg(i), second);
            // The two sets of rows are stamped a week apart, since run_started_at tells which
            // occurrence a row belongs to.
            s->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ? WHERE id = ?", T0, T0, old);
            s->exec("UPDATE delivery_logs SET run_started_at = ?, created_at = ? WHERE id = ?", second, second, now);
            addEvent(*s, c, QStringLiteral("open"), T0.addSecs(60), email, QStringLiteral("poll_o%1").arg(i));
        }
        addEvent(*s, c, QStringLiteral("open"), second.addSecs(60), QStringLiteral("w0@x.org"),
                 QStringLiteral("poll_n0"));
        addEvent(*s, c, QStringLiteral("delivered"), second.addSecs(30), QStringLiteral("w0@x.org"),
                 QStringLiteral("poll_d0"));
        // w1's only open in the second week is simulated. Leaving it out must also take w1 out of
        // delivered, although its row says "opened".
        addEvent(*s, c, QStringLiteral("open"), second.addSecs(60), QStringLiteral("w1@x.org"),
                 QStringLiteral("sim_00000000000000n1"));
        ScheduledCampaign weekly(c, second, QStringLiteral("UTC"), RecurrenceType::WEEKLY);
        // The last execution marks the start of the current run; here it equals the stamp on the
        // second week's rows.
        weekly.set_last_executed_at(second);
        BaseRepository<ScheduledCampaign>(*s).create(weekly);
        s->commit();
        EventAggregator agg(*s);
        // Of this run's 3 rows, 2 are "opened" and count as delivered. The 2 opens since it began
        // give 2/2 = 100; the three opens of the week before stay out.
        const RunMetrics in = agg.get_run_metrics(c);
        QCOMPARE(in.account.run_rows(), 3);
        QCOMPARE(in.metrics.processed, 3);
        QCOMPARE(in.metrics.delivered, 2);
        QCOMPARE(in.metrics.opens, 2);
        QCOMPARE(in.metrics.unique_opens, 2);
        QCOMPARE(in.metrics.open_rate(), 100.0);
        const RunMetrics out = agg.get_run_metrics(c, true);
        QCOMPARE(out.metrics.processed, 3);
        QCOMPARE(out.metrics.delivered, 1); // the one real delivered event since the run began
        QCOMPARE(out.metrics.unique_opens, 1);
        // One real open over one real delivered event. Dividing by the 2 opened rows would give
        // 50.
        QCOMPARE(out.metrics.open_rate(), 100.0);
        // Over all time the earlier occurrence counts too.
        QCOMPARE(agg.get_campaign_metrics(c).processed, 6);
    }

    // Delivered events outnumbering the rows lift the rate above 100, as the counts say.
    void deliveredEventsCanExceedProcessed() {
        TempDatabase db;
        auto s = db.session();
        const qint64 c = addCampaign(*s, QStringLiteral("C"));
        for (int i = 0; i < 2; ++i)
            addDelivery(*s, c, addSubscriber(*s, QStringLiteral("p%1@x.org").arg(i)), QStringLiteral("delivered"),
                        QStringLiteral("p%1").arg(i), T0);
        // All four events name the same address, so this also shows that delivered counts events
        // and not distinct recipients.
        for (int i = 0; i < 4; ++i)
            addEvent(*s, c, QStringLiteral("delivered"), T0, QStringLiteral("p@x.org"), QStringLiteral("e%1").arg(i));
        const CampaignMetrics m = EventAggregator(*s).get_campaign_metrics(c);
        QCOMPARE(m.processed, 2);
        QCOMPARE(m.delivered, 4);
        // 4 delivered over 2 processed; the rate is not capped.
        QCOMPARE(m.delivery_rate(), 200.0);
    }

    void otherQueries() {
        Fixture f;
        EventAggregator agg(*f.s);
        // The three delivered events again, not the two rows that reached that state.
        QCOMPARE(agg.get_delivery_count(f.campaign), 3);
        QCOMPARE(agg.get_open_count(f.campaign, false), 4);
        QCOMPARE(agg.get_open_count(f.campaign, true), 3);
        QCOMPARE(agg.get_click_urls(f.campaign).size(), size_t(0)); // the one click has no URL
        // The range spans two dates, but the second has no events and so gets no key.
        const DateRangeMetrics daily = agg.get_daily_metrics(f.campaign, T0.date(), T0.date().addDays(1));
        QCOMPARE(daily.daily_metrics.keys(), QStringList{QStringLiteral("2025-03-10")});
        QCOMPARE(daily.total_opens, 4);
        QCOMPARE(daily.total_delivered, 3);
        QCOMPARE(daily.daily_metrics.value(QStringLiteral("2025-03-10")).value(QStringLiteral("deferred")), 2);
    }
};

QTEST_GUILESS_MAIN(TestEventAggregator)
#include "test_event_aggregator.moc"
