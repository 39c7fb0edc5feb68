// Delivery events and the analytics page on large data: 200 campaigns, 500,000 delivery rows and 1,000,000
// events in random order, with simulated events, events without ids and events of unknown messages among them.
// Targets: one campaign's metrics under 50 ms; the page's refresh over its range under 300 ms; a sync of
// 500 messages with 5 events each under 1 s; a simulation of 10,000 rows without the pause under 2 s.
#include "analytics/event_aggregator.h"
#include "bench_timing.h"
#include "services/credential_store.h"
#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/event_simulator.h"
#include "services/sendgrid/event_sync.h"
#include "support/memory_keychain.h"
#include "support/temp_database.h"
#include "ui/analytics/analytics_dashboard.h"
#include "utils/logging.h"

#include <QApplication>
#include <QJsonObject>
#include <cstdio>
#include <random>

using namespace vonnel;

namespace {

// Later code never reads these ids back: it relies on a new database numbering subscribers and
// campaigns from 1 in insertion order, so 1 + pick(CAMPAIGNS) always names an existing campaign.
constexpr int CAMPAIGNS = 200;
constexpr int SUBSCRIBERS = 20000;
constexpr int DELIVERY_ROWS = 500000;
constexpr int EVENTS = 1000000;
using bench::FIRST_NAMES;
using bench::LAST_NAMES;

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    // The fixed seed repeats the same draws in each run, so figures from two runs on one machine
    // can be compared. The dates still move, because they are counted back from now.
    std::mt19937_64 rng(20251215);
    // Gives 0 to n - 1, both included, so n must be at least 1 and must match the length of the
    // array it indexes: pick(10) for ten statuses, pick(12) for twelve event types.
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    test::TempDatabase db;
    auto s = db.session();
    const DateTime now = DateTime::now();
    // Formatted once and bound to every row, which keeps date formatting out of the insert loops.
    const QString stamp = now.toDbString();

