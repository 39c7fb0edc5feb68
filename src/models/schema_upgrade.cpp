#include "models/schema_upgrade.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/delivery_log.h"
#include "models/schema.h"
#include "models/subscriber.h"
#include "utils/logging.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <iterator>
#include <string>
#include <vector>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.models.database");
    return l;
}

QStringList columnNames(Session& s, const char* table) {
    QStringList names;
    const std::string pragma = std::string("PRAGMA table_info(") + table + ")";
    auto q = s.queryParams(pragma.c_str(), {});
    while (q.next())
        names << q.toText(1);
    return names;
}

// The names of the schema's objects of one type ("table", "index").
QStringList schemaNames(Session& s, const char* type) {
    QStringList names;
    auto q = s.query("SELECT name FROM sqlite_master WHERE type = ?", QString::fromLatin1(type));
    while (q.next())
        names << q.toText(0);
    return names;
}

// The name in "CREATE INDEX IF NOT EXISTS <name> ON ...".
QString createdIndexName(const char* sql) {
    const QString text = QString::fromLatin1(sql);
    const QString marker = QStringLiteral("IF NOT EXISTS ");
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return QString();
    const qsizetype from = at + marker.size();
    return text.mid(from, text.indexOf(QLatin1Char(' '), from) - from);
}

// The columns added after the first release, in the order the upgrade adds them. An older file of ours lacks some.
struct LaterColumn {
    const char* column;
    const char* table;
    const char* alter;
    const char* index = nullptr; // made with the column, in the same commit
};
const LaterColumn LATER_COLUMNS[] = {
    {"content_data", "campaigns", "ALTER TABLE campaigns ADD COLUMN content_data TEXT"},
    {"tags", "subscribers", "ALTER TABLE subscribers ADD COLUMN tags VARCHAR(1000)"},
    {"segment_id", "campaigns",
     "ALTER TABLE campaigns ADD COLUMN segment_id INTEGER REFERENCES segments(id) ON DELETE SET NULL"},
    {"sent_at", "delivery_logs", "ALTER TABLE delivery_logs ADD COLUMN sent_at DATETIME"},
    {"sent_account", "delivery_logs", "ALTER TABLE delivery_logs ADD COLUMN sent_account VARCHAR(64)",
     DeliveryLog::SENT_ACCOUNT_INDEX_SQL},
    // Set just before a row's message goes out: a "queued" row that has it is in doubt after a crash.
    {"attempted_at", "delivery_logs", "ALTER TABLE delivery_logs ADD COLUMN attempted_at DATETIME"},
    // The send a row belongs to; an older row counts as a run of its own, begun when it was made.
    // An older row gets the send it belonged to: a send queued its rows together, so a campaign's rows made with no
    // more than a minute between one and the next are one run, begun when its first row was made. (A run per row
    // would give the run summary a row for every delivery row.)
    {"run_started_at", "delivery_logs",
     "ALTER TABLE delivery_logs ADD COLUMN run_started_at DATETIME; "
     "CREATE TEMP TABLE older_runs AS SELECT campaign_id, created_at AS start FROM (SELECT campaign_id, created_at, "
     "lag(created_at) OVER (PARTITION BY campaign_id ORDER BY created_at) AS before FROM delivery_logs) WHERE before "
     "IS NULL OR julianday(created_at) - julianday(before) > 60.0 / 86400; "
     "CREATE INDEX temp.older_runs_start ON older_runs (campaign_id, start); "
     "UPDATE delivery_logs SET run_started_at = (SELECT max(start) FROM older_runs r WHERE r.campaign_id = "
     "delivery_logs.campaign_id AND r.start <= delivery_logs.created_at); "
     "DROP TABLE temp.older_runs",
     DeliveryLog::RUN_INDEX_SQL},
    // The wall-clock time a recurring series was chosen at; older rows derive it from their series' first row.
    {"anchor_local", "scheduled_campaigns", "ALTER TABLE scheduled_campaigns ADD COLUMN anchor_local DATETIME"},
};

