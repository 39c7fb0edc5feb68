// Time series on large data: 1,000,000 events of 100 campaigns in random order over a year, one campaign holding
// 300,000 of them. Target: a daily series over a year for that campaign under 100 ms.
#include "analytics/time_series.h"
#include "bench_timing.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <cstdio>
#include <random>

using namespace vonnel;

namespace {

constexpr int CAMPAIGNS = 100;
constexpr int EVENTS = 1000000;
const char* const FIRST[] = {"ana", "ben", "chloe", "dmitri", "eunji", "farah", "gus", "hana", "ivo", "jules"};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    std::mt19937_64 rng(20261215);
    // A uniform number from 0 to n - 1, so n must be at least 1.
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    test::TempDatabase db;
    auto s = db.session();
    const DateTime start = DateTime::fromParts(2025, 1, 1);
    const DateTime end = DateTime::fromParts(2025, 12, 31, 23, 59, 59);
    const QString stamp = DateTime::now().toDbString();

    std::printf("building: %d campaigns, %d events...\n", CAMPAIGNS, EVENTS);
    // The events below refer to campaigns by the numbers 1 to 100, so these rows must go first
    // into an empty table and take their ids in this order.
    for (int c = 1; c <= CAMPAIGNS; ++c)
        s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
                "VALUES (?, 'News', '<p>x</p>', 'news@example.org', 'sent', ?, ?, ?)",
                QStringLiteral("Campaign %1").arg(c), start.addDays(pick(365)), stamp, stamp);
    // Repeated entries act as weights: a draw from the twelve gives open three times in twelve and
    // delivered twice.
    const char* types[] = {"processed", "delivered", "delivered", "open",    "open",       "open",
                           "click",     "bounce",    "deferred",  "dropped", "spamreport", "unsubscribe"};
    for (int i = 0; i < EVENTS; ++i) {
        // Three events in ten go to campaign 1, about 300,000; the others spread over 2 to 100,
        // about 7,070 each.
        const int campaign = pick(10) < 3 ? 1 : 2 + pick(CAMPAIGNS - 1);
        // Some events fall outside the year, some carry a simulated id.
        const DateTime when = start.addSecs(qint64(pick(400 * 24 * 3600)) - 20 * 24 * 3600);
        // when lies from 12 December 2024 up to, but not into, 16 January 2026, so about 365 of
        // 400 events fall in 2025. Campaign 1 has some 68,000 opens in that year, a tenth of them
        // with a sim_ id.
        s->exec("INSERT INTO email_events (campaign_id, event_type, event_timestamp, email, sg_event_id, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                campaign, types[pick(12)], when.addMicros(pick(1000000)),
                QStringLiteral("%1.%2@example.org").arg(QString::fromLatin1(FIRST[pick(10)])).arg(pick(50000)),
                pick(10) == 0 ? QStringLiteral("sim_%1").arg(i) : QStringLiteral("poll_%1").arg(i), stamp, stamp);
    }
    s->commit();
    s->execScript("ANALYZE");
    std::printf("built\n");

    bench::MedianTargets targets;

    TimeSeriesAggregator agg(*s);
    // Set inside the timed function and printed afterwards, to show that the series held data.
    qint64 total = 0;
    size_t points = 0;
    // Runs 21 times, the first untimed. With 20 timings the median is the eleventh smallest, the
    // upper of the two in the middle.
    const bench::Figure daily = bench::measure(
        [&] {
            const TimeSeries series = agg.get_daily_series(1, QStringLiteral("open"), start, end);
            total = series.total();
            points = series.points.size();
        },
        20);
    std::printf("(daily series: %zu days, %lld opens)\n", points, static_cast<long long>(total));
    targets.report("daily series over a year, one campaign", daily, 100);
    // Times the query and the filling together, so this figure includes the work of the one above.
    const bench::Figure filled = bench::measure(
        [&] { TimeSeriesAggregator::fill_gaps(agg.get_daily_series(1, QStringLiteral("open"), start, end)); }, 20);
    targets.report("daily series over a year with gaps filled", filled, 100);
    const bench::Figure hourly =
        bench::measure([&] { agg.get_hourly_series(1, QStringLiteral("open"), start, end); }, 10);
    // Printed directly and not through targets, so the hourly figure cannot change the exit code.
    std::printf("hourly series over a year, one campaign (no target): median %.1f ms, worst %.1f ms\n", hourly.median,
                hourly.worst);
    // The comma operator prints the verdict and then yields the exit code.
    return targets.met() ? (std::printf("targets met\n"), 0) : (std::printf("TARGETS MISSED\n"), 1);
}
