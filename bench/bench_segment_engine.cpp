// Segment evaluation at 100,000 subscribers (500,000 delivery rows, 1,000,000 events) and at 1,000,000 subscribers
// (BENCH_SEGMENT_LARGE_DELIVERIES and _EVENTS per subscriber, 2 and 3 unless set), addresses in random order.
// Targets: count and list of "consent, domain, open rate >= 0.5" under 200 ms at 100,000 and within 2x of the fastest
// plain SQL for the same members (checked to be the same) at both sizes; the other segments under 500 ms at 100,000.
// Prints median and worst of several runs per case; exits 1 when a target is missed.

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
#include <random>
#include <sqlite3.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vonnel;

namespace {

// A fresh file numbers these campaigns 1 to 50, and populate() counts on that: it works out
// campaign ids as 1 + x % CAMPAIGNS rather than reading them back.
constexpr int CAMPAIGNS = 50;
constexpr int RUNS = 7;
// The seeded dates are counted back from this fixed moment and main() sets the clock to it, so a
// rule such as "last open within 30 days" finds the same members on whatever day the bench is run.
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

using bench::Figure;

Figure measure(const std::function<void()>& fn) {
    return bench::measure(fn, RUNS);
}

// A cheap scramble so that each subscriber gets its own mix of event types (and so its own rates).
unsigned mix(unsigned i, unsigned e) {
    // Unsigned arithmetic wraps at 32 bits, so large ids are well defined here. For i = 1, e = 0
    // the xor gives 2654435760, the shift 20737779, and populate() takes that % 10 = 9, a click.
    return ((i * 2654435761u) ^ (e * 40503u + i)) >> 7;
}

// For statements without parameters. An SQL error ends the process, so no figures are taken on a
// half-built file.
void exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err);
        std::abort();
    }
}

// A statement prepared once and run for many rows. Parameters count from 1. It must be destroyed
// before its connection is closed, since sqlite3_close() refuses while a statement is still open.
struct Statement {
    sqlite3_stmt* st = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st, nullptr); }
    ~Statement() { sqlite3_finalize(st); }
    // SQLITE_TRANSIENT has SQLite copy the bytes at once. Callers pass temporaries that are gone
    // before run(), so a static binding would leave a dangling pointer.
    void text(int i, const QByteArray& v) { sqlite3_bind_text(st, i, v.constData(), int(v.size()), SQLITE_TRANSIENT); }
    void integer(int i, qint64 v) { sqlite3_bind_int64(st, i, v); }
    void null(int i) { sqlite3_bind_null(st, i); }
    void run() {
        // The reset makes the statement ready for the next row but keeps its bindings. A parameter
        // that differs between rows must therefore be bound again each time, to NULL if need be,
        // or it carries over the previous row's value.
        sqlite3_step(st);
        sqlite3_reset(st);
    }
};

