#include "models/database.h"

#include "database/database_config.h"
#include "models/campaign.h"
#include "models/database_instance_lock.h"
#include "models/delivery_log.h"
#include "models/schema.h"
#include "models/subscriber.h"
#include "models/table_changes.h"
#include "models/text_match.h"
#include "models/unusable_database_file.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <sqlite3.h>
#include <unistd.h>

namespace vonnel {

namespace {

// Set before SQLite starts (any first open starts it): a statement's undo journal is kept in memory, never in a
// temporary file. One stored event changes a page in each of some fifteen indexes, so nearly every such statement
// inside a longer transaction went past the 64 KiB kept by default. (Debian's SQLite 3.40 fails a spill from a
// larger in-memory journal with "database or disk is full", so no bound is set instead of a larger one.)
[[maybe_unused]] const bool g_statementJournalInMemory = sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1) == SQLITE_OK;

Logger log() {
    static Logger l = get_logger("vonnel_app.models.database");
    return l;
}
Logger sqlLog() {
    static Logger l = get_logger("vonnel_app.models.database.sql");
    return l;
}

// SQLite found the file's pages or header not as it wrote them.
bool isDamage(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

std::mutex g_writersMutex;
// Sessions of this process holding a named write transaction open, with the name.
std::vector<std::pair<const Session*, QString>>& longWriters() {
    static std::vector<std::pair<const Session*, QString>> writers;
    return writers;
}

std::mutex g_engineMutex;
std::shared_ptr<Engine> g_engine;

QString envOr(const char* name, const QString& fallback) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

bool isSensitiveName(const QString& name) {
    const QString n = name.toLower();
    return n.contains(QLatin1String("token")) || n.contains(QLatin1String("secret")) ||
           n.contains(QLatin1String("password")) || n.contains(QLatin1String("api_key"));
}

// Bound text as one log line: control and line-breaking characters are written as escapes, so a value
// cannot start a log line of its own.
QString escapeForLog(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\'':
            out += QLatin1String("\\'");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        const QChar::Category c = ch.category();
        if (c == QChar::Other_Control || c == QChar::Separator_Line || c == QChar::Separator_Paragraph)
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

// For each '?' of the statement, the column it is compared with or inserted into.
QStringList placeholderColumns(const QString& sql) {
    QStringList out;
    static const QRegularExpression insertRe(
        QStringLiteral("^\\s*INSERT\\s+(?:OR\\s+\\w+\\s+)?INTO\\s+\\w+\\s*\\(([^)]*)\\)\\s*VALUES"),
        QRegularExpression::CaseInsensitiveOption);
    auto m = insertRe.match(sql);
    if (m.hasMatch()) {
        for (const QString& c : m.captured(1).split(QLatin1Char(',')))
            out << c.trimmed();
    }
    static const QRegularExpression identRe(QStringLiteral("([A-Za-z_][A-Za-z0-9_]*)\\W*$"));
    int searchFrom = 0;
    int index = 0;
    while (true) {
        int pos = sql.indexOf(QLatin1Char('?'), searchFrom);
        if (pos < 0)
            break;
        if (index >= out.size()) {
            auto im = identRe.match(sql.left(pos));
            out << (im.hasMatch() ? im.captured(1) : QString());
        }
        ++index;
        searchFrom = pos + 1;
    }
    return out;
}

} // namespace

QString describe_sql_params(const char* sql, const SqlParams& params) {
    const QStringList cols = placeholderColumns(QString::fromUtf8(sql));
    QStringList parts;
    for (size_t i = 0; i < params.size(); ++i) {
        const QString col = int(i) < cols.size() ? cols.at(int(i)) : QString();
        if (isSensitiveName(col) && !std::holds_alternative<std::monostate>(params[i])) {
            parts << QStringLiteral("'***'");
            continue;
        }
        const SqlValue& v = params[i];
        if (std::holds_alternative<std::monostate>(v))
            parts << QStringLiteral("None");
        else if (auto p = std::get_if<qint64>(&v))
            parts << QString::number(*p);
        else if (auto d = std::get_if<double>(&v))
            parts << QString::number(*d, 'g', 17);
        else if (auto s = std::get_if<QString>(&v))
            parts << QLatin1Char('\'') + escapeForLog(*s) + QLatin1Char('\'');
        else
            parts << QStringLiteral("<%1 bytes>").arg(std::get<QByteArray>(v).size());
    }
    return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// ---- Engine ----

Engine::Engine(QString url, bool echo) : m_url(std::move(url)), m_echo(echo) {
    static const QString prefix = QStringLiteral("sqlite:///");
    if (!m_url.startsWith(prefix))
        throw DatabaseError("Unsupported database URL (only sqlite:/// is supported): " + maskUrl(m_url).toStdString());
    m_path = m_url.mid(prefix.size());
    if (m_path.isEmpty())
        m_path = QStringLiteral(":memory:");
}

std::shared_ptr<Engine> Engine::fromEnvironment() {
    QString url = QString::fromLocal8Bit(qgetenv("DATABASE_URL"));
    if (url.isEmpty())
        url = QStringLiteral("sqlite:///") + envOr("DB_PATH", QString::fromLatin1(DatabaseConfig::DEFAULT_DB_PATH));
    const bool echo = envOr("LOG_LEVEL", QStringLiteral("INFO")).toUpper() == QLatin1String("DEBUG");
    log()->info("Creating database engine: {}", maskUrl(url));
    return std::make_shared<Engine>(url, echo);
}

QString Engine::maskUrl(const QString& url) {
    // Nothing to mask without credentials; the expression is compiled only for a URL that may hold some.
    if (!url.contains(QLatin1Char('@')))
        return url;
    static const QRegularExpression re(QStringLiteral("(://[^:/@]*:)([^@]*)(@)"));
    QString out = url;
    out.replace(re, QStringLiteral("\\1***\\3"));
    return out;
}

void Engine::markDamaged(const std::string& detail) const {
    if (!m_damaged.exchange(true))
        log()->error("The database file {} is damaged ({}); nothing more is written to it", m_path, detail);
}

void Engine::holdInstanceLock(std::shared_ptr<DatabaseInstanceLock> lock) {
    m_instanceLock = std::move(lock);
}

void Engine::releaseInstanceLock() {
    m_instanceLock.reset();
}

bool Engine::holdsInstanceLock() const {
    return m_instanceLock != nullptr;
}

sqlite3* Engine::openConnection(int busyTimeoutMs, bool switchToWal) const {
    sqlite3* db = nullptr;
    const QByteArray p = m_path.toUtf8();
    int rc = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw DatabaseError("unable to open database file " + p.toStdString() + ": " + msg, rc);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs < 0 ? m_busyTimeoutMs : busyTimeoutMs);
    sqlite3_extended_result_codes(db, 1);
    auto run = [&](const char* sql) {
        char* err = nullptr;
        int r = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        if (r != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(r);
            sqlite3_free(err);
            sqlite3_close(db);
            if (isDamage(r))
                markDamaged(msg);
            throw DatabaseError(msg, r);
        }
    };
    run("PRAGMA foreign_keys=ON");
    if (switchToWal && m_path != QLatin1String(":memory:"))
        run("PRAGMA journal_mode=WAL");
    // Each commit reaches the disk before it returns: a delivery marked "sent" must survive a power cut, or the
    // message would go out again.
    run("PRAGMA synchronous=FULL");
    // 32 MiB of page cache instead of 2: a large import's inserts into the address index stay in memory instead of
    // spilling to the WAL in the middle of the transaction.
    run("PRAGMA cache_size=-32768");
    register_text_match(db);
    watch_table_changes(db, m_path);
    return db;
}

std::shared_ptr<Engine> engine() {
    std::lock_guard lock(g_engineMutex);
    if (!g_engine)
        g_engine = Engine::fromEnvironment();
    return g_engine;
}

void set_engine_for_testing(std::shared_ptr<Engine> e) {
    std::lock_guard lock(g_engineMutex);
    g_engine = std::move(e);
}

std::unique_ptr<Session> get_session() {
    return std::make_unique<Session>(engine());
}

// ---- Query ----

Query::Query(Session* session, sqlite3_stmt* stmt, bool* inUse) : m_session(session), m_stmt(stmt), m_inUse(inUse) {}

Query::Query(Query&& o) noexcept : m_session(o.m_session), m_stmt(o.m_stmt), m_inUse(o.m_inUse) {
    o.m_stmt = nullptr;
    o.m_inUse = nullptr;
}

Query::~Query() {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    if (m_inUse)
        *m_inUse = false;
}

bool Query::next() {
    if (!m_stmt)
        return false;
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    m_session->fail(rc, "query");
}

bool Query::isNull(int col) const {
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}
qint64 Query::toInt(int col) const {
    return sqlite3_column_int64(m_stmt, col);
}
double Query::toDouble(int col) const {
    return sqlite3_column_double(m_stmt, col);
}
QString Query::toText(int col) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(m_stmt, col)) : QString();
}
std::optional<QString> Query::toOptText(int col) const {
    if (isNull(col))
        return std::nullopt;
    return toText(col);
}
std::optional<qint64> Query::toOptInt(int col) const {
    if (isNull(col))
        return std::nullopt;
    return toInt(col);
}
std::optional<double> Query::toOptDouble(int col) const {
    if (isNull(col))
        return std::nullopt;
    return toDouble(col);
}
std::optional<bool> Query::toOptBool(int col) const {
    if (isNull(col))
        return std::nullopt;
    return toInt(col) != 0;
}
OptDateTime Query::toDateTime(int col) const {
    if (isNull(col))
        return std::nullopt;
    return DateTime::parse(toText(col));
}
QByteArray Query::toBlob(int col) const {
    auto p = static_cast<const char*>(sqlite3_column_blob(m_stmt, col));
    return p ? QByteArray(p, sqlite3_column_bytes(m_stmt, col)) : QByteArray();
}
int Query::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

