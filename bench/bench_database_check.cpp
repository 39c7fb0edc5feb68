// What the start-up check of the database file costs over 1,000,000 subscribers: on a daily start (the file is in
// the write-ahead log and its schema is complete, so nothing will be written and the whole-file check is skipped),
// and on a start that must write first (here the switch to the write-ahead log, as after an older release), where
// the whole file is read by SQLite's quick_check on a connection that writes nothing; and the whole-file damage check
// that runs on a thread of its own after every start. Target: the daily check at most
// 50 ms. Exits 1 on a miss.

#include "bench_subscribers.h"
#include "bench_timing.h"
#include "models/database.h"
#include "models/database_damage_check.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>

using namespace vonnel;

namespace {

constexpr int SUBSCRIBERS = 1000000;
constexpr int RUNS = 5;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void toRollbackJournal(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    test::TempDatabase db;
    {
        const auto t = std::chrono::steady_clock::now();
        bench::populateSubscribers(db.path(), SUBSCRIBERS);
        std::printf("populated %d subscribers in %.0f ms; file of %.1f MB\n", SUBSCRIBERS, msSince(t),
                    double(QFileInfo(db.path()).size()) / 1e6);
    }
    const Engine engine(QStringLiteral("sqlite:///") + db.path(), false);
    const auto check = [&] { check_database_file(engine); };

    const bench::Figure daily = bench::measure(check, RUNS);
    const bool dailyOk = daily.median <= 50;
    std::printf("daily start, nothing to write: check %.1f ms (worst %.1f; target <= 50) %s\n", daily.median,
                daily.worst, dailyOk ? "ok" : "MISSED");

    // The whole-file read after the start, on a thread of its own while the window is in use.
    {
        const auto engineForCheck = std::make_shared<Engine>(QStringLiteral("sqlite:///") + db.path(), false);
        const bench::Figure after = bench::measure(
            [&] {
                DatabaseDamageCheck check(engineForCheck);
                QEventLoop loop;
                QObject::connect(&check, &DatabaseDamageCheck::finished, &loop, &QEventLoop::quit,
                                 Qt::QueuedConnection);
                check.start();
                loop.exec();
            },
            3);
        std::printf("after the start, on its own thread: whole-file damage check %.0f ms (worst %.0f)\n", after.median,
                    after.worst);
    }

    toRollbackJournal(db.path());
    const auto first = std::chrono::steady_clock::now();
    check();
    const double firstMs = msSince(first);
    const bench::Figure upgrade = bench::measure(check, RUNS);
    std::printf("start that writes first (journal switch): check with quick_check %.0f ms (worst %.0f; first run "
                "%.0f)\n",
                upgrade.median, upgrade.worst, firstMs);
    return dailyOk ? 0 : 1;
}