// Indexes added after the first release. A new file gets them with its tables; the upgrade makes missing ones.
const char* const LATER_INDEXES[] = {
    // Covering indexes for the analytics page's grouped counts: they read the index alone, never the rows.
    "CREATE INDEX IF NOT EXISTS idx_deliverylogs_campaign_status_timestamp "
    "ON delivery_logs (campaign_id, status, timestamp)",
    // The campaign detail view pages a campaign's recipients newest first.
    "CREATE INDEX IF NOT EXISTS idx_deliverylogs_campaign_timestamp ON delivery_logs (campaign_id, timestamp)",
    "CREATE INDEX IF NOT EXISTS idx_events_campaign_type_timestamp_email "
    "ON email_events (campaign_id, event_type, event_timestamp, email, sg_event_id)",
    // The count of consented subscribers in the status bar is read from ix_subscribers_consented without
    // touching the table.
    Subscriber::CONSENTED_INDEX_SQL,
    // The search's count scans this narrow index instead of the whole rows (an import drops it meanwhile).
    Subscriber::SEARCH_INDEX_SQL,
    Campaign::LIST_INDEX_SQL,
    // The rows that did not go out (few, however long the history), with what the run accounts read of them: a
    // page's accounts read this small index, not rows scattered over the whole table.
    "CREATE INDEX IF NOT EXISTS ix_delivery_logs_unsent ON delivery_logs (campaign_id, status, error_message, "
    "attempted_at, sent_at, subscriber_id) WHERE status IN ('queued', 'failed')",
};

} // namespace

bool is_later_column(const QString& table, const QString& column) {
    return std::any_of(std::begin(LATER_COLUMNS), std::end(LATER_COLUMNS), [&](const LaterColumn& c) {
        return table == QLatin1String(c.table) && column == QLatin1String(c.column);
    });
}

QStringList declared_columns(const QString& createSql) {
    QStringList names;
    for (const QString& line : createSql.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('\t')))
            continue;
        QString name = line.mid(1).section(QLatin1Char(' '), 0, 0);
        // A keyword used as a name ("order") is quoted.
        if (name.size() > 1 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        static const QStringList constraints = {QStringLiteral("PRIMARY"), QStringLiteral("FOREIGN"),
                                                QStringLiteral("UNIQUE"), QStringLiteral("CONSTRAINT"),
                                                QStringLiteral("CHECK")};
        if (!name.isEmpty() && !constraints.contains(name))
            names << name;
    }
    return names;
}

bool schema_upgrade_needed(const QStringList& tables, const std::function<QStringList(const char* table)>& columnsOf,
                           const QStringList& names) {
    for (const TableSchema& t : all_tables())
        if (!tables.contains(t.name))
            return true;
    for (const LaterColumn& step : LATER_COLUMNS)
        if (!columnsOf(step.table).contains(QLatin1String(step.column)))
            return true;
    for (const DerivedTable& d : derived_tables()) {
        if (!tables.contains(d.name))
            return true;
        for (const QString& trigger : d.triggers)
            if (!names.contains(trigger))
                return true;
    }
    return std::any_of(std::begin(LATER_INDEXES), std::end(LATER_INDEXES),
                       [&](const char* sql) { return !names.contains(createdIndexName(sql)); });
}