// ---- Session ----

Session::Session(std::shared_ptr<Engine> e, int busyTimeoutMs, bool switchToWal) : m_engine(std::move(e)) {
    m_db = m_engine->openConnection(busyTimeoutMs, switchToWal);
}

void Session::setBusyTimeout(int ms) {
    if (m_db)
        sqlite3_busy_timeout(m_db, ms);
}

Session::~Session() {
    try {
        close();
    } catch (...) {
    }
}

void Session::ensureOpen() const {
    if (!m_db)
        throw DatabaseError("session is closed");
}

void Session::fail(int rc, const char* context) const {
    const int primary = rc & 0xff;
    std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    if (primary == SQLITE_CONSTRAINT)
        throw IntegrityError(msg, rc);
    if (isDamage(rc))
        m_engine->markDamaged(msg);
    if (primary == SQLITE_FULL)
        m_engine->noteFullDisk();
    throw DatabaseError(std::string(context) + ": " + msg, rc, msg);
}

sqlite3_stmt* Session::prepare(const char* sql, bool** inUse) {
    ensureOpen();
    auto& slot = m_cache[sql];
    Cached* c = slot.get();
    if (c && c->inUse) {
        // The cached statement is being iterated (a nested query): use a one-off one.
        m_oneOff.push_back(std::make_unique<Cached>());
        c = m_oneOff.back().get();
    } else if (!c) {
        slot = std::make_unique<Cached>();
        c = slot.get();
    }
    if (!c->stmt) {
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &c->stmt, nullptr);
        if (rc != SQLITE_OK)
            fail(rc, "prepare");
    }
    c->inUse = true;
    *inUse = &c->inUse;
    return c->stmt;
}

