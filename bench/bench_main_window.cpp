// The main window over 1,000,000 subscribers in random address order, half of them named, some tagged.
// Target: each search keystroke refreshes the page (loader, model and page bar) in under 100 ms: the first, typed a
// second after the window is shown (the search's copy of the table is read ahead from the first frame on), those on a
// table as it was, also while another connection commits delivery rows (a send), the last page of a broad search, and
// the keystroke right after a change of the subscribers (an insert, an update of a name or an address, a delete)
// and a moment later. Each round's user and system time (getrusage) is printed beside the wall time, since page
// faults and fresh connections show there first, on a slower machine as wall time. Also prints, as figures only, the
// first paint of the window built in this process next to a bare window with a 50-row table, and this process's
// resident memory; the targets for those are the real program's, from process start, in bench_startup. Exits 1 on a
// miss.

#include "bench_subscribers.h"
#include "bench_timing.h"
#include "models/database.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "ui/main_window.h"
#include "ui/models/subscriber_table_model.h"
#include "ui/subscriber_list_view.h"
#include "utils/logging.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 1000000;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// This process's user and system time so far, in ms (every thread's).
struct CpuTime {
    double user = 0;
    double sys = 0;
    CpuTime operator-(const CpuTime& o) const { return {user - o.user, sys - o.sys}; }
};
CpuTime cpuNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

// Notes the first paint of any widget after it is armed.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