namespace {

// SQLite's virtual machine steps per row a step goes through, as measured on upgrades of long histories: the work
// SQLite reports turned into rows within a step. A step that does more stops at its share until it ends.
constexpr double STEPS_PER_ROW = 17;
// How often SQLite reports its work: often enough for a bar that moves several times a second.
constexpr int REPORT_EVERY = 10000;

std::atomic<int> g_stepsDone{0};
std::atomic<int> g_stepsTotal{0};
std::atomic<qint64> g_vmSteps{0}; // within the step under way
std::mutex g_weightsMutex;
std::vector<double> g_weights; // rows each step goes through (at least one)
std::chrono::steady_clock::time_point g_started;
std::chrono::steady_clock::time_point g_stepStarted;

int countWork(void*) {
    g_vmSteps.fetch_add(REPORT_EVERY, std::memory_order_relaxed);
    return 0;
}

// Counts the upgrade's steps and SQLite's work while it runs, and ends the count however it ends.
struct Steps {
    Steps(Session& s, std::vector<double> weights) : m_db(s.handle()) {
        {
            std::lock_guard lock(g_weightsMutex);
            g_weights = std::move(weights);
            g_started = g_stepStarted = std::chrono::steady_clock::now();
        }
        g_vmSteps.store(0);
        g_stepsDone.store(0);
        g_stepsTotal.store(int(g_weights.size()));
        sqlite3_progress_handler(m_db, REPORT_EVERY, countWork, nullptr);
    }
    ~Steps() {
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        g_stepsTotal.store(0);
        g_stepsDone.store(0);
        std::lock_guard lock(g_weightsMutex);
        g_weights.clear();
    }
    void next() {
        const int done = g_stepsDone.load();
        log()->debug("Upgrade step {} of {}: {} virtual machine steps", done + 1, g_stepsTotal.load(), g_vmSteps.load());
        {
            std::lock_guard lock(g_weightsMutex);
            g_stepStarted = std::chrono::steady_clock::now();
        }
        g_vmSteps.store(0);
        g_stepsDone.fetch_add(1);
    }
    sqlite3* m_db;
};

qint64 rowsOf(Session& s, const QStringList& existing, const char* table) {
    if (!existing.contains(QLatin1String(table)))
        return 0;
    const std::string sql = std::string("SELECT max(rowid) FROM ") + table; // a count would read the table
    return s.scalarInt(sql.c_str()).value_or(0);
}

} // namespace

UpgradeProgress upgrade_progress() {
    UpgradeProgress p{g_stepsDone.load(), g_stepsTotal.load()};
    if (p.total == 0)
        return p;
    std::lock_guard lock(g_weightsMutex);
    if (g_weights.size() != size_t(p.total))
        return p;
    double whole = 0, done = 0;
    for (size_t i = 0; i < g_weights.size(); ++i) {
        whole += g_weights[i];
        if (int(i) < p.done)
            done += g_weights[i];
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - g_started).count();
    if (p.done < p.total) {
        // Within the step: SQLite's work, or where the pace of the steps done puts it (a commit reports no work).
        const double current = g_weights[size_t(p.done)];
        double within = double(g_vmSteps.load()) / (current * STEPS_PER_ROW);
        if (done > 0) {
            const double inStep = std::chrono::duration<double>(now - g_stepStarted).count();
            const double secondsPerWeight = (elapsed - inStep) / done;
            within = std::max(within, inStep / (secondsPerWeight * current));
        }
        // Past 80 % of the step it slows, never stops: an estimate short of the truth holds no bar still.
        if (within > 0.8)
            within = 0.8 + 0.2 * (1 - std::exp(-(within - 0.8) / 0.2));
        done += current * within;
    }
    p.share = whole > 0 ? std::clamp(done / whole, 0.0, 1.0) : 0;
    if (p.share > 0.02 && elapsed > 1)
        p.seconds_left = elapsed * (1 - p.share) / p.share;
    return p;
}

QString upgrade_progress_text(const UpgradeProgress& p) {
    QString text = QStringLiteral("Step %1 of %2 · %3 % done")
                       .arg(std::min(p.done + 1, p.total))
                       .arg(p.total)
                       .arg(int(p.share * 100));
    if (p.seconds_left) {
        const int s = int(std::ceil(*p.seconds_left));
        if (s < 60)
            text += QStringLiteral(" · about %1 s left").arg(std::max(1, (s + 4) / 5 * 5));
        else
            text += QStringLiteral(" · about %1 min left").arg((s + 30) / 60);
    }
    return text;
}

void create_all_tables() {
    const std::shared_ptr<Engine> e = engine();
    check_database_file(*e);
    Session s(e);
    create_all_tables(s);
    s.close();
}

