// Segment evaluation over 100,000 subscribers, 500,000 delivery rows and 1,000,000 events.
// Target: listing and counting the members of a segment of three rules, one of them on an engagement field,
// under 500 ms each. Prints median and worst of several runs per case; exits 1 when a target is missed.
//
// Figures (Release, Debian 12 container, median of 7): consent + domain + open rate, count 270 ms / list 300 ms;
// tag or name or clicks (68,579 members) 263 / 385 ms; last open within 30 days 233 / 263 ms; days since
// engagement 264 / 275 ms. Reading the events table once costs about 160 ms of that; listing all 100,000
// subscribers without rules 226 ms (building the records). Per-subscriber queries for one engagement rule
// alone would take about 500 ms.

#include "bench_timing.h"
#include "models/segment.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/segmentation/engagement_snapshot.h"
#include "services/segmentation/segment_engine.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 100000;
constexpr int DELIVERIES_PER_SUBSCRIBER = 5;
constexpr int EVENTS_PER_SUBSCRIBER = 10;
constexpr int CAMPAIGNS = 50;
constexpr int RUNS = 7;
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

using bench::Figure;

Figure measure(const std::function<void()>& fn) {
    return bench::measure(fn, RUNS);
}

// A cheap scramble so that each subscriber gets its own mix of event types (and so its own rates).
unsigned mix(unsigned i, unsigned e) {
    return ((i * 2654435761u) ^ (e * 40503u + i)) >> 7;
}

void populate(Session& s) {
    static const char* const domains[] = {"example.org", "mail.test", "post.example.com", "web.example.net"};
    static const char* const types[] = {"delivered", "delivered", "delivered", "delivered", "open",
                                        "open",      "open",      "click",     "processed", "click"};
    const QString stamp = NOW.addDays(-400).toDbString();
    for (int c = 1; c <= CAMPAIGNS; ++c)
        s.exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
               "VALUES (?, 'Subject', 'Body', 'sent', ?, ?)",
               QStringLiteral("Campaign %1").arg(c), stamp, stamp);
    for (int i = 1; i <= SUBSCRIBERS; ++i) {
        const QString email = QStringLiteral("user%1@%2").arg(i).arg(QString::fromLatin1(domains[i % 4]));
        const bool consent = i % 10 < 7;
        s.exec("INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               email, i % 2 ? std::optional<QString>() : std::optional<QString>(QStringLiteral("Name %1").arg(i)),
               i % 3 ? QStringLiteral("News,Events") : QString(), consent,
               consent ? SqlValue(NOW.addDays(-(i % 365)).toDbString()) : SqlValue(), stamp, stamp);
        for (int d = 0; d < DELIVERIES_PER_SUBSCRIBER; ++d) {
            s.exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, "
                   "updated_at) VALUES (?, ?, 'delivered', ?, ?, ?)",
                   1 + (i + d) % CAMPAIGNS, i, NOW.addSecs(-qint64(i % 90) * 86400 - d * 3600).toDbString(), stamp,
                   stamp);
        }
        for (int e = 0; e < EVENTS_PER_SUBSCRIBER; ++e)
            s.exec("INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, "
                   "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   1 + (i + e) % CAMPAIGNS, i, QString::fromLatin1(types[mix(i, e) % 10]),
                   NOW.addSecs(-qint64((i * 7 + e) % 120) * 86400 - e * 60).toDbString(), email, stamp, stamp);
    }
    s.commit();
}

Segment segment(SegmentCombineOperator op, std::vector<SegmentRule> rules) {
    Segment seg(QStringLiteral("bench"), std::nullopt, op);
    seg.id = -1;
    for (size_t i = 0; i < rules.size(); ++i)
        rules[i].set_order(qint64(i));
    seg.set_rules(std::move(rules));
    return seg;
}

