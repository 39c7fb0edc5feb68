/*
 * Wraps SQLite: an Engine describes one database file and whether it may be written, a Session
 * owns one connection and its cached statements, and a Query steps one statement and hands it back
 * when destroyed. Queries start no transaction, while execParams() and savepoints open one through
 * begin(); the caller ends it with commit(), and close() rolls back what is left. Failed SQLite
 * calls become DatabaseError or IntegrityError, and a damage code also marks the Engine, after
 * which begin() refuses to write. engine() builds the shared Engine on first use.
 */
#include "models/database.h"

#include "database/database_config.h"
#include "models/database_instance_lock.h"
#include "models/schema.h"
#include "models/table_changes.h"
#include "models/text_match.h"
#include "utils/logging.h"

#include <QRegularExpression>
#include <algorithm>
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
    // The low byte is the primary code; extended codes add detail above it. SQLITE_CORRUPT_VTAB,
    // 267, masks to 11, which is SQLITE_CORRUPT.
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}

// Guards the list returned by longWriters(), which sessions on different threads change and
// open_long_writer() reads.
std::mutex g_writersMutex;
// Sessions of this process holding a named write transaction open, with the name.
std::vector<std::pair<const Session*, QString>>& longWriters() {
    static std::vector<std::pair<const Session*, QString>> writers;
    return writers;
}

std::mutex g_engineMutex;
// Shared ownership: each Session holds its own reference, so replacing the engine does not pull it
// from under open sessions.
std::shared_ptr<Engine> g_engine;

// A variable that is set but empty counts as unset.
QString envOr(const char* name, const QString& fallback) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromLocal8Bit(v);
}

// Matches any part of the name in any case, so "API_KEY_ID" is hidden as well.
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
    // For an INSERT the column list is taken in order, so the first '?' belongs to the first
    // column named, and so on.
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
        // Marks not covered by an INSERT column list take the last identifier before them. In
        // "UPDATE t SET a = ? WHERE id = ?" the text before the first mark ends in "a = " and
        // gives a; the second gives id.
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

// The result is meant for logs: a value bound to a sensitive column is shown as '***', though a
// null there still shows as None, and a blob is shown by its size alone.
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

// DATABASE_URL wins over DB_PATH, and the built-in path is used when both are empty or unset.
// Statement echo follows LOG_LEVEL, being on only for DEBUG in any letter case.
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
    // exchange() returns the former value, so of several threads that meet the damage only the
    // first logs it.
    if (!m_damaged.exchange(true))
        log()->error("The database file {} is damaged ({}); nothing more is written to it", m_path, detail);
}

// A null lock clears the flag, the same as having no lock.
void Engine::holdInstanceLock(std::shared_ptr<DatabaseInstanceLock> lock) {
    m_holdsLock.store(lock != nullptr);
    m_instanceLock = std::move(lock);
}

void Engine::releaseInstanceLock() {
    m_holdsLock.store(false); // before the lock goes: a write on another thread asks for the flag, not the lock
    m_instanceLock.reset();
}

bool Engine::holdsInstanceLock() const {
    return m_holdsLock.load();
}

namespace {

constexpr const char* NOT_OUR_LOCK = "this copy does not hold the database file's lock; it writes nothing to it";

// Every statement is checked as SQLite compiles it, whichever call runs it (a query, a script, a write): in a copy
// that does not hold the file's lock, none may change the file. Temporary tables are the connection's own.
int instanceLockGuard(const Engine* engine, int action, const char* database) {
    // This runs while a statement is compiled, so a refused one fails in prepare or exec with
    // SQLITE_AUTH, which Session turns into the lock message. begin() asks mayWrite() itself as
    // well, before any write transaction starts.
    if (engine->mayWrite())
        return SQLITE_OK;
    switch (action) {
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // Rows of temporary tables may change; a missing database name counts as the file and is
        // denied.
        return database && qstrcmp(database, "temp") == 0 ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
        return SQLITE_DENY;
    default:
        return SQLITE_OK;
    }
}

} // namespace