void create_all_tables(Session& s) {
    log()->info("Creating all database tables...");
    // What is missing is found first: at an ordinary start nothing is, and a write transaction would wait out
    // another program's long write for nothing.
    const QStringList existing = schemaNames(s, "table");
    std::vector<const TableSchema*> missingTables;
    for (const TableSchema& t : all_tables())
        if (!existing.contains(t.name))
            missingTables.push_back(&t);
    std::vector<const LaterColumn*> missingColumns;
    for (const LaterColumn& step : LATER_COLUMNS)
        if (existing.contains(QLatin1String(step.table)) &&
            !columnNames(s, step.table).contains(QLatin1String(step.column)))
            missingColumns.push_back(&step);
    const QStringList presentIndexes = schemaNames(s, "index");
    const bool missingIndex = std::any_of(std::begin(LATER_INDEXES), std::end(LATER_INDEXES), [&](const char* sql) {
        return !presentIndexes.contains(createdIndexName(sql));
    });
    const QStringList presentTriggers = schemaNames(s, "trigger");
    std::vector<const DerivedTable*> missingDerived;
    for (const DerivedTable& d : derived_tables())
        if (!existing.contains(d.name) || std::any_of(d.triggers.begin(), d.triggers.end(),
                                                      [&](const QString& t) { return !presentTriggers.contains(t); }))
            missingDerived.push_back(&d);
    if (missingTables.empty() && missingColumns.empty() && !missingIndex && missingDerived.empty()) {
        log()->info("Database tables created successfully");
        return;
    }
    // Each step weighed by the rows it goes through, for the share the notice shows.
    std::vector<double> weights;
    for (size_t i = 0; i < missingTables.size(); ++i)
        weights.push_back(1);
    // Weights as measured on long histories, in about the same time each: a column filled by an UPDATE over its rows
    // costs about ten times an index over them, the derived counts about two, writing it all out at the commit four.
    const double historyRows = double(rowsOf(s, existing, "delivery_logs"));
    for (const LaterColumn* step : missingColumns)
        weights.push_back(1 + double(rowsOf(s, existing, step->table)) * ((step->index ? 0.5 : 0) +
                                                                           (std::strstr(step->alter, "UPDATE") ? 5 : 0)));
    {
        double indexRows = 1;
        for (const char* sql : LATER_INDEXES)
            if (!presentIndexes.contains(createdIndexName(sql))) {
                const QString text = QString::fromLatin1(sql);
                const QString table = text.section(QStringLiteral(" ON "), 1).section(QLatin1Char(' '), 0, 0);
                indexRows += double(rowsOf(s, existing, table.toLatin1().constData())) / 2;
            }
        weights.push_back(indexRows);
    }
    for (size_t i = 0; i < missingDerived.size(); ++i)
        weights.push_back(1 + historyRows);
    weights.push_back(1 + historyRows * 2); // the commit
    // One transaction for all of it: an upgrade the disk cuts short is rolled back whole, and the file is as it
    // was, not half upgraded.
    Steps steps(s, std::move(weights));
    try {
        s.begin();
        for (const TableSchema* t : missingTables) {
            s.execScript(t->createSql.toUtf8().constData());
            for (const QString& idx : t->indexSql)
                s.execScript(idx.toUtf8().constData());
            steps.next();
        }
        for (const LaterColumn* step : missingColumns) {
            log()->info("Adding {} column to {} table...", step->column, step->table);
            s.execScript(step->alter);
            if (step->index)
                s.execScript(step->index);
            steps.next();
        }
        for (const char* sql : LATER_INDEXES)
            s.execScript(sql);
        steps.next();
        // Filled from the rows there are, in the same commit: the counts are never read half made.
        for (const DerivedTable* d : missingDerived) {
            s.execScript(d->buildSql.toUtf8().constData());
            steps.next();
        }
        s.commit();
        steps.next();
    } catch (...) {
        try {
            s.rollback();
        } catch (...) {
        }
        throw;
    }
    for (const LaterColumn* step : missingColumns)
        log()->info("{} column added successfully", step->column);
    log()->info("Database tables created successfully");
}

} // namespace vonnel
