// The upgrade of a file an older release wrote: 60,000 subscribers, 150 sent campaigns and BENCH_UPGRADE_ROWS
// older delivery rows (1,000,000 unless set) in random subscriber order. Targets: the upgrade takes no more than
// twice a plain copy of the file's tables (CREATE TABLE ... AS SELECT, on a copy of the same file), and the share it
// reports moves at least once a second, with a time left after its first seconds. Exits 1 when a target is missed.

#include "models/database.h"
#include "models/schema_upgrade.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sqlite3.h>
#include <thread>

using namespace vonnel;

namespace {

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Stops the whole program on an SQL error, since ratios from a half-built file would mean nothing.
void exec(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err);
        std::abort();
    }
}

// Writes the older tables by hand and fills them in one transaction. random() in SQLite takes no
// seed, so the delivery rows differ from one program run to the next; the comparison stays fair
// because both sides work on copies of the same file.
void makeOlderFile(const QString& path, qint64 rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The journal mode is set before BEGIN because SQLite cannot switch to or from WAL inside a
    // transaction. In DELETE mode the committed data sits in the one database file, so main() can
    // duplicate it with a plain file copy.
    exec(db, "PRAGMA journal_mode=DELETE; PRAGMA cache_size=-262144; BEGIN");
    // The insert into subscribers names no columns, so its values follow the order of the CREATE
    // TABLE, with id fifth. Ids are written explicitly, 1 to 60000 and 1 to 150, because the
    // delivery rows refer to these ranges. Campaign i is sent 7 * i days after 1 June 2023.
    exec(db,
         "CREATE TABLE subscribers (email VARCHAR(255) NOT NULL, name VARCHAR(255), consent_given BOOLEAN NOT NULL, "
         "consent_date DATETIME, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, "
         "PRIMARY KEY (id));"
         "CREATE TABLE campaigns (name VARCHAR(255) NOT NULL, subject VARCHAR(998) NOT NULL, body TEXT NOT NULL, "
         "sendgrid_template_id VARCHAR(100), template_id INTEGER, from_email VARCHAR(255), from_name VARCHAR(255), "
         "scheduled_for DATETIME, sent_at DATETIME, status VARCHAR(20) NOT NULL, id INTEGER NOT NULL, created_at "
         "DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id));"
         "CREATE TABLE delivery_logs (campaign_id INTEGER NOT NULL, subscriber_id INTEGER NOT NULL, "
         "sendgrid_message_id VARCHAR(100), status VARCHAR(20) NOT NULL, timestamp DATETIME NOT NULL, error_message "
         "TEXT, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id), "
         "FOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, FOREIGN KEY(subscriber_id) "
         "REFERENCES subscribers (id) ON DELETE CASCADE);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
         "INSERT INTO subscribers SELECT 'friend' || i || '@example.org', 'Friend ' || i, i % 3 > 0, "
         "'2023-05-01 10:00:00.000000', i, '2023-05-01 10:00:00.000000', '2023-05-01 10:00:00.000000' FROM n;"
         "CREATE UNIQUE INDEX ix_subscribers_email ON subscribers (email);"
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
         "INSERT INTO campaigns (name, subject, body, status, sent_at, id, created_at, updated_at) SELECT 'Letter ' || "
         "i, 'News ' || i, '<p>x</p>', 'sent', datetime('2023-06-01', printf('+%d days', i * 7)), i, "
         "datetime('2023-06-01', printf('+%d days', i * 7)), datetime('2023-06-01', printf('+%d days', i * 7)) FROM n;");
    // Each campaign's rows made over a few minutes, to random subscribers, with what became of them.
    const std::string n = std::to_string(rows);
    // i runs from 0 to rows - 1, and whole-number division splits it into 150 blocks, one a
    // campaign. With 1,000,000 rows, i = 6666 gives 999,900 / 1,000,000 = 0 and campaign 1, while
    // i = 6667 gives 1 and campaign 2. Times start at the campaign's sending time and advance one
    // second every 50 rows, up to 399 seconds. The CASE draws one number a row: four statuses get
    // 2 % each, delivered the other 92 %.
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + " - 1), "
        "r(i, c, at) AS (SELECT i, 1 + i * 150 / " + n + ", datetime('2023-06-01', printf('+%d days', (1 + i * 150 / " +
        n + ") * 7), printf('+%d seconds', (i % 20000) / 50)) FROM n) "
        "INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
        "error_message, id, created_at, updated_at) SELECT c, 1 + abs(random()) % 60000, 'sg' || i, "
        "CASE abs(random()) % 50 WHEN 0 THEN 'bounced' WHEN 1 THEN 'failed' WHEN 2 THEN 'opened' WHEN 3 THEN "
        "'clicked' ELSE 'delivered' END, at, NULL, i + 1, at, at FROM r";
    exec(db, fill);
    // A second pass, because the status is drawn at random during the insert and the error text
    // has to agree with what was stored. It touches about 4 % of the rows.
    exec(db, "UPDATE delivery_logs SET error_message = '550 5.1.1 User unknown' WHERE status IN ('bounced', 'failed')");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    // Setting BENCH_UPGRADE_LOG, to whatever value, turns on debug logging.
    setup_logging(qEnvironmentVariableIsSet("BENCH_UPGRADE_LOG") ? QStringLiteral("DEBUG") : QStringLiteral("WARNING"));
    const qint64 rows = qEnvironmentVariableIsSet("BENCH_UPGRADE_ROWS")
                            ? qEnvironmentVariableIntValue("BENCH_UPGRADE_ROWS")
                            : 1000000;
    // Holds the older file and both copies, and deletes them when main() returns.
    QTemporaryDir dir;
    const QString older = dir.filePath(QStringLiteral("older.db"));
    {
        const auto start = std::chrono::steady_clock::now();
        makeOlderFile(older, rows);
        std::printf("older file with %lld delivery rows made in %.0f ms\n", static_cast<long long>(rows),
                    msSince(start));
    }
    bool ok = true;

    // The reference: every table of the file copied once, as plain SQL does it.
    const QString copied = dir.filePath(QStringLiteral("copy.db"));
    QFile::copy(older, copied);
    double copyMs = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open(copied.toUtf8().constData(), &db);
        const auto start = std::chrono::steady_clock::now();
        // One transaction for the three tables. CREATE TABLE ... AS SELECT carries over rows but
        // no keys or indexes, so the reference is the bare cost of reading and writing the data.
        exec(db, "BEGIN; CREATE TABLE copy_subscribers AS SELECT * FROM subscribers; CREATE TABLE copy_campaigns AS "
                 "SELECT * FROM campaigns; CREATE TABLE copy_delivery_logs AS SELECT * FROM delivery_logs; COMMIT");
        copyMs = msSince(start);
        sqlite3_close(db);
    }

    // The upgrade, its reported progress sampled as the notice reads it.
    const QString upgraded = dir.filePath(QStringLiteral("upgraded.db"));
    QFile::copy(older, upgraded);
    // Tells the watching thread to stop; atomic because the two threads use it at the same time.
    std::atomic<bool> done{false};
    // Written by the watching thread alone and read by main() after join(), so they need no lock.
    // firstTimeLeft stays at -1 if no time left was ever given.
    double longestStill = 0, firstTimeLeft = -1;
    const auto start = std::chrono::steady_clock::now();
    // Polls the progress every 50 ms while the upgrade runs on the main thread, so the times it
    // measures are exact to about that step.
    std::thread watch([&] {
        double lastShare = -1;
        auto lastMove = std::chrono::steady_clock::now();
        while (!done.load()) {
            const UpgradeProgress p = upgrade_progress();
            const auto now = std::chrono::steady_clock::now();
            // Shares count once total is above 0. The first one seen only starts the clock, so the
            // wait before it is not taken for a standstill.
            if (p.total > 0 && p.share != lastShare) {
                if (lastShare >= 0)
                    longestStill = std::max(longestStill, std::chrono::duration<double, std::milli>(now - lastMove).count());
                lastShare = p.share;
                lastMove = now;
            }
            // static keeps the last step across the turns of the loop, so each change of step is
            // printed once.
            static int lastDone = -1;
            if (p.total > 0 && p.done != lastDone) {
                std::printf("  step %d of %d begins at %.0f ms, share %.2f\n", p.done + 1, p.total, msSince(start), p.share);
                lastDone = p.done;
            }
            if (p.seconds_left && firstTimeLeft < 0)
                firstTimeLeft = msSince(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    {
        // The inner scope destroys the session before the time is taken, so opening, upgrading and
        // closing all count.
        Session session(std::make_shared<Engine>(QStringLiteral("sqlite:///") + upgraded, false));
        create_all_tables(session);
        session.close();
    }
    // Taken before the join, which can last up to another 50 ms while the watching thread sleeps.
    const double upgradeMs = msSince(start);
    // Must come before join(), or the loop in the thread would not end and join() would wait
    // forever.
    done = true;
    watch.join();
    const double ratio = upgradeMs / copyMs;
    const bool fast = ratio <= 2.0;
    // Both parts are needed: no gap above a second between two changes of the share, and a time
    // left given at least once.
    const bool moving = longestStill <= 1000 && firstTimeLeft >= 0;
    ok = fast && moving;
    std::printf("upgrade %.0f ms, plain copy of its tables %.0f ms: ratio %.2f (target <= 2) %s\n", upgradeMs, copyMs,
                ratio, fast ? "ok" : "MISSED");
    std::printf("share held still at most %.0f ms (target <= 1000), time left first given after %.0f ms %s\n",
                longestStill, firstTimeLeft, moving ? "ok" : "MISSED");
    std::printf("%s\n", ok ? "all targets met" : "some targets MISSED");
    return ok ? 0 : 1;
}
