// Subscriber page and status-bar counts over 100,000 subscribers, half of them named.
// Targets: a page of 50 with its total under 50 ms (empty and one-letter search); the two status-bar
// counts under 20 ms. Prints median and worst of several runs per case; exits 1 when a target is missed.

#include "bench_timing.h"
#include "models/subscriber.h"
#include "repositories/subscriber_repository.h"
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

// Loads generated subscribers through the repository, then times the calls behind the subscriber
// page and the status bar. In main, page() builds a closure for one page of one search, measure()
// runs it repeatedly, and report() prints the figure and folds a miss into ok, while info() only
// prints. The data follow from the row index alone, so expected totals are known and the closures
// abort on a wrong result, which keeps a fast but wrong answer from passing. The timed calls share
// one session, opened after the data are committed.
constexpr int SUBSCRIBERS = 100000;
constexpr int PAGE = 50;
constexpr int RUNS = 15;

using bench::Figure;

Figure measure(const std::function<void()>& fn) {
    return bench::measure(fn, RUNS);
}

// No randomness is used, so each run measures the same rows.
void populate(Session& session) {
    static const char* const first[] = {"Anna", "Ben",   "Clara", "David", "Eva",  "Farid", "Grace", "Hugo",
                                        "Ines", "Jonas", "Kira",  "Liam",  "Mona", "Nils",  "Olga",  "Pavel"};
    static const char* const last[] = {"Smith", "Garcia", "Novak", "Okafor", "Schmidt", "Rossi", "Tanaka", "Dubois"};
    static const char* const domains[] = {"example.org", "mail.test", "post.example.com", "web.example.net"};
    std::vector<Subscriber> batch;
    batch.reserve(SUBSCRIBERS);
    for (int i = 0; i < SUBSCRIBERS; ++i) {
        Subscriber s(QStringLiteral("%1.%2@%3")
                         .arg(QString::fromLatin1(first[i % 16]).toLower())
                         .arg(i)
                         .arg(QString::fromLatin1(domains[i % 4])));
        // Only even rows get a name. Halving i lets them reach all sixteen first names, where i %
        // 16 would reach eight, and sets the name apart from the address: row 6 is David Tanaka.
        if (i % 2 == 0)
            s.set_name(QStringLiteral("%1 %2").arg(QString::fromLatin1(first[(i / 2) % 16]),
                                                   QString::fromLatin1(last[i % 8])));
        // Rows whose last digit is 0 to 6 consent, exactly 70,000 of 100,000; the status-bar check
        // at the end relies on this share.
        if (i % 10 < 7)
            s.give_consent();
        batch.push_back(std::move(s));
    }
    SubscriberRepository(session).create_many(batch);
    session.commit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        auto s = db.session();
        const auto start = std::chrono::steady_clock::now();
        populate(*s);
        std::printf("populated %d subscribers in %.0f ms\n", SUBSCRIBERS,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    auto session = db.session();
    SubscriberRepository repo(*session);
    bool ok = true;
    auto report = [&](const char* label, const Figure& f, double target) {
        // The worst run decides, not the median, so a single slow run is a miss.
        const bool pass = f.worst < target;
        ok = ok && pass;
        std::printf("%-44s median %7.2f ms  worst %7.2f ms  (target < %.0f ms) %s\n", label, f.median, f.worst, target,
                    pass ? "ok" : "MISSED");
    };

    auto info = [&](const char* label, const Figure& f) {
        std::printf("%-44s median %7.2f ms  worst %7.2f ms  (for comparison)\n", label, f.median, f.worst);
    };

    // The subscriber page's loader: without search text get_all + count, with text the SQL search and its count.
    auto page = [&](const QString& text, qint64 pageNo) {
        // text and pageNo are captured by value because the closure outlives this call; repo lives
        // until main ends, so a reference will do.
        return [&repo, text, pageNo] {
            if (text.isEmpty()) {
                const auto rows = repo.get_all(PAGE, pageNo * PAGE);
                const qint64 total = repo.count();
                if (rows.empty() || total != SUBSCRIBERS)
                    std::abort();
            } else {
                const SubscriberPage result = repo.search_page_with_total(text, PAGE, pageNo * PAGE);
                // An empty page is accepted only when the offset lies at or past the total, as for
                // 'z' with a total of 0.
                if (result.total > pageNo * PAGE && result.rows.empty())
                    std::abort();
            }
        };
    };
    report("empty search, first page + total", measure(page(QString(), 0)), 50);
    // With 2,000 pages the middle one is page 1000, offset 50,000; the last is page 1999, offset
    // 99,950.
    report("empty search, middle page + total", measure(page(QString(), SUBSCRIBERS / PAGE / 2)), 50);
    report("empty search, last page + total", measure(page(QString(), SUBSCRIBERS / PAGE - 1)), 50);
    // 'a' matches every address; 'k' some addresses and more names; 'j' few; 'z' none.
    for (const char* letter : {"a", "k", "j", "z"}) {
        const QString text = QString::fromLatin1(letter);
        // Counted outside the timing, just to find the last page.
        const qint64 total = repo.count_search(text);
        // Pages count from 0. Subtracting 1 matters for exact multiples: 100 matches give page 1,
        // while 100 / 50 would point at the empty page 2.
        const qint64 last = total > 0 ? (total - 1) / PAGE : 0;
        std::printf("search '%s' matches %lld subscribers\n", letter, total);
        char label[64];
        std::snprintf(label, sizeof label, "search '%s', first page + total", letter);
        report(label, measure(page(text, 0)), 50);
        std::snprintf(label, sizeof label, "search '%s', middle page + total", letter);
        report(label, measure(page(text, last / 2)), 50);
        std::snprintf(label, sizeof label, "search '%s', last page + total", letter);
        report(label, measure(page(text, last)), 50);
    }
    // For comparison only: rows and total through two calls cost one more full scan for the count.
    info("search 'k', last page, search_page + count_search", measure([&] {
             const QString k = QStringLiteral("k");
             const qint64 total = repo.count_search(k);
             // The count has to come first here, because the offset of the last page is derived
             // from it.
             if (repo.search_page(k, PAGE, ((total - 1) / PAGE) * PAGE).empty())
                 std::abort();
         }));
    // The 20 ms target covers both counts together. Multiplying before dividing keeps the expected
    // 70,000 exact.
    report("status bar: count + count_consented", measure([&] {
               if (repo.count() != SUBSCRIBERS || repo.count_consented() != SUBSCRIBERS * 7 / 10)
                   std::abort();
           }),
           20);
    std::printf("%s\n", ok ? "all targets met" : "some targets MISSED");
    return ok ? 0 : 1;
}