SegmentRule rule(SegmentField f, SegmentOperator op, const QVariant& v = QVariant()) {
    return SegmentRule(-1, f, op, v);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    test::FakeClock clock(NOW);
    {
        auto s = db.session();
        const auto start = std::chrono::steady_clock::now();
        populate(*s);
        std::printf("populated %d subscribers, %lld delivery rows, %lld events in %.0f ms\n", SUBSCRIBERS,
                    s->scalarInt("SELECT count(*) FROM delivery_logs").value_or(0),
                    s->scalarInt("SELECT count(*) FROM email_events").value_or(0),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    auto session = db.session();
    SegmentEngine engine(*session);
    bool ok = true;
    auto report = [&](const char* label, const Figure& f, double target, qint64 members) {
        const bool pass = target <= 0 || f.worst < target;
        ok = ok && pass;
        std::printf("%-58s %6lld members  median %7.1f ms  worst %7.1f ms", label, members, f.median, f.worst);
        if (target > 0)
            std::printf("  (target < %.0f ms) %s", target, pass ? "ok" : "MISSED");
        std::printf("\n");
    };
    auto both = [&](const char* label, const Segment& seg, double target) {
        const qint64 n = engine.count_matching_subscribers(seg);
        if (qint64(engine.get_matching_subscribers(seg).size()) != n)
            std::abort();
        report((std::string(label) + ": count").c_str(), measure([&] { engine.count_matching_subscribers(seg); }),
               target, n);
        report((std::string(label) + ": list").c_str(), measure([&] { engine.get_matching_subscribers(seg); }), target,
               n);
    };

    auto part = [&](const char* label, EngagementSnapshot::Needs needs) {
        report(label, measure([&] { EngagementSnapshot snap(*session, needs); }), 0, 0);
    };
    EngagementSnapshot::Needs n;
    n.emailCount = true;
    part("aggregates: delivery counts", n);
    n = {};
    n.lastEmail = true;
    part("aggregates: delivery counts and latest", n);
    n = {};
    n.openCount = true;
    part("aggregates: open counts", n);
    n = {};
    n.openCount = n.clickCount = true;
    part("aggregates: open and click counts", n);
    n = {};
    n.lastOpen = n.lastClick = true;
    part("aggregates: latest open and click", n);
    report("load every subscriber", measure([&] {
               auto q = session->query(BaseRepository<Subscriber>::selectSql().c_str());
               while (q.next())
                   Subscriber::fromRow(q);
           }),
           0, 0);
    report("step through every subscriber row", measure([&] {
               auto q = session->query(BaseRepository<Subscriber>::selectSql().c_str());
               while (q.next())
                   ;
           }),
           0, 0);

    both("consent, domain, open rate >= 0.5 (AND)",
         segment(SegmentCombineOperator::AND,
                 {rule(SegmentField::CONSENT_GIVEN, SegmentOperator::IS_TRUE),
                  rule(SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS, QStringLiteral("example.org")),
                  rule(SegmentField::OPEN_RATE, SegmentOperator::GREATER_OR_EQUAL, 0.5)}),
         500);
    both("tag, name, total clicks > 1 (OR)",
         segment(SegmentCombineOperator::OR, {rule(SegmentField::TAGS, SegmentOperator::EQUALS, QStringLiteral("vip")),
                                              rule(SegmentField::NAME, SegmentOperator::CONTAINS, QStringLiteral("99")),
                                              rule(SegmentField::TOTAL_CLICKS, SegmentOperator::GREATER_THAN, 1)}),
         500);
    both("consent, domain, last open within 30 days (AND)",
         segment(SegmentCombineOperator::AND,
                 {rule(SegmentField::CONSENT_GIVEN, SegmentOperator::IS_TRUE),
                  rule(SegmentField::EMAIL, SegmentOperator::CONTAINS, QStringLiteral("example")),
                  rule(SegmentField::LAST_OPEN_DATE, SegmentOperator::IN_LAST_DAYS, 30)}),
         500);
    both("consent, domain, days since engagement < 14 (AND)",
         segment(SegmentCombineOperator::AND,
                 {rule(SegmentField::CONSENT_GIVEN, SegmentOperator::IS_TRUE),
                  rule(SegmentField::EMAIL_DOMAIN, SegmentOperator::ENDS_WITH, QStringLiteral(".net")),
                  rule(SegmentField::DAYS_SINCE_LAST_ENGAGEMENT, SegmentOperator::LESS_THAN, 14)}),
         500);
    // Figures only: listing every subscriber is dominated by building 100,000 records.
    both("no rules (every subscriber)", segment(SegmentCombineOperator::AND, {}), 0);

    // The per-subscriber definition, for comparison: every engagement value read with queries of its own.
    {
        const Segment seg = segment(SegmentCombineOperator::AND,
                                    {rule(SegmentField::OPEN_RATE, SegmentOperator::GREATER_OR_EQUAL, 0.5)});
        auto subscribers = BaseRepository<Subscriber>(*session).get_all(5000);
        const auto start = std::chrono::steady_clock::now();
        for (const Subscriber& s : subscribers)
            engine.evaluate_subscriber(seg, s);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("per-subscriber queries, open rate over 5,000 subscribers: %.0f ms (about %.0f ms for all)\n", ms,
                    ms * SUBSCRIBERS / 5000);
    }
    std::printf("%s\n", ok ? "all targets met" : "some targets MISSED");
    return ok ? 0 : 1;
}