// Subscribers in random address order (ids do not follow the addresses), with names, tags and consent; deliveries
// and events per subscriber, the events of mixed types.
void populate(const QString& path, int subscribers, int deliveries, int events) {
    static const char* const domains[] = {"example.org", "mail.test", "post.example.com", "web.example.net"};
    // Three of the ten entries are opens, so ten events give about three opens. Over five
    // deliveries that is a rate near 0.6, close enough to the 0.5 of the headline segment that it
    // splits the subscribers.
    static const char* const types[] = {"delivered", "delivered", "delivered", "delivered", "open",
                                        "open",      "open",      "click",     "processed", "click"};
    static const char* const first[] = {"Anna", "Ben", "Clara", "David", "Eva", "Farid", "Grace", "Hugo"};
    const QByteArray stamp = NOW.addDays(-400).toDbString().toUtf8();
    // The fixed seed repeats the same data on each run. The shuffle and then the consent draws
    // take from this one generator, so an extra draw in between changes who has consented.
    std::mt19937 rng(7);
    // order[id - 1] holds the number i from which a subscriber's address, name, tags and dates are
    // made. It is a permutation of 1 to subscribers, so each i occurs once and the addresses stay
    // unique.
    std::vector<int> order(static_cast<size_t>(subscribers));
    for (int i = 0; i < subscribers; ++i)
        order[size_t(i)] = i + 1;
    std::shuffle(order.begin(), order.end(), rng);

    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // A negative cache size is in KiB, so this is 256 MiB. It holds for this connection alone; the
    // measured sessions do not inherit it.
    exec(db, "PRAGMA cache_size=-262144");
    // One transaction for the whole population. Without it each of the million or more inserts
    // would be a commit of its own.
    exec(db, "BEGIN");
    {
        Statement c(db, "INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
                        "VALUES (?, 'Subject', 'Body', 'sent', ?, ?)");
        for (int k = 1; k <= CAMPAIGNS; ++k) {
            c.text(1, "Campaign " + QByteArray::number(k));
            c.text(2, stamp);
            c.text(3, stamp);
            c.run();
        }
        Statement sub(db, "INSERT INTO subscribers (id, email, name, tags, consent_given, consent_date, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        Statement del(db, "INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, "
                          "updated_at) VALUES (?, ?, 'delivered', ?, ?, ?)");
        Statement ev(db, "INSERT INTO email_events (campaign_id, subscriber_id, event_type, event_timestamp, email, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int id = 1; id <= subscribers; ++id) {
            const int i = order[size_t(id - 1)];
            const QByteArray email = QByteArray(first[i % 8]).toLower() + "." + QByteArray::number(i) + "@" +
                                     domains[(i * 7) % 4];
            const bool consent = rng() % 10 < 7;
            sub.integer(1, id);
            sub.text(2, email);
            // Odd i has no name. Even i uses i / 2 for the first name, since i % 8 would reach
            // only four of the eight: i = 6 becomes "David Person6".
            if (i % 2)
                sub.null(3);
            else
                sub.text(3, QByteArray(first[(i / 2) % 8]) + " Person" + QByteArray::number(i));
            // Two thirds carry tags and none of them is "vip", so the tag rule in run() has to
            // look through the rows without finding that tag.
            if (i % 3)
                sub.text(4, "News,Events");
            else
                sub.null(4);
            sub.integer(5, consent);
            if (consent)
                sub.text(6, NOW.addDays(-(i % 365)).toDbString().toUtf8());
            else
                sub.null(6);
            sub.text(7, stamp);
            sub.text(8, stamp);
            sub.run();
            for (int d = 0; d < deliveries; ++d) {
                // Consecutive campaigns, wrapping after the last: i = 49 with five deliveries gets
                // 50, 1, 2, 3, 4. Up to 50 deliveries, a subscriber has no campaign twice.
                del.integer(1, 1 + (i + d) % CAMPAIGNS);
                del.integer(2, id);
                del.text(3, NOW.addSecs(-qint64(i % 90) * 86400 - d * 3600).toDbString().toUtf8());
                del.text(4, stamp);
                del.text(5, stamp);
                del.run();
            }
            for (int e = 0; e < events; ++e) {
                ev.integer(1, 1 + (i + e) % CAMPAIGNS);
                ev.integer(2, id);
                ev.text(3, types[mix(unsigned(i), unsigned(e)) % 10]);
                // Spreads events over 120 days, with neighbouring events a day apart: i = 10, e =
                // 3 lies 73 days and 3 minutes before NOW. The rules on recent opens and
                // engagement thus match some subscribers and not others.
                ev.text(4, NOW.addSecs(-qint64((i * 7 + e) % 120) * 86400 - e * 60).toDbString().toUtf8());
                ev.text(5, email);
                ev.text(6, stamp);
                ev.text(7, stamp);
                ev.run();
            }
        }
    }
    exec(db, "COMMIT");
    // Gathers the planner's statistics once the rows are in, so the engine and the plain SQL are
    // both planned with knowledge of the table sizes.
    exec(db, "ANALYZE");
    sqlite3_close(db);
}

// Builds a segment in memory only; the id -1 stands for no stored row. The rules come by value so
// that their order can be set to their position before they are moved in.
Segment segment(SegmentCombineOperator op, std::vector<SegmentRule> rules) {
    Segment seg(QStringLiteral("bench"), std::nullopt, op);
    seg.id = -1;
    for (size_t i = 0; i < rules.size(); ++i)
        rules[i].set_order(qint64(i));
    seg.set_rules(std::move(rules));
    return seg;
}

// Operators that compare with nothing, such as IS_TRUE, leave v invalid.
SegmentRule rule(SegmentField f, SegmentOperator op, const QVariant& v = QVariant()) {
    return SegmentRule(-1, f, op, v);
}