// Start to first paint of the window make() builds and shows, in ms; the window is closed afterwards.
template <class Make> double toFirstPaint(Make make) {
    FirstPaint probe;
    qApp->installEventFilter(&probe);
    const auto start = std::chrono::steady_clock::now();
    auto window = make();
    window->show();
    while (!probe.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double ms = msSince(start);
    qApp->removeEventFilter(&probe);
    window->close();
    window.reset();
    QCoreApplication::processEvents();
    return ms;
}

std::unique_ptr<QMainWindow> bareWindow() {
    auto w = std::make_unique<QMainWindow>();
    auto* table = new QTableWidget(50, 4, w.get());
    table->setHorizontalHeaderLabels(
        {QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Tags"), QStringLiteral("Consent")});
    for (int r = 0; r < 50; ++r) {
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("person%1@example.org").arg(r)));
        table->setItem(r, 1, new QTableWidgetItem(QStringLiteral("Person %1").arg(r)));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("donor")));
        table->setItem(r, 3, new QTableWidgetItem(QStringLiteral("Yes")));
    }
    w->setCentralWidget(table);
    w->resize(1280, 800);
    return w;
}

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures show up while the run goes on
    QApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        const auto t = std::chrono::steady_clock::now();
        bench::populateSubscribers(db.path(), SUBSCRIBERS);
        std::printf("populated %d subscribers in %.0f ms\n", SUBSCRIBERS, msSince(t));
    }
    get_settings_manager()->set_setup_complete(true);
    bool ok = true;

    const auto paired = bench::alternate(
        6, [&] { return toFirstPaint(bareWindow); },
        [&] { return toFirstPaint([] { return std::make_unique<MainWindow>(); }); });
    std::printf("in this process, show to first paint: main window %.1f ms, bare window with a 50-row table %.1f ms; "
                "ratio %.2f\n",
                paired->ours.median, paired->reference.median, paired->ratio());

    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 2;
    QCoreApplication::processEvents();
    std::printf("status bar: %s\n", qPrintable(window->count_label()->text()));

    SubscriberListView* view = window->subscriber_view();
    const QString word = QStringLiteral("anna");
    const CpuTime searchStart = cpuNow();
    // The time a person takes to reach the search box after the window appears, at the least.
    constexpr int FIRST_KEYSTROKE_AFTER_MS = 1000;
    QTest::qWait(FIRST_KEYSTROKE_AFTER_MS);
    const CpuTime readAhead = cpuNow() - searchStart;
    std::printf("first keystroke %d ms after the window is shown; meanwhile user %.0f ms, system %.0f ms\n",
                FIRST_KEYSTROKE_AFTER_MS, readAhead.user, readAhead.sys);
    for (int round = 0; round < 3; ++round) {
        const CpuTime roundStart = cpuNow();
        std::vector<double> ms;
        for (int n = 1; n <= word.size(); ++n) {
            const auto t = std::chrono::steady_clock::now();
            view->load_page(0, word.left(n));
            ms.push_back(msSince(t));
        }
        // Also a narrow search and one that matches nothing.
        for (const QString& text : {QStringLiteral("person99"), QStringLiteral("zzzz")}) {
            const auto t = std::chrono::steady_clock::now();
            view->load_page(0, text);
            ms.push_back(msSince(t));
        }
        const double worst = *std::max_element(ms.begin(), ms.end());
        const CpuTime spent = cpuNow() - roundStart;
        double wall = 0;
        for (double m : ms)
            wall += m;
        std::printf("search keystrokes round %d: worst %.1f ms (target 100); a=%.1f an=%.1f ann=%.1f anna=%.1f "
                    "person99=%.1f zzzz=%.1f; wall %.0f ms, user %.0f ms, system %.0f ms\n",
                    round + 1, worst, ms[0], ms[1], ms[2], ms[3], ms[4], ms[5], wall, spent.user, spent.sys);
        ok &= worst < 100.0;
    }
    // A broad search, its first page and then its last: the last page must cost what the first does.
    for (int round = 0; round < 2; ++round) {
        const CpuTime roundStart = cpuNow();
        const QString broad = QStringLiteral("k");
        auto t = std::chrono::steady_clock::now();
        view->load_page(0, broad);
        const double first = msSince(t);
        const int lastPage = view->model()->total_pages() - 1;
        t = std::chrono::steady_clock::now();
        view->load_page(lastPage, broad);
        const double last = msSince(t);
        const CpuTime spent = cpuNow() - roundStart;
        std::printf("broad search \"k\" (%lld matches): first page %.1f ms, last page (offset %lld) %.1f ms "
                    "(target 100 each); user %.0f ms, system %.0f ms\n",
                    static_cast<long long>(view->model()->total_count()), first,
                    static_cast<long long>(lastPage) * view->model()->page_size(), last, spent.user, spent.sys);
        ok &= first < 100.0 && last < 100.0;
        view->load_page(0, QStringLiteral("zzzz")); // the next round searches "k" afresh
    }
    // Keystrokes while a send runs: another connection commits a delivery row every few milliseconds, as a send
    // does. Those commits change no subscriber, so the search keeps its copy of the table.
    {
        {
            Session setup(db.engine());
            setup.exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) VALUES "
                       "('Bench', 'Subject', 'Body', 'sending', '2026-01-01 00:00:00', '2026-01-01 00:00:00')");
            setup.commit();
        }
        std::atomic<bool> stop = false;
        std::atomic<int> delivered = 0;
        std::thread sender([&] {
            Session writer(db.engine());
            const qint64 campaign = writer.scalarInt("SELECT max(id) FROM campaigns").value_or(1);
            for (qint64 id = 1; !stop.load(); ++id) {
                writer.exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, "
                            "updated_at) VALUES (?, ?, 'sent', '2026-01-01 00:00:00', '2026-01-01 00:00:00', "
                            "'2026-01-01 00:00:00')",
                            campaign, id);
                writer.commit();
                delivered.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        for (int round = 0; round < 2; ++round) {
            const CpuTime roundStart = cpuNow();
            const int deliveredBefore = delivered.load();
            std::vector<double> ms;
            for (const QString& text : {QStringLiteral("a"), QStringLiteral("an"), QStringLiteral("ann"),
                                        QStringLiteral("anna"), QStringLiteral("person99"), QStringLiteral("zzzz")}) {
                const auto t = std::chrono::steady_clock::now();
                view->load_page(0, text);
                ms.push_back(msSince(t));
            }
            const double worst = *std::max_element(ms.begin(), ms.end());
            const CpuTime spent = cpuNow() - roundStart;
            std::printf("search keystrokes during a send (%d delivery rows committed meanwhile): worst %.1f ms "
                        "(target 100); a=%.1f an=%.1f ann=%.1f anna=%.1f person99=%.1f zzzz=%.1f; user %.0f ms, "
                        "system %.0f ms\n",
                        delivered.load() - deliveredBefore, worst, ms[0], ms[1], ms[2], ms[3], ms[4], ms[5], spent.user,
                        spent.sys);
            ok &= worst < 100.0;
        }
        stop = true;
        sender.join();
    }
    // A keystroke right after a change of the subscribers (a commit of another connection): the copy of the table
    // is brought up to date with the changed rows off the window's thread, and the keystroke waits for that. After a
    // short pause that is over and the keystroke scans the copy alone.
    const struct {
        const char* what;
        const char* sql;
        int pauseMs;
    } changes[] = {
        {"a name", "UPDATE subscribers SET name = 'Anna Changed' || ?1 WHERE id = 1000 + ?1", 0},
        {"an insert",
         "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) VALUES ('anna.new' || ?1 || "
         "'@example.org', NULL, 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00')",
         0},
        {"an address", "UPDATE subscribers SET email = 'ann.changed' || ?1 || '@example.org' WHERE id = 2000 + ?1", 0},
        {"a delete", "DELETE FROM subscribers WHERE id = 900000 + ?1", 0},
        {"a name", "UPDATE subscribers SET name = 'Anna Changed' || ?1 WHERE id = 1000 + ?1", 300},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& change : changes) {
            const qint64 n = round * 10 + (&change - changes);
            {
                Session other(db.engine());
                other.exec(change.sql, n);
                other.commit();
            }
            if (change.pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(change.pauseMs));
            const CpuTime roundStart = cpuNow();
            const auto t = std::chrono::steady_clock::now();
            view->load_page(0, (n % 2) ? QStringLiteral("anna") : QStringLiteral("ann"));
            const double ms = msSince(t);
            const CpuTime spent = cpuNow() - roundStart;
            if (change.pauseMs == 0)
                std::printf("keystroke right after a change of the subscribers (%s): %.1f ms (target 100); user %.0f "
                            "ms, system %.0f ms\n",
                            change.what, ms, spent.user, spent.sys);
            else
                std::printf("keystroke %d ms after a change of the subscribers (%s): %.1f ms (target 100); user %.0f "
                            "ms, system %.0f ms\n",
                            change.pauseMs, change.what, ms, spent.user, spent.sys);
            ok &= ms < 100.0;
        }
    const CpuTime searching = cpuNow() - searchStart;
    std::printf("all searches: user %.0f ms, system %.0f ms\n", searching.user, searching.sys);
    view->load_page(0, word);
    std::printf("matches for \"anna\": %lld\n", static_cast<long long>(view->model()->total_count()));
    view->load_page(0, QString());
    QTest::qWait(500);
    const double idle = residentMb();
    std::printf("resident memory of this process (with the population) with the window idle: %.0f MB\n", idle);

    window->close();
    window.reset();
    std::printf("%s\n", ok ? "all targets met" : "TARGET MISSED");
    return ok ? 0 : 1;
}