    std::printf("building: %d subscribers, %d campaigns, %d delivery rows, %d events...\n", SUBSCRIBERS, CAMPAIGNS,
                DELIVERY_ROWS, EVENTS);
    // The counter in the address keeps it unique, since the random number after it may repeat.
    // Every seventh subscriber, from i = 0 on, is without consent.
    for (int i = 0; i < SUBSCRIBERS; ++i)
        s->exec("INSERT INTO subscribers (email, name, consent_given, consent_date, created_at, updated_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                QStringLiteral("%1.%2.%3@example.org")
                    .arg(QString::fromUtf8(FIRST_NAMES[i % 10]).toLower())
                    .arg(i)
                    .arg(pick(100)),
                QStringLiteral("%1 %2").arg(QString::fromUtf8(FIRST_NAMES[pick(10)]),
                                            QString::fromUtf8(LAST_NAMES[pick(8)])),
                i % 7 != 0, stamp, stamp, stamp);
    // One slot more than there are campaigns, so that the vector is indexed by campaign id itself;
    // slot 0 stays unused.
    std::vector<DateTime> sentAt(CAMPAIGNS + 1);
    for (int c = 1; c <= CAMPAIGNS; ++c) {
        // Whole hours back from now, 0 to 8,759, so each campaign falls within the last 365 days.
        // Ids divisible by 20 become drafts, ten of them, which leaves the 190 sent campaigns
        // named in the year-long refresh line.
        sentAt[c] = now.addSecs(-qint64(pick(365 * 24)) * 3600);
        s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
                "VALUES (?, 'News', '<p>x</p>', 'news@example.org', ?, ?, ?, ?)",
                QStringLiteral("Campaign %1 – %2").arg(c).arg(QString::fromUtf8(LAST_NAMES[c % 8])),
                c % 20 == 0 ? "draft" : "sent", sentAt[c], stamp, stamp);
    }
    // Delivery rows in random campaign order, each to a random subscriber.
    const char* statuses[] = {"sent",    "delivered", "delivered", "opened", "opened",
                              "clicked", "bounced",   "failed",    "queued", "unsubscribed"};
    // Kept in memory because the events below draw from it: an event then belongs to a campaign
    // and subscriber that really have a delivery row together.
    std::vector<std::pair<int, int>> rows; // campaign, subscriber
    for (int i = 0; i < DELIVERY_ROWS; ++i)
        rows.emplace_back(1 + pick(CAMPAIGNS), 1 + pick(SUBSCRIBERS));
    // The row's index makes its message id, so row 1 is msg1. One row in fifty (0, 50, 100 and so
    // on) is given a null string instead.
    for (size_t i = 0; i < rows.size(); ++i)
        s->exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                rows[i].first, rows[i].second, i % 50 == 0 ? QString() : QStringLiteral("msg%1").arg(i),
                statuses[pick(10)], sentAt[rows[i].first].addSecs(pick(3600 * 48)), stamp, stamp);
    // Repeated entries are weights: three of the twelve are "open", so about a quarter of the
    // events are opens.
    const char* types[] = {"processed", "delivered", "delivered", "open",    "open",       "open",
                           "click",     "bounce",    "deferred",  "dropped", "spamreport", "unsubscribe"};
    for (int i = 0; i < EVENTS; ++i) {
        // The campaign and subscriber come from one delivery row, but the message id is drawn
        // separately in the insert below. It mostly names some other row, and for a multiple of
        // 50, such as msg100, it names none.
        const auto& [c, sub] = rows[size_t(pick(DELIVERY_ROWS))];
        // Of the twenty values, 0 gives no id (5%), 1 to 4 a simulated one (20%) and the rest a
        // poll id (75%). The simulated number is padded hexadecimal: i = 255 gives
        // sim_00000000000000ff.
        const int kind = pick(20);
        // Mostly poll ids; some simulated, some without an id.
        const std::optional<QString> id =
            kind == 0  ? std::nullopt
            : kind < 5 ? std::optional<QString>(QStringLiteral("sim_%1").arg(i, 16, 16, QLatin1Char('0')))
                       : std::optional<QString>(QStringLiteral("poll_%1").arg(i));
        s->exec("INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, "
                "sg_event_id, sg_message_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                c, sub, types[pick(12)], sentAt[c].addSecs(pick(3600 * 72)),
                QStringLiteral("reader%1@example.org").arg(sub), id, QStringLiteral("msg%1").arg(pick(DELIVERY_ROWS)),
                stamp, stamp);
    }
    // The data must be committed here, since the sync below ends each run with a rollback that
    // would otherwise take the data with it.
    s->commit();
    // Gathers SQLite's statistics from the full tables, so the query planner chooses its indexes
    // for data of this size.
    s->execScript("ANALYZE");
    std::printf("built\n");

    bench::MedianTargets targets;

    EventAggregator agg(*s);
    // Campaign 17 is a sent one of average size: about 2,500 delivery rows and 5,000 events.
    const bench::Figure one =
        bench::measure([&] { agg.get_campaign_metrics(17, std::nullopt, std::nullopt, true); }, 20);
    targets.report("one campaign's metrics, no range", one, 50);
    // 400 days reach back past the oldest campaign, so the range drops nothing at its early end
    // and the figure shows what the date condition itself costs.
    const bench::Figure oneRange =
        bench::measure([&] { agg.get_campaign_metrics(17, now.addDays(-400), now, true); }, 20);
    targets.report("one campaign's metrics, in a range", oneRange, 50);

    auto keychain = std::make_shared<test::MemoryKeychain>();
    CredentialStore credentials(keychain);
    credentials.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.bench"));
    // The page is given the address of the credential store, so the store is declared first and
    // outlives it.
    AnalyticsDashboard page(*s, nullptr, &credentials);
    page.set_date_range(now.addDays(-366), now);
    // Only the refresh is timed; the range is set before the measurement.
    const bench::Figure refresh = bench::measure([&] { page.refresh_metrics(false); }, 10);
    // Every row of the database in range: told, not held to the target, which is the page's own range.
    std::printf("analytics page refresh over a whole year (190 campaigns, ~950,000 events in range): median %.1f ms, "
                "worst %.1f ms\n",
                refresh.median, refresh.worst);
    page.set_date_range(now.addDays(-30), now);
    const bench::Figure refresh30 = bench::measure([&] { page.refresh_metrics(false); }, 10);
    targets.report("analytics page refresh over its default 30 days", refresh30, 300);

    // A sync of 500 messages with 5 events each (a status record and 4 listed events), for rows of our own.
    {
        const qint64 c = 1;
        std::vector<ActivityMessage> messages;
        // Campaign 1 has about 2,500 rows, nearly all with an id, so the limit of 500 is reached.
        auto q = s->query("SELECT sendgrid_message_id FROM delivery_logs WHERE campaign_id = ? AND "
                          "sendgrid_message_id IS NOT NULL LIMIT 500",
                          c);
        int n = 0;
        while (q.next()) {
            ActivityMessage m;
            // The stored id with a tail appended, as SendGrid reports it, so the text is not equal
            // to the one in delivery_logs.
            m.msg_id = q.toText(0) + QStringLiteral(".filter0001p1las1-1234-5F8B-0");
            m.to_email = QStringLiteral("reader%1@example.org").arg(n);
            m.status = QStringLiteral("delivered");
            // The four events of a message share one time and differ only by name; the next
            // message is one later.
            for (const char* e : {"processed", "delivered", "open", "click"})
                m.events.append(QJsonObject{{QStringLiteral("event_name"), QString::fromLatin1(e)},
                                            {QStringLiteral("processed"), 1765000000 + n}});
            messages.push_back(m);
            ++n;
        }
        // Converted once, outside the measurement, so the figure covers storing the records and
        // not building them.
        const std::vector<RecordDict> records = ActivityPoller::convert_to_event_payloads(messages);
        int created = 0;
        const bench::Figure sync = bench::measure(
            [&] {
                EventSyncService service(*s, EventSyncService::Unmatched::Skip);
                created = service.process_events(records, c).created;
                // Undoes the run, so the next one stores the same records again instead of meeting
                // them as duplicates. This needs process_events to leave the commit to its caller.
                // The rollback is part of the measured time.
                s->rollback();
            },
            5);
        // The stored count shows that the runs did real work; a quick sync that stored nothing
        // would say little.
        std::printf("(%zu records, %d stored each run)\n", records.size(), created);
        targets.report("sync of 500 messages x 5 events", sync, 1000);
    }

    // A simulation of 10,000 rows in "sent" without the pause.
    {
        s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
                "VALUES ('Simulated', 'S', 'b', 'news@example.org', 'sent', ?, ?, ?)",
                now, stamp, stamp);
        const qint64 c = s->lastInsertId();
        for (int i = 0; i < 10000; ++i)
            s->exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
                    "created_at, updated_at) VALUES (?, ?, ?, 'sent', ?, ?, ?)",
                    c, 1 + i, QStringLiteral("simrow%1").arg(i), now, stamp, stamp);
        // Committed before measuring: the first run's rollback would otherwise remove the campaign
        // and its 10,000 rows, and the later runs would have nothing to simulate.
        s->commit();
        SimulationConfig config;
        config.event_delay_ms = 0;
        int events = 0;
        const bench::Figure sim = bench::measure(
            [&] {
                // Each run builds its simulator anew with the same arguments, and the rollback
                // after it restores the rows, so all three runs start from the same state.
                EventSimulator simulator(*s, config, 7);
                events = simulator.simulate_campaign_events(c).events_created;
                s->rollback();
            },
            3);
        std::printf("(%d events made each run)\n", events);
        targets.report("simulation of 10,000 rows", sim, 2000);
    }
    // A missed target also becomes exit code 1, so a script can tell without reading the output.
    std::printf("%s\n", targets.met() ? "targets met" : "TARGETS MISSED");
    return targets.met() ? 0 : 1;
}