// The fastest of a few plain SQL forms of "consent, domain example.org, open rate >= 0.5" (correlated counts, or
// grouped counts joined), as a count and as the rows; checked to give the engine's members.
const char* const REFERENCE_COUNT[] = {
    "SELECT count(*) FROM subscribers s WHERE s.consent_given = 1 AND s.email LIKE '%@example.org' "
    "AND (SELECT count(*) FROM email_events e WHERE e.subscriber_id = s.id AND e.event_type = 'open') * 1.0 >= "
    "0.5 * (SELECT count(*) FROM delivery_logs d WHERE d.subscriber_id = s.id) "
    "AND EXISTS (SELECT 1 FROM delivery_logs d WHERE d.subscriber_id = s.id)",
    "WITH d AS (SELECT subscriber_id, count(*) AS n FROM delivery_logs GROUP BY subscriber_id), "
    "o AS (SELECT subscriber_id, count(*) AS n FROM email_events WHERE event_type = 'open' GROUP BY subscriber_id) "
    "SELECT count(*) FROM subscribers s JOIN d ON d.subscriber_id = s.id LEFT JOIN o ON o.subscriber_id = s.id "
    "WHERE s.consent_given = 1 AND s.email LIKE '%@example.org' AND coalesce(o.n, 0) * 1.0 >= 0.5 * d.n",
};

// Times each SQL form and leaves the figure with the lowest median in best. Returns the number of
// members, on which the forms must agree. With rows set, the same queries list the subscribers
// instead of counting them.
qint64 referenceFigure(Session& session, bool rows, Figure& best) {
    qint64 members = -1;
    best = {1e18, 1e18};
    for (const char* countSql : REFERENCE_COUNT) {
        QString sql = QString::fromLatin1(countSql);
        // The replaced text occurs once in each form, at the outer query. The inner counts read
        // other tables and stay as they are, so the list has the same members as the count.
        if (rows)
            sql.replace(QStringLiteral("SELECT count(*) FROM subscribers s"),
                        QStringLiteral("SELECT s.email, s.name, s.tags, s.consent_given, s.consent_date, s.id, "
                                       "s.created_at, s.updated_at FROM subscribers s"));
        const QByteArray utf8 = sql.toUtf8();
        qint64 n = 0;
        const Figure f = measure([&] {
            // measure() calls this several times, so the count starts over on each run.
            n = 0;
            auto q = session.query(utf8.constData());
            while (q.next()) {
                if (rows) {
                    // The record is built and dropped on purpose: the engine's list builds records
                    // too, and plain stepping would make the SQL look faster than a fair
                    // comparison allows.
                    Subscriber::fromRow(q);
                    ++n;
                } else {
                    n = q.toInt(0);
                }
            }
        });
        // A different count from the other form means the two do not ask the same question, and a
        // ratio against either would be meaningless. The -1 marks the first form, which has
        // nothing to compare with.
        if (members >= 0 && n != members)
            std::abort();
        members = n;
        if (f.median < best.median)
            best = f;
    }
    return members;
}

