// The analytics widgets on large data: 1,000,000 events in random order over 200 campaigns, one of which went
// to 100,000 recipients; subscribers with real-looking names, events of every type, some simulated, some
// without ids. Targets: the heat-map grid of one campaign's opens from the grouped query under 100 ms; a
// recipient page of the detail view over the 100,000-recipient campaign under 20 ms, first page and last.
#include "bench_timing.h"
#include "support/temp_database.h"
#include "ui/analytics/campaign_detail_view.h"
#include "ui/analytics/heatmap_data_aggregator.h"
#include "utils/logging.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <cstdio>
#include <random>

using namespace vonnel;

namespace {

constexpr int CAMPAIGNS = 200;
// Must be 1 to match the first campaign inserted, whose id the new database sets.
constexpr int BIG = 1; // the campaign with every subscriber
constexpr int SUBSCRIBERS = 100000;
constexpr int EVENTS = 1000000;
using bench::FIRST_NAMES;
using bench::LAST_NAMES;

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    // A fixed seed, so the shuffle and all the draws below come out alike from run to run, while
    // the dates follow the current time.
    std::mt19937_64 rng(20261215);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    test::TempDatabase db;
    auto s = db.session();
    const DateTime now = DateTime::now();
    const QString stamp = now.toDbString();

    std::printf("building: %d subscribers, %d campaigns, %d + some delivery rows, %d events...\n", SUBSCRIBERS,
                CAMPAIGNS, SUBSCRIBERS, EVENTS);
    // Here everyone has given consent. Every ninth subscriber gets a null string for a name, so
    // the recipient pages also meet people without one.
    for (int i = 0; i < SUBSCRIBERS; ++i)
        s->exec("INSERT INTO subscribers (email, name, consent_given, consent_date, created_at, updated_at) "
                "VALUES (?, ?, 1, ?, ?, ?)",
                QStringLiteral("%1.%2.%3@example.org")
                    .arg(QString::fromUtf8(FIRST_NAMES[i % 10]).toLower())
                    .arg(i)
                    .arg(pick(100)),
                i % 9 == 0 ? QString()
                           : QStringLiteral("%1 %2").arg(QString::fromUtf8(FIRST_NAMES[pick(10)]),
                                                         QString::fromUtf8(LAST_NAMES[pick(8)])),
                stamp, stamp, stamp);
    // Indexed by campaign id, with slot 0 unused.
    std::vector<DateTime> sentAt(CAMPAIGNS + 1);
    for (int c = 1; c <= CAMPAIGNS; ++c) {
        sentAt[c] = now.addSecs(-qint64(pick(365 * 24)) * 3600);
        s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
                "VALUES (?, 'News', '<p>x</p>', 'news@example.org', 'sent', ?, ?, ?)",
                QStringLiteral("Campaign %1 – %2").arg(c).arg(QString::fromUtf8(LAST_NAMES[c % 8])), sentAt[c], stamp,
                stamp);
    }
    // Ten entries for pick(10); an entry listed twice is drawn twice as often.
    const char* statuses[] = {"sent",    "delivered", "delivered", "opened", "opened",
                              "clicked", "bounced",   "failed",    "queued", "unsubscribed"};
    // The big campaign's rows in random subscriber order, and a few rows for each other campaign.
    std::vector<int> order(SUBSCRIBERS);
    // Filled with each id from 1 to 100,000 once and then shuffled: every subscriber gets exactly
    // one row of the big campaign, while the order of the rows says nothing about the order of the
    // subscribers.
    for (int i = 0; i < SUBSCRIBERS; ++i)
        order[size_t(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < SUBSCRIBERS; ++i) {
        // One row in fifty is forced to "bounced" and carries an error text. The status table can
        // also yield "bounced", and those rows have no error, so the view meets both forms.
        const bool bounced = pick(50) == 0;
        s->exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
                "error_message, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                BIG, order[size_t(i)], QStringLiteral("msg%1").arg(i), bounced ? "bounced" : statuses[pick(10)],
                sentAt[BIG].addSecs(pick(3600 * 48)),
                bounced ? std::optional<QString>(QStringLiteral("550 5.1.1 mailbox unavailable")) : std::nullopt, stamp,
                stamp);
    }
    // 199 campaigns of 500 rows add 99,500 more. Subscribers are drawn with replacement here, and
    // these rows get no message id.
    for (int c = 2; c <= CAMPAIGNS; ++c)
        for (int k = 0; k < 500; ++k)
            s->exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, "
                    "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                    c, 1 + pick(SUBSCRIBERS), statuses[pick(10)], sentAt[c].addSecs(pick(3600 * 48)), stamp, stamp);
    // "open" has three of the twelve entries and "unique_open" one. Together they are a third of
    // the events, the ~330,000 named in the line about every campaign's opens.
    const char* types[] = {"processed", "delivered", "delivered", "open",    "open",       "open",
                           "click",     "bounce",    "deferred",  "dropped", "spamreport", "unique_open"};
    // The second draw can also land on campaign 1, so the big campaign's share is 1/5 + 4/5 ×
    // 1/200 = 20.4%, about 204,000 events.
    for (int i = 0; i < EVENTS; ++i) {
        // A fifth of the events are the big campaign's.
        const int c = pick(5) == 0 ? BIG : 1 + pick(CAMPAIGNS);
        // 0 leaves the event without an id, 1 to 4 make it a simulated one, and 5 to 19 a polled
        // one: 5%, 20% and 75%.
        const int kind = pick(20);
        const std::optional<QString> id =
            kind == 0  ? std::nullopt
            : kind < 5 ? std::optional<QString>(QStringLiteral("sim_%1").arg(i, 16, 16, QLatin1Char('0')))
                       : std::optional<QString>(QStringLiteral("poll_%1").arg(i));
        // Drawn without regard to delivery_logs, so in a small campaign the subscriber of an event
        // usually has no delivery row.
        const int sub = 1 + pick(SUBSCRIBERS);
        // Events spread over fourteen days from sending. As that is two whole weeks, they reach
        // every weekday and every hour about evenly.
        s->exec("INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, "
                "sg_event_id, sg_message_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                c, sub, types[pick(12)], sentAt[c].addSecs(pick(3600 * 24 * 14)),
                QStringLiteral("reader%1@example.org").arg(sub), id, QStringLiteral("msg%1").arg(pick(SUBSCRIBERS)),
                stamp, stamp);
    }
    s->commit();
    // Run after loading, because statistics from empty tables would mislead SQLite's planner.
    s->execScript("ANALYZE");
    std::printf("built\n");

    bench::MedianTargets targets;

    using Kind = HeatmapDataAggregator::Kind;
    // Declared outside the lambda so that the grid of the last run is still there to be summed.
    HeatmapData grid;
    const bench::Figure one =
        bench::measure([&] { grid = HeatmapDataAggregator::aggregate_stored(*s, Kind::Opens, BIG); }, 10);
    // The sum proves that the timed query found events; an empty grid would also be fast.
    double cells = 0;
    for (const auto& row : grid.data())
        for (double v : row)
            cells += v;
    std::printf("(big campaign: %.0f opens in the grid)\n", cells);
    targets.report("heat-map grid of one campaign's opens (~200,000 events of the campaign)", one, 100);
    // A campaign of ordinary size, with about 4,000 events, to set beside the big one's 204,000.
    const bench::Figure other =
        bench::measure([&] { HeatmapDataAggregator::aggregate_stored(*s, Kind::Sends, 17); }, 10);
    targets.report("heat-map grid of a small campaign's sends", other, 100);
    // Every stored event of the kind, all campaigns: told, not held to the target.
    const bench::Figure all = bench::measure([&] { HeatmapDataAggregator::aggregate_stored(*s, Kind::Opens); }, 5);
    std::printf("heat-map grid of every campaign's opens (~330,000 of 1,000,000 events): median %.1f ms, worst "
                "%.1f ms\n",
                all.median, all.worst);

    CampaignDetailView view(*s, BIG);
    QPushButton* next = nullptr;
    QPushButton* previous = nullptr;
    // The buttons are found by their visible text, so a changed label must be changed here too:
    // both pointers have to be set before the clicks below. If two buttons shared a text, the last
    // one found would be used.
    for (auto* b : view.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Next"))
            next = b;
        if (b->text() == QStringLiteral("Previous"))
            previous = b;
    }
    // Previous from page 2 fills page 1; Next from the last but one fills the last.
    for (int i = 0; i < 1; ++i)
        next->click();
    const bench::Figure first = bench::measure(
        [&] {
            next->click();
            previous->click();
        },
        20);
    // current_page counts from 0, hence the + 1 for display.
    std::printf("(page %d of %d, %d rows)\n", view.current_page() + 1, view.total_pages(),
                view.recipient_table()->rowCount());
    // Walks to the last page one click at a time, outside the measurement: nearly 2,000 fills. The
    // loop relies on click() changing the page before it returns.
    while (view.current_page() < view.total_pages() - 1)
        next->click();
    // Previous comes first because Next has nowhere to go from the last page. Each run fills page
    // 1,999, then 2,000, and so ends where the next one begins.
    const bench::Figure last = bench::measure(
        [&] {
            previous->click();
            next->click();
        },
        20);
    // 100,000 recipients over 2,000 pages make 50 rows, which this line lets the reader confirm
    // for the last page.
    std::printf("(page %d of %d, %d rows)\n", view.current_page() + 1, view.total_pages(),
                view.recipient_table()->rowCount());
    // Each run fills two pages: half of it is one page.
    targets.report("detail view, recipient page 1 of 2,000 (100,000 recipients), per page",
                   {first.median / 2, first.worst / 2}, 20);
    // Halving gives the mean of the two fills in a run, so a slow page can be partly hidden by a
    // quick neighbour.
    targets.report("detail view, recipient page 2,000 of 2,000, per page", {last.median / 2, last.worst / 2}, 20);
    std::printf(targets.met() ? "all targets met\n" : "TARGET MISSED\n");
    // Any missed target gives exit code 1. The grid over every campaign was never reported to
    // targets, so it can't cause that.
    return targets.met() ? 0 : 1;
}