sqlite3* Engine::openConnection(int busyTimeoutMs, bool switchToWal) const {
    sqlite3* db = nullptr;
    const QByteArray p = m_path.toUtf8();
    int rc = sqlite3_open_v2(p.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // SQLite usually returns a handle even when opening fails, and it has to be closed too.
        // The message is copied first because it belongs to the handle.
        sqlite3_close(db);
        throw DatabaseError("unable to open database file " + p.toStdString() + ": " + msg, rc);
    }
    sqlite3_busy_timeout(db, busyTimeoutMs < 0 ? m_busyTimeoutMs : busyTimeoutMs);
    // From here on result codes carry detail above the low byte, which is why the comparisons in
    // this code mask with 0xff.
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
    // SQLite keeps this setting per connection and not in the file, so it has to be repeated for
    // each one; without it ON DELETE rules would not act.
    run("PRAGMA foreign_keys=ON");
    // An in-memory database cannot use WAL. With switchToWal false the file keeps the journal mode
    // it already has.
    if (switchToWal && m_path != QLatin1String(":memory:"))
        run("PRAGMA journal_mode=WAL");
    // Each commit reaches the disk before it returns: a delivery marked "sent" must survive a power cut, or the
    // message would go out again.
    run("PRAGMA synchronous=FULL");
    // 32 MiB of page cache instead of 2: a large import's inserts into the address index stay in memory instead of
    // spilling to the WAL in the middle of the transaction.
    run("PRAGMA cache_size=-32768");
    register_text_match(db);
    // The callback holds a plain pointer to this engine, so the engine must outlive the
    // connection; Session ensures that with its shared_ptr.
    watch_table_changes(db, m_path, [this](int action, const char*, const char*, const char* database) {
        return instanceLockGuard(this, action, database);
    });
    return db;
}

// The mutex keeps two threads from each building an engine. If building throws, g_engine stays
// empty and the next call tries again.
std::shared_ptr<Engine> engine() {
    std::lock_guard lock(g_engineMutex);
    if (!g_engine)
        g_engine = Engine::fromEnvironment();
    return g_engine;
}

// Sessions already open keep the engine they started with. Passing null makes the next engine()
// call build one from the environment.
void set_engine_for_testing(std::shared_ptr<Engine> e) {
    std::lock_guard lock(g_engineMutex);
    g_engine = std::move(e);
}

std::unique_ptr<Session> get_session() {
    return std::make_unique<Session>(engine());
}

// For cleanup paths, where a second exception must not escape. rollback() is called separately
// because close() swallows rollback errors, and here they should reach the log. If it throws,
// close() is skipped and left to the session's destructor; the session is not deleted here.
void abandon_quietly(Session* session) noexcept {
    if (!session)
        return;
    try {
        session->rollback();
        session->close();
    } catch (const std::exception& e) {
        log()->error("Rollback after a failed unit of work failed: {}", e.what());
    } catch (...) {
    }
}

// ---- Query ----

Query::Query(Session* session, sqlite3_stmt* stmt, bool* inUse) : m_session(session), m_stmt(stmt), m_inUse(inUse) {}

// The source is emptied so that its destructor neither resets the statement nor marks it free
// while the new object is still stepping it.
Query::Query(Query&& o) noexcept : m_session(o.m_session), m_stmt(o.m_stmt), m_inUse(o.m_inUse) {
    o.m_stmt = nullptr;
    o.m_inUse = nullptr;
}

// Resetting ends the statement's read, and clearing the flag lets prepare() hand the cached
// statement out again. A Query must be destroyed before its session closes, because close()
// finalizes the statement and frees the flag this writes to.
Query::~Query() {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    if (m_inUse)
        *m_inUse = false;
}