bool run(Session& session, SegmentEngine& engine, int subscribers) {
    // The limits in milliseconds apply to the small size only. At the large one the ratio to plain
    // SQL alone decides.
    const bool small = subscribers <= 100000;
    bool ok = true;
    auto report = [&](const char* label, const Figure& f, double target, qint64 members) {
        // A target of 0 marks a figure that is printed but cannot fail. Otherwise the slowest run
        // counts, not the median.
        const bool pass = target <= 0 || f.worst < target;
        ok = ok && pass;
        std::printf("%-58s %7lld members  median %7.1f ms  worst %7.1f ms", label, members, f.median, f.worst);
        if (target > 0)
            std::printf("  (target < %.0f ms) %s", target, pass ? "ok" : "MISSED");
        std::printf("\n");
    };
    auto both = [&](const char* label, const Segment& seg, double target) {
        const qint64 n = engine.count_matching_subscribers(seg);
        // Count and list are separate calls to the engine, so they are checked against each other
        // before either is timed.
        if (qint64(engine.get_matching_subscribers(seg).size()) != n)
            std::abort();
        report((std::string(label) + ": count").c_str(), measure([&] { engine.count_matching_subscribers(seg); }),
               target, n);
        report((std::string(label) + ": list").c_str(), measure([&] { engine.get_matching_subscribers(seg); }), target,
               n);
    };

    // The headline case against plain SQL for the same members.
    {
        const Segment seg = segment(SegmentCombineOperator::AND,
                                    {rule(SegmentField::CONSENT_GIVEN, SegmentOperator::IS_TRUE),
                                     rule(SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS,
                                          QStringLiteral("example.org")),
                                     rule(SegmentField::OPEN_RATE, SegmentOperator::GREATER_OR_EQUAL, 0.5)});
        for (const bool rows : {false, true}) {
            Figure sqlBest;
            const qint64 members = referenceFigure(session, rows, sqlBest);
            qint64 n = 0;
            const Figure ours = measure([&] {
                n = rows ? qint64(engine.get_matching_subscribers(seg).size()) : engine.count_matching_subscribers(seg);
            });
            const double ratio = ours.median / sqlBest.median;
            // The ratio compares medians, so one slow run does not spoil it, while the 200 ms
            // limit takes the worst run. Medians of 90 ms and 50 ms give 1.80 and pass; a worst
            // run of 210 ms still fails the small size.
            const bool pass = n == members && ratio <= 2.0 && (!small || ours.worst < 200);
            ok = ok && pass;
            std::printf("consent, domain, open rate >= 0.5: %-5s %7lld members  median %7.1f ms  worst %7.1f ms; "
                        "plain SQL %7.1f ms; ratio %.2f (target <= 2%s) %s\n",
                        rows ? "list" : "count", n, ours.median, ours.worst, sqlBest.median, ratio,
                        small ? ", < 200 ms" : "", pass ? "ok" : "MISSED");
        }
    }
    if (!small)
        return ok;

    auto part = [&](const char* label, EngagementSnapshot::Needs needs) {
        // Constructing the snapshot is the work being timed. Nothing is matched here, hence 0
        // members and no target.
        report(label, measure([&] { EngagementSnapshot snap(session, needs); }), 0, 0);
    };
    EngagementSnapshot::Needs n;
    n.emailCount = true;
    part("aggregates: delivery counts", n);
    // Clears the needs set before, so that each figure covers only the aggregates in its label.
    n = {};
    n.openCount = n.clickCount = true;
    part("aggregates: open and click counts", n);
    n = {};
    n.lastOpen = n.lastClick = true;
    part("aggregates: latest open and click", n);
    // The cost of reading the rows without building a Subscriber from any, to set beside the list
    // figures.
    report("step through every subscriber row", measure([&] {
               auto q = session.query(BaseRepository<Subscriber>::selectSql().c_str());
               while (q.next())
                   ;
           }),
           0, 0);
    both("tag, name, total clicks > 1 (OR)",
         segment(SegmentCombineOperator::OR, {rule(SegmentField::TAGS, SegmentOperator::EQUALS, QStringLiteral("vip")),
                                              rule(SegmentField::NAME, SegmentOperator::CONTAINS, QStringLiteral("99")),
                                              rule(SegmentField::TOTAL_CLICKS, SegmentOperator::GREATER_THAN, 1)}),
         500);
    // "example" is in three of the four domains, so the address rule drops only mail.test and
    // leaves most of the narrowing to the other two.
    both("consent, address, last open within 30 days (AND)",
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
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up while the run goes on
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::FakeClock clock(NOW);
    // A variable that is set but is not a number reads as 0, not as the default.
    const int largeDeliveries = qEnvironmentVariableIsSet("BENCH_SEGMENT_LARGE_DELIVERIES")
                                    ? qEnvironmentVariableIntValue("BENCH_SEGMENT_LARGE_DELIVERIES")
                                    : 2;
    const int largeEvents = qEnvironmentVariableIsSet("BENCH_SEGMENT_LARGE_EVENTS")
                                ? qEnvironmentVariableIntValue("BENCH_SEGMENT_LARGE_EVENTS")
                                : 3;
    bool ok = true;
    std::vector<std::tuple<int, int, int>> sizes{{100000, 5, 10}, {1000000, largeDeliveries, largeEvents}};
    // Being set is enough, whatever the value. The large size must stay last in the list for this
    // to drop the right one.
    if (qEnvironmentVariableIsSet("BENCH_SEGMENT_SMALL_ONLY"))
        sizes.pop_back();
    for (const auto& [subscribers, deliveries, events] : sizes) {
        // Each size gets its own file. The session and engine below are declared after it and so
        // are gone before it is removed.
        test::TempDatabase db;
        {
            const auto start = std::chrono::steady_clock::now();
            populate(db.path(), subscribers, deliveries, events);
            auto s = db.session();
            std::printf("\npopulated %d subscribers, %lld delivery rows, %lld events in %.0f ms\n", subscribers,
                        s->scalarInt("SELECT count(*) FROM delivery_logs").value_or(0),
                        s->scalarInt("SELECT count(*) FROM email_events").value_or(0),
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        auto session = db.session();
        SegmentEngine engine(*session);
        // run() stands before && ok so that a miss at the first size does not skip the second.
        ok = run(*session, engine, subscribers) && ok;
    }
    std::printf("%s\n", ok ? "all targets met" : "some targets MISSED");
    return ok ? 0 : 1;
}