void Session::bindAll(sqlite3_stmt* stmt, const SqlParams& params) {
    const int expected = sqlite3_bind_parameter_count(stmt);
    if (expected != int(params.size()))
        throw DatabaseError("wrong number of parameters: expected " + std::to_string(expected) + ", got " +
                            std::to_string(params.size()));
    for (int i = 0; i < int(params.size()); ++i) {
        const SqlValue& v = params[size_t(i)];
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(v)) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else if (auto p = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(stmt, i + 1, *p);
        } else if (auto d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        } else if (auto s = std::get_if<QString>(&v)) {
            const QByteArray u = s->toUtf8();
            rc = sqlite3_bind_text(stmt, i + 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        } else {
            const QByteArray& b = std::get<QByteArray>(v);
            rc = sqlite3_bind_blob(stmt, i + 1, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            fail(rc, "bind");
    }
}

void Session::echo(const char* sql, const SqlParams& params) const {
    if (!m_engine->echo())
        return;
    sqlLog()->info("{}", sql);
    sqlLog()->info("[parameters] {}", describe_sql_params(sql, params));
}

Query Session::queryParams(const char* sql, const SqlParams& params) {
    bool* inUse = nullptr;
    sqlite3_stmt* stmt = prepare(sql, &inUse);
    Query q(this, stmt, inUse);
    bindAll(stmt, params);
    echo(sql, params);
    return q;
}

int Session::execParams(const char* sql, const SqlParams& params) {
    begin();
    bool* inUse = nullptr;
    sqlite3_stmt* stmt = prepare(sql, &inUse);
    Query q(this, stmt, inUse);
    bindAll(stmt, params);
    echo(sql, params);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail(rc, "exec");
    return sqlite3_changes(m_db);
}

qint64 Session::lastInsertId() const {
    ensureOpen();
    return sqlite3_last_insert_rowid(m_db);
}

bool Session::inTransaction() const {
    return m_db && !sqlite3_get_autocommit(m_db);
}

void Session::execScript(const char* sql) {
    ensureOpen();
    echo(sql, {});
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        if ((rc & 0xff) == SQLITE_CONSTRAINT)
            throw IntegrityError(msg, rc);
        if (isDamage(rc))
            m_engine->markDamaged(msg);
        if ((rc & 0xff) == SQLITE_FULL)
            m_engine->noteFullDisk();
        throw DatabaseError(msg, rc);
    }
}

void Session::begin() {
    ensureOpen();
    if (m_engine->damaged())
        throw DatabaseError("the database file is damaged; nothing more is written to it", SQLITE_CORRUPT);
    if (inTransaction())
        return;
    execScript("BEGIN IMMEDIATE");
    if (!m_writerName.isEmpty()) {
        std::lock_guard lock(g_writersMutex);
        longWriters().emplace_back(this, m_writerName);
    }
}

void Session::noteTransactionEnded() {
    if (m_writerName.isEmpty() || inTransaction())
        return;
    std::lock_guard lock(g_writersMutex);
    std::erase_if(longWriters(), [this](const auto& w) { return w.first == this; });
}

QString open_long_writer() {
    std::lock_guard lock(g_writersMutex);
    return longWriters().empty() ? QString() : longWriters().front().second;
}

void Session::commit() {
    if (!inTransaction())
        return;
    try {
        execScript("COMMIT");
    } catch (...) {
        noteTransactionEnded();
        throw;
    }
    noteTransactionEnded();
}

void Session::rollback() {
    if (inTransaction()) {
        // Statements still iterating would keep the rollback from completing cleanly.
        for (auto& [sql, c] : m_cache)
            if (c->stmt)
                sqlite3_reset(c->stmt);
        try {
            execScript("ROLLBACK");
        } catch (...) {
            noteTransactionEnded();
            throw;
        }
        noteTransactionEnded();
    }
}

void Session::close() {
    if (!m_db)
        return;
    try {
        rollback();
    } catch (...) {
    }
    for (auto& [sql, c] : m_cache)
        if (c->stmt)
            sqlite3_finalize(c->stmt);
    for (auto& c : m_oneOff)
        if (c->stmt)
            sqlite3_finalize(c->stmt);
    m_cache.clear();
    m_oneOff.clear();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    noteTransactionEnded();
}

Session::Savepoint::Savepoint(Session& s) : m_session(s) {
    s.begin();
    m_name = "sp_" + std::to_string(++s.m_savepointCounter);
    s.execScript(("SAVEPOINT " + m_name).c_str());
}

Session::Savepoint::~Savepoint() {
    if (!m_done) {
        try {
            rollback();
        } catch (...) {
        }
    }
}

void Session::Savepoint::release() {
    if (m_done)
        return;
    m_done = true;
    m_session.execScript(("RELEASE " + m_name).c_str());
}

void Session::Savepoint::rollback() {
    if (m_done)
        return;
    m_done = true;
    m_session.execScript(("ROLLBACK TO " + m_name + "; RELEASE " + m_name).c_str());
}

// ---- schema ----

namespace {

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
    {"run_started_at", "delivery_logs",
     "ALTER TABLE delivery_logs ADD COLUMN run_started_at DATETIME; "
     "UPDATE delivery_logs SET run_started_at = created_at",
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
};

bool isLaterColumn(const QString& table, const QString& column) {
    return std::any_of(std::begin(LATER_COLUMNS), std::end(LATER_COLUMNS), [&](const LaterColumn& c) {
        return table == QLatin1String(c.table) && column == QLatin1String(c.column);
    });
}

// The column names a CREATE TABLE statement of ours declares: each "\t<name> <type>" line; constraint lines
// (PRIMARY KEY, FOREIGN KEY, UNIQUE) name none.
QStringList declaredColumns(const QString& createSql) {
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

// A connection of its own that writes nothing, closed whatever happens.
//
// It is opened as SQLite's own writers open the file, so that SQLite itself recovers what a crash left: a hot
// rollback journal is rolled back, and the write-ahead log is read back into an index in this connection's memory
// (exclusive locking mode), never into the index file (-shm) beside it, which stays as it was. query_only keeps it
// from writing, and with no checkpoint on close the log stays too. The exclusive lock on a file in the write-ahead
// log is granted only while no other connection has it open and keeps every other one out until the check ends, so
// no writer can start under it. When another connection has the file open, its log index is shared and sound: it is
// then only read (readonly_shm).
class InspectedFile {
public:
    // walMode: the header says the file is in the write-ahead log.
    InspectedFile(const QString& path, bool walMode, int busyTimeoutMs) : m_walPath(path + QStringLiteral("-wal")) {
        const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/");
        // No CREATE: the file exists.
        int rc = sqlite3_open_v2(uri.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) {
            m_openError = rc;
            return;
        }
        {
            sqlite3_extended_result_codes(m_db, 1);
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            rc = sqlite3_exec(m_db, "PRAGMA locking_mode=EXCLUSIVE; PRAGMA query_only=1", nullptr, nullptr, nullptr);
        }
        if (rc == SQLITE_OK && walMode) {
            // A connection that has the file open holds its shared lock all along: no waiting for it here.
            sqlite3_busy_timeout(m_db, 0);
            rc = sqlite3_exec(m_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
            if ((rc & 0xff) == SQLITE_BUSY) {
                sqlite3_close_v2(m_db);
                m_db = nullptr;
                const QByteArray shared = uri + "?readonly_shm=1";
                rc = sqlite3_open_v2(shared.constData(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
                if (rc != SQLITE_OK) {
                    m_openError = rc;
                    return;
                }
                sqlite3_extended_result_codes(m_db, 1);
            } else {
                // Whatever the first read found, this connection holds the file alone from here on.
                rc = SQLITE_OK;
                m_exclusive = true;
            }
        }
        sqlite3_busy_timeout(m_db, busyTimeoutMs);
    }
    ~InspectedFile() {
        // The log this connection had to make to read the file (SQLite makes one, empty, if there was none) holds no
        // page: SQLite's own close removes it under the exclusive lock, writing nothing to the file. A log with pages
        // is left for the session to take in.
        if (m_exclusive && QFileInfo(m_walPath).size() == 0)
            sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        sqlite3_close_v2(m_db);
    }
    InspectedFile(const InspectedFile&) = delete;
    InspectedFile& operator=(const InspectedFile&) = delete;

    int openError() const { return m_openError; }
    QString errorText() const { return QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(m_openError)); }

    // The first column of every row; a failure comes back as its SQLite code.
    int names(const char* sql, QStringList& out) const {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

private:
    QString m_walPath;
    bool m_exclusive = false;
    sqlite3* m_db = nullptr;
    int m_openError = SQLITE_OK;
};

// Why this process may not write the path, or empty text when it may.
QString writeRefusal(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::access(name.constData(), W_OK) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Header bytes 18 and 19 are 2 in the write-ahead log.
bool inWalMode(const QByteArray& header) {
    return header.size() >= 20 && header.at(18) == 2 && header.at(19) == 2;
}

// Whether opening a session and making the schema ready would write to the file: a switch to the write-ahead log,
// a missing table, a later column, a later index or a derived table or its trigger (indexes holds the triggers too).
bool startWouldWrite(const QByteArray& header, const QStringList& tables,
                     const std::function<QStringList(const char* table)>& columnsOf, const QStringList& indexes) {
    if (!inWalMode(header))
        return true;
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
            if (!indexes.contains(trigger))
                return true;
    }
    return std::any_of(std::begin(LATER_INDEXES), std::end(LATER_INDEXES),
                       [&](const char* sql) { return !indexes.contains(createdIndexName(sql)); });
}

} // namespace

QString resolve_database_file(const QString& path) {
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return path;
    const QFileInfo file(path);
    if (file.exists())
        return file.canonicalFilePath();
    if (file.isSymLink()) {
        // The end of the chain of links is what is missing.
        QString target = file.symLinkTarget();
        for (int hop = 0; hop < 40 && QFileInfo(target).isSymLink(); ++hop)
            target = QFileInfo(target).symLinkTarget();
        throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::BROKEN_LINK, file.absoluteFilePath(), target);
    }
    // A new file: made where its folder really is.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? file.absoluteFilePath() : folder + QLatin1Char('/') + file.fileName();
}

void check_database_file(const Engine& engine) {
    const QString& path = engine.path();
    if (path.isEmpty() || path == QLatin1String(":memory:"))
        return;
    const QFileInfo file(path);
    using Reason = UnusableDatabaseFile::Reason;
    auto refuse = [&file](Reason reason, const QString& detail) {
        throw UnusableDatabaseFile(reason, file.absoluteFilePath(), detail);
    };
    if (file.exists() && !file.isFile())
        refuse(Reason::NOT_A_DATABASE, QStringLiteral("it is a folder or a special file"));
    // The folder takes the write-ahead log and its index (and the file itself when it is new). Checked before the
    // file is opened: the check opens it as a writer does.
    const QString folder = file.absolutePath();
    auto writable = [&] {
        if (const QString refusal = writeRefusal(folder); !refusal.isEmpty())
            refuse(Reason::READ_ONLY, QStringLiteral("its folder %1: %2").arg(folder, refusal));
        if (const QString refusal = file.exists() ? writeRefusal(path) : QString(); !refusal.isEmpty())
            refuse(Reason::READ_ONLY, refusal);
        // A log and its index that a crash left, made by another account or made unchangeable: SQLite would open
        // the file read-only over them, and the first write would fail long after the start.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            const QString companion = path + QLatin1String(suffix);
            if (!QFileInfo::exists(companion))
                continue;
            if (const QString refusal = writeRefusal(companion); !refusal.isEmpty())
                refuse(Reason::READ_ONLY, QStringLiteral("%1: %2").arg(companion, refusal));
        }
    };
    if (!file.exists() || file.size() == 0)
        writable();
    if (file.exists() && file.size() > 0) {
        QFile raw(path);
        if (!raw.open(QIODevice::ReadOnly))
            refuse(Reason::UNREADABLE, raw.errorString());
        // Every SQLite database begins so; a text or binary file of another kind is left unopened.
        static const QByteArray magic("SQLite format 3", 16);
        const QByteArray header = raw.read(100);
        if (!header.startsWith(magic))
            refuse(Reason::NOT_A_DATABASE, QStringLiteral("it does not begin with the SQLite header"));
        raw.close();
        writable();

        const InspectedFile db(path, inWalMode(header), std::min(engine.busyTimeoutMs(), START_LOCK_WAIT_MS));
        if (db.openError() != SQLITE_OK)
            refuse(Reason::UNREADABLE, db.errorText());
        // A failure to read what must be read anyway names the file as damaged or in use; a garbled schema page or a
        // file cut short already fails here.
        auto fail = [&](int rc, const std::string& step) {
            if ((rc & 0xff) == SQLITE_NOTADB)
                refuse(Reason::NOT_A_DATABASE, db.errorText());
            if ((rc & 0xff) == SQLITE_CORRUPT)
                refuse(Reason::DAMAGED, db.errorText());
            if ((rc & 0xff) == SQLITE_BUSY)
                refuse(Reason::IN_USE, db.errorText());
            throw DatabaseError(step + ": " + db.errorText().toStdString(), rc);
        };
        QStringList tables;
        if (const int rc = db.names("SELECT name FROM sqlite_master WHERE type = 'table'", tables); rc != SQLITE_OK)
            fail(rc, "reading the schema");
        tables.removeIf([](const QString& t) { return t.startsWith(QLatin1String("sqlite_")); });
        QHash<QString, QStringList> columns;
        const auto columnsOf = [&](const char* table) {
            const QString name = QString::fromLatin1(table);
            if (!tables.contains(name))
                return QStringList();
            if (const auto at = columns.constFind(name); at != columns.constEnd())
                return *at;
            QStringList present;
            // Our own table names, never outside text.
            const QByteArray sql = "SELECT name FROM pragma_table_info('" + name.toUtf8() + "')";
            if (const int rc = db.names(sql.constData(), present); rc != SQLITE_OK)
                fail(rc, "reading table " + name.toStdString());
            columns.insert(name, present);
            return present;
        };
        if (!tables.isEmpty()) {
            bool ours = false;
            for (const TableSchema& t : all_tables()) {
                if (!tables.contains(t.name))
                    continue;
                ours = true;
                const QStringList present = columnsOf(t.name.toLatin1().constData());
                for (const QString& column : declaredColumns(t.createSql))
                    if (!present.contains(column) && !isLaterColumn(t.name, column))
                        refuse(Reason::FOREIGN, QStringLiteral("its table %1 has no column %2").arg(t.name, column));
            }
            if (!ours)
                refuse(Reason::FOREIGN, QStringLiteral("it holds none of this program's tables"));
        }
        QStringList indexes;
        if (const int rc = db.names("SELECT name FROM sqlite_master WHERE type IN ('index', 'trigger')", indexes);
            rc != SQLITE_OK)
            fail(rc, "reading the schema");
        // The whole file is read only before a write: a daily start changes nothing and stays fast.
        if (startWouldWrite(header, tables, columnsOf, indexes)) {
            QStringList problems;
            const int rc = db.names("PRAGMA quick_check", problems);
            // The first problems found, for the log (the check stops at a hundred).
            if (!problems.isEmpty() && problems != QStringList{QStringLiteral("ok")})
                refuse(Reason::DAMAGED, problems.join(QLatin1Char(' ')).simplified().left(500));
            if (rc != SQLITE_OK)
                fail(rc, "checking the file");
            // A write that the disk cannot take is not begun: it would leave the file switched to the log, or a log
            // and its index beside it, and the start refused all the same.
            const QStorageInfo disk(folder);
            if (disk.isValid() && disk.bytesAvailable() < NEARLY_FULL_DISK_BYTES)
                refuse(Reason::DISK_FULL,
                       QStringLiteral("%1 bytes free, the upgrade needs more").arg(disk.bytesAvailable()));
        }
    }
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
    // One transaction for all of it: an upgrade the disk cuts short is rolled back whole, and the file is as it
    // was, not half upgraded.
    try {
        s.begin();
        for (const TableSchema* t : missingTables) {
            s.execScript(t->createSql.toUtf8().constData());
            for (const QString& idx : t->indexSql)
                s.execScript(idx.toUtf8().constData());
        }
        for (const LaterColumn* step : missingColumns) {
            log()->info("Adding {} column to {} table...", step->column, step->table);
            s.execScript(step->alter);
            if (step->index)
                s.execScript(step->index);
        }
        for (const char* sql : LATER_INDEXES)
            s.execScript(sql);
        // Filled from the rows there are, in the same commit: the counts are never read half made.
        for (const DerivedTable* d : missingDerived)
            s.execScript(d->buildSql.toUtf8().constData());
        s.commit();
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

void drop_all_tables() {
    log()->warn("Dropping all database tables...");
    Session s(engine());
    s.execScript("PRAGMA foreign_keys=OFF");
    s.begin();
    const auto& tables = all_tables();
    for (const DerivedTable& d : derived_tables())
        s.execScript(("DROP TABLE IF EXISTS " + d.name.toStdString()).c_str());
    for (auto it = tables.rbegin(); it != tables.rend(); ++it)
        s.execScript(("DROP TABLE IF EXISTS " + it->name.toStdString()).c_str());
    s.commit();
    s.execScript("PRAGMA foreign_keys=ON");
    s.close();
    log()->warn("Database tables dropped");
}

bool database_holds_user_data(Session& s) {
    try {
        return s.scalarInt("SELECT EXISTS (SELECT 1 FROM subscribers) OR EXISTS (SELECT 1 FROM campaigns) OR "
                           "EXISTS (SELECT 1 FROM segments)")
                   .value_or(1) != 0;
    } catch (const std::exception& e) {
        log()->warn("Could not tell whether the database holds data: {}", e.what());
        return true;
    }
}

bool verify_connection() {
    try {
        Session s(engine());
        return verify_connection(s);
    } catch (const std::exception& e) {
        log()->error("Database connection failed: {}", e.what());
        return false;
    }
}

bool verify_connection(Session& s) {
    try {
        auto q = s.query("SELECT 1");
        if (!q.next())
            throw DatabaseError("SELECT 1 returned no row");
        log()->info("Database connection verified");
        return true;
    } catch (const std::exception& e) {
        log()->error("Database connection failed: {}", e.what());
        return false;
    }
}

} // namespace vonnel