// A loop has to stop at the first false: stepping a finished statement again would run it from the
// start. Errors do not return, since fail() throws.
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
// The text must be fetched before its length, because fetching may convert the value and
// sqlite3_column_bytes() then gives the size of the converted UTF-8. NULL gives a null QString;
// toOptText() keeps NULL apart from empty text.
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
// SQLite returns a null pointer for a blob of length zero as well as for NULL, so both come back
// as an empty array; isNull() tells them apart.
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

// Work that was not committed is rolled back by close(), and nothing may be thrown from here.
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

// Always throws. The order of the checks matters: a refusal by the lock guard is reported as
// SQLITE_BUSY with the lock message instead of SQLite's authorization error, and constraint
// failures get their own exception type. A unique violation, 2067, masks to 19, which is
// SQLITE_CONSTRAINT. Damage and a full disk are noted on the engine before the throw.
void Session::fail(int rc, const char* context) const {
    const int primary = rc & 0xff;
    if (primary == SQLITE_AUTH && !m_engine->mayWrite())
        throw DatabaseError(NOT_OUR_LOCK, SQLITE_BUSY);
    std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
    if (primary == SQLITE_CONSTRAINT)
        throw IntegrityError(msg, rc);
    if (isDamage(rc))
        m_engine->markDamaged(msg);
    if (primary == SQLITE_FULL)
        m_engine->noteFullDisk();
    throw DatabaseError(std::string(context) + ": " + msg, rc, msg);
}

// Returns a compiled statement marked as in use, with a pointer to its flag that the Query clears
// later. Entries are held by unique_ptr, so that pointer stays valid while the cache grows.
// One-off statements stay in m_oneOff until close().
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
    // When compiling fails the entry remains empty and not in use, so the next call with the same
    // statement compiles it afresh.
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
    // SQLite would treat a parameter left unbound as NULL without complaint, so a wrong count is
    // refused before anything is bound.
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
            // SQLITE_TRANSIENT makes SQLite copy the bytes; the UTF-8 buffer is gone at the end of
            // this branch, long before the statement is stepped. Parameters are numbered from 1,
            // hence i + 1.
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

// Nothing is run yet: the first next() takes the first step, and no transaction is started.
Query Session::queryParams(const char* sql, const SqlParams& params) {
    bool* inUse = nullptr;
    sqlite3_stmt* stmt = prepare(sql, &inUse);
    // Created before binding so that a throw from bindAll() still marks the cached statement free
    // again.
    Query q(this, stmt, inUse);
    bindAll(stmt, params);
    echo(sql, params);
    return q;
}

// Starts a transaction if none is open and leaves it open; the caller has to commit. Rows that the
// statement returns are stepped over and dropped.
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
    // Counts the rows changed directly by the latest INSERT, UPDATE or DELETE, without those
    // changed by triggers or foreign key actions. After another kind of statement the earlier
    // count is still there.
    return sqlite3_changes(m_db);
}

qint64 Session::lastInsertId() const {
    ensureOpen();
    return sqlite3_last_insert_rowid(m_db);
}

bool Session::inTransaction() const {
    // Asks SQLite instead of keeping a flag, because some errors, such as a full disk, can make
    // SQLite roll back on its own.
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
        if ((rc & 0xff) == SQLITE_AUTH && !m_engine->mayWrite())
            throw DatabaseError(NOT_OUR_LOCK, SQLITE_BUSY);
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
    // Tested before the check for an open transaction, so damage found midway also stops further
    // writes in that transaction.
    if (m_engine->damaged())
        throw DatabaseError("the database file is damaged; nothing more is written to it", SQLITE_CORRUPT);
    if (inTransaction())
        return;
    if (!m_engine->mayWrite())
        throw DatabaseError(NOT_OUR_LOCK, SQLITE_BUSY);
    // IMMEDIATE takes the write lock at once. Waiting for another writer then happens here, under
    // the busy timeout, and not at the first write after reads, where SQLite may fail without
    // waiting.
    execScript("BEGIN IMMEDIATE");
    // Listed only after BEGIN has succeeded, so a session still waiting for the lock is not
    // reported as the writer.
    if (!m_writerName.isEmpty()) {
        std::lock_guard lock(g_writersMutex);
        longWriters().emplace_back(this, m_writerName);
    }
}

