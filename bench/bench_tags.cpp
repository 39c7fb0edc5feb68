// Tags at 1,000,000 subscribers: 200 tags in six scripts, 0 to 4 a person in any order and letter case, some
// written with spaces around them (as an older import left them). Each figure is a ratio to its hand-written SQL in the same run:
// the tag rule (three segment counts, the tag count and the tag filter) within 1.5x of LIKE, a rename of a tag 30 %
// carry within 2x of a plain UPDATE ... replace(). Exits 1 when a target is missed.
// BENCH_TAGS_SUBSCRIBERS sets the size.

#include "bench_timing.h"
#include "models/segment.h"
#include "models/segment_rule.h"
#include "models/tag.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/segmentation/segment_engine.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <random>
#include <sqlite3.h>

using namespace vonnel;

namespace {

using bench::Paired;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Six scripts, a few tags spelled with accents or several words.
QStringList tagNames() {
    const char* const stems[] = {"Chor", "Хор", "Χορωδία", "متطوع", "合唱团", "Volunteer", "Vorstand", "Café-Team"};
    QStringList names;
    // Eight stems times 25 numbers make the 200 names: i = 0 gives Chor 01, i = 8 gives Chor 02
    // and i = 199 gives Café-Team 25. main() spells several of these names out in its queries, so
    // a change of stems or numbering must be carried over there.
    for (int i = 0; names.size() < 200; ++i)
        names << QStringLiteral("%1 %2").arg(QString::fromUtf8(stems[i % 8])).arg(i / 8 + 1, 2, 10, QLatin1Char('0'));
    // Replaces Volunteer 01 by the bare word, which is also a part of Volunteer 02 to Volunteer
    // 25. LIKE '%Volunteer%' therefore matches those longer tags too.
    names[5] = QStringLiteral("Volunteer");
    return names;
}

// Writes through its own SQLite connection, with one prepared INSERT in one transaction, and
// creates no table: subscribers must exist in the file. The seed is fixed, so a given build makes
// the same rows for the same count.
void populate(const QString& path, int count) {
    const QStringList names = tagNames();
    std::mt19937 rng(23);
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // A negative cache_size is in KiB, so this is 256 MiB of page cache.
    sqlite3_exec(db, "PRAGMA cache_size=-262144; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO subscribers (email, name, tags, consent_given, created_at, updated_at) "
                       "VALUES (?, ?, ?, 1, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')",
                       -1, &st, nullptr);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i : order) {
        const QByteArray email = QByteArray(bench::FIRST_NAMES[i % 10]).toLower() + "." + QByteArray::number(i) +
                                 "@example.org";
        const QByteArray name = QByteArray(bench::FIRST_NAMES[i % 10]) + " " + bench::LAST_NAMES[(i / 10) % 8];
        QStringList tags;
        // The choir is carried by about 30 %, in any letter case; the first eight tags are the commonest.
        if (rng() % 10 < 3)
            tags << (rng() % 4 ? names[0] : names[0].toUpper());
        const int n = int(rng() % 5);
        for (int t = 0; t < n; ++t) {
            // One draw in three comes from the first eight names, the rest from all 200. Each of
            // the first eight so has a chance of about 4.5 % a draw, any other about 0.33 %. The
            // choir tag can come up here again, so a person may hold it twice and its carriers
            // exceed the 30 % drawn above.
            const int which = rng() % 3 == 0 ? int(rng() % 8) : int(rng() % 200);
            QString tag = names[which];
            // Six draws in ten keep the spelling; upper case, lower case, a space before and a
            // space after take one in ten each.
            switch (rng() % 10) {
            case 0: tag = tag.toUpper(); break;
            case 1: tag = tag.toLower(); break;
            case 2: tag = QLatin1Char(' ') + tag; break;
            case 3: tag = tag + QLatin1Char(' '); break;
            default: break;
            }
            tags << tag;
        }
        const QByteArray text = tags.join(QLatin1Char(',')).toUtf8();
        sqlite3_bind_text(st, 1, email.constData(), int(email.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        // Someone with no tags gets NULL, not an empty text. That is about 14 % of the rows: 70 %
        // miss the choir tag and a fifth of those draw n = 0.
        if (text.isEmpty())
            sqlite3_bind_null(st, 3);
        else
            sqlite3_bind_text(st, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // ANALYZE comes after the COMMIT, when the rows are all in place, so that the query planner
    // has statistics of the full table for both sides of each comparison.
    sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Builds a segment in memory, without storing it. The rules are numbered 0, 1, 2 by their place in
// the vector before they are moved into the segment.
Segment segment(std::vector<SegmentRule> rules) {
    Segment seg(QStringLiteral("bench"), std::nullopt, SegmentCombineOperator::AND);
    seg.id = -1;
    for (size_t i = 0; i < rules.size(); ++i)
        rules[i].set_order(qint64(i));
    seg.set_rules(std::move(rules));
    return seg;
}

// Gives bench::alternate() its milliseconds. The clock is steady, so the result is never negative
// and alternate() does not take it for a failure.
double timed(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return msSince(start);
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering shows each result as soon as its line is complete, even when the output goes
    // to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    const int count =
        qEnvironmentVariableIsSet("BENCH_TAGS_SUBSCRIBERS") ? qEnvironmentVariableIntValue("BENCH_TAGS_SUBSCRIBERS")
                                                            : 1000000;
    test::TempDatabase db;
    {
        const auto start = std::chrono::steady_clock::now();
        populate(db.path(), count);
        std::printf("populated %d subscribers with 200 tags in six scripts in %.0f ms\n", count, msSince(start));
    }
    // Opened once populate() has committed and closed its own connection, so the two never compete
    // for the file.
    auto session = db.session();
    bool ok = true;
    // Prints one comparison and folds it into ok, which stays false once a single case has failed
    // or missed its target. A ratio equal to the target still passes.
    auto report = [&](const char* what, const std::optional<Paired>& p, double target) {
        if (!p) {
            std::printf("%-52s FAILED\n", what);
            ok = false;
            return;
        }
        const bool met = p->ratio() <= target;
        ok = ok && met;
        std::printf("%-52s ours %8.1f ms, hand-written SQL %8.1f ms: ratio %.2f (target <= %.1f) %s\n", what,
                    p->ours.median, p->reference.median, p->ratio(), target, met ? "ok" : "MISSED");
    };
    // Turns a count query into a timed case for bench::alternate(). The returned closure keeps the
    // bare pointer, so sql must outlive it, as a string literal does.
    auto sqlCount = [&](const char* sql) {
        return [&session, sql] {
            return timed([&] { session->scalarInt(sql); });
        };
    };

    SegmentEngine engine(*session);
    const QVariantList list{QStringLiteral("Chor 01"), QStringLiteral("Χορωδία 01"), QStringLiteral("合唱团 01")};
    // The same three questions as the LIKE queries below, in the same order. The two sides must be
    // changed together, or the ratio compares different work.
    const Segment rules[] = {
        segment({SegmentRule(-1, SegmentField::TAGS, SegmentOperator::EQUALS, QStringLiteral("Хор 01"))}),
        segment({SegmentRule(-1, SegmentField::TAGS, SegmentOperator::CONTAINS, QStringLiteral("Volunteer"))}),
        segment({SegmentRule(-1, SegmentField::TAGS, SegmentOperator::IN_LIST, list)}),
    };
    // Of the four runs the first only warms the caches, which leaves three timings a side and a
    // true middle value as the median.
    report("three tag-rule segment counts",
           bench::alternate(
               4,
               [&] {
                   return timed([&] {
                       // The pattern starts with %, so SQLite cannot seek in an index and has to
                       // look at every tags text. Its LIKE folds the case of ASCII letters only,
                       // so ХОР 01 is not matched here.
                       session->scalarInt("SELECT count(*) FROM subscribers WHERE tags LIKE '%Хор 01%'");
                       session->scalarInt("SELECT count(*) FROM subscribers WHERE tags LIKE '%Volunteer%'");
                       session->scalarInt("SELECT count(*) FROM subscribers WHERE tags LIKE '%Chor 01%' OR tags LIKE "
                                          "'%Χορωδία 01%' OR tags LIKE '%合唱团 01%'");
                   });
               },
               [&] {
                   return timed([&] {
                       for (const Segment& s : rules)
                           engine.count_matching_subscribers(s);
                   });
               }),
           1.5);
    TagRepository tags(*session);
    // Asked for in lower case, although the name in the list is Хор 01.
    report("tag count of a Cyrillic tag",
           bench::alternate(4, sqlCount("SELECT count(*) FROM subscribers WHERE tags LIKE '%Хор 01%'"),
                            [&] { return timed([&] { tags.count_subscribers_with(QStringLiteral("хор 01")); }); }),
           1.5);
    SubscriberRepository subscribers(*session);
    report("tag filter, first page of a Latin tag",
           bench::alternate(
               4,
               [&] {
                   // Both sides do a count and then fetch a page of 100 rows. The reference steps
                   // through its rows because SQLite computes them one at a time; without the loop
                   // the fetch would hardly be timed.
                   return timed([&] {
                       session->scalarInt("SELECT count(*) FROM subscribers WHERE tags LIKE '%Vorstand 01%'");
                       auto q = session->query("SELECT * FROM subscribers WHERE tags LIKE '%Vorstand 01%' LIMIT 100");
                       while (q.next())
                           ;
                   });
               },
               [&] {
                   return timed([&] {
                       subscribers.count_by_tag(QStringLiteral("vorstand 01"));
                       subscribers.get_by_tag(QStringLiteral("vorstand 01"), 100, 0);
                   });
               }),
           1.5);
    // Manage Tags' pass on opening against a pass reading every tags text (figure only: the list opens at once and
    // its counts follow).
    {
        // Three runs leave two timings after the warm-up, and figureOf() takes index 2 / 2 = 1 of
        // the sorted pair, so the median printed here is the slower of the two.
        const auto p = bench::alternate(
            3,
            [&] {
                return timed([&] {
                    auto q = session->query("SELECT tags FROM subscribers WHERE tags IS NOT NULL AND tags <> ''");
                    while (q.next())
                        q.toBlob(0);
                });
            },
            [&] {
                return timed([&] {
                    // The commit is inside the timing, so writing to disk counts as part of the
                    // pass.
                    tags.bring_in_step();
                    session->commit();
                });
            });
        // p is used unchecked because timed() gives no negative number, the one case in which
        // alternate() returns nothing. No target applies, so ok is left alone.
        std::printf("%-52s ours %8.1f ms, reading every tags text %8.1f ms: ratio %.2f\n",
                    "Manage Tags' counts on opening", p->ours.median, p->reference.median, p->ratio());
    }
    // A rename of the tag 30 % carry, there and back, against the plain replace() a user could write by hand
    // (which knows nothing of letter case or other spellings).
    {
        std::optional<Tag> choir = tags.find_by_name(QStringLiteral("Chor 01"));
        // Counted before the first rename, to be compared with the count after the last one.
        const qint64 carriers = tags.count_subscribers_with(QStringLiteral("Chor 01"));
        bool there = true;
        report(qPrintable(QStringLiteral("rename of a tag %1 carry").arg(carriers)),
               bench::alternate(
                   4,
                   [&] {
                       return timed([&] {
                           // there is flipped after our side has run, and the reference runs
                           // first, so within one run both go the same way. LIKE ignores ASCII
                           // case but replace() does not: a row with CHOR 01 is matched here, yet
                           // keeps its text.
                           session->exec(there ? "UPDATE subscribers SET tags = replace(tags, 'Chor 01', 'Chor X') "
                                                 "WHERE tags LIKE '%Chor 01%'"
                                               : "UPDATE subscribers SET tags = replace(tags, 'Chor X', 'Chor 01') "
                                                 "WHERE tags LIKE '%Chor X%'");
                           session->commit();
                       });
                   },
                   [&] {
                       return timed([&] {
                           tags.rename(*choir, there ? QStringLiteral("Chor X") : QStringLiteral("Chor 01"),
                                       std::nullopt, std::nullopt, [](double) {});
                           session->commit();
                           // Four runs flip this an even number of times, so the tag ends as Chor
                           // 01, the name its carriers were first counted under. An odd number of
                           // runs would leave it as Chor X.
                           there = !there;
                       });
                   }),
               2.0);
        // Every carrier went along each time, and the list kept one tag.
        const bool oneTag = tags.find_by_name(QStringLiteral("Chor X")).has_value() !=
                            tags.find_by_name(QStringLiteral("Chor 01")).has_value();
        // oneTag compares two has_value() results with !=, so it holds when exactly one of the
        // names is in the list: both would mean a leftover tag, neither a lost one.
        if (tags.count_subscribers_with(choir->name()) != carriers || !oneTag) {
            std::printf("the rename lost carriers\n");
            ok = false;
        }
    }
    std::printf("%s\n", ok ? "all targets met" : "some targets MISSED");
    return ok ? 0 : 1;
}