void Session::noteTransactionEnded() {
    // A COMMIT that fails because the database is busy leaves the transaction open; the session
    // then stays listed as a writer.
    if (m_writerName.isEmpty() || inTransaction())
        return;
    std::lock_guard lock(g_writersMutex);
    std::erase_if(longWriters(), [this](const auto& w) { return w.first == this; });
}

// Gives the name of the writer that has been listed longest, or an empty string when there is
// none.
QString open_long_writer() {
    std::lock_guard lock(g_writersMutex);
    return longWriters().empty() ? QString() : longWriters().front().second;
}

// Does nothing when no transaction is open, so it may follow a unit of work that wrote nothing.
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

// May be called repeatedly. Statements are finalized before the connection is closed, because an
// unfinalized one would keep it alive inside SQLite. A failed rollback is ignored, since closing
// the connection discards the open transaction anyway.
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
    // Comes after m_db is cleared, so inTransaction() is false and the writer entry is removed
    // even if the rollback failed.
    noteTransactionEnded();
}

Session::Savepoint::Savepoint(Session& s) : m_session(s) {
    // Outside a transaction SAVEPOINT would start one itself, and releasing it would commit.
    // Opening the outer transaction first leaves that decision to commit().
    s.begin();
    // The counter gives nested and successive savepoints of a session different names: sp_1, sp_2
    // and so on.
    m_name = "sp_" + std::to_string(++s.m_savepointCounter);
    s.execScript(("SAVEPOINT " + m_name).c_str());
}

// Leaving the scope without release() undoes the work done since the savepoint, which covers early
// returns and exceptions.
Session::Savepoint::~Savepoint() {
    if (!m_done) {
        try {
            rollback();
        } catch (...) {
        }
    }
}

// Keeps the work as part of the outer transaction, which still has to be committed. m_done is set
// before the statement runs, so the destructor does not attempt a rollback after a failed release.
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
    // ROLLBACK TO undoes the changes but leaves the savepoint open; the RELEASE after it removes
    // it.
    m_session.execScript(("ROLLBACK TO " + m_name + "; RELEASE " + m_name).c_str());
}

void drop_all_tables() {
    log()->warn("Dropping all database tables...");
    Session s(engine());
    s.execScript("PRAGMA foreign_keys=OFF");
    s.begin();
    const auto& tables = all_tables();
    // Derived tables go first, then the others in the reverse of their all_tables() order. All
    // drops share one transaction, so an exception on the way lets the session's destructor roll
    // them all back.
    for (const DerivedTable& d : derived_tables())
        s.execScript(("DROP TABLE IF EXISTS " + d.name.toStdString()).c_str());
    for (auto it = tables.rbegin(); it != tables.rend(); ++it)
        s.execScript(("DROP TABLE IF EXISTS " + it->name.toStdString()).c_str());
    s.commit();
    s.execScript("PRAGMA foreign_keys=ON");
    s.close();
    log()->warn("Database tables dropped");
}

// Errs on the side of "yes": a missing value or a failed query, for example because a table does
// not exist, counts as holding data. EXISTS stops at the first row, so large tables cost little.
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

// Opening the session is inside the try block too, so a file that cannot be opened gives false and
// a log entry instead of an exception.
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

// A negative size is in KiB, so this session's cache limit drops from the 32 MiB set in
// openConnection() to 512 KiB; other connections keep theirs.
void use_small_page_cache(Session& session) {
    session.execScript("PRAGMA cache_size=-512");
}

} // namespace vonnel
