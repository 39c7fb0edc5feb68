#pragma once

#include "utils/date_time.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vonnel {

class DatabaseError : public std::runtime_error {
public:
    // what may name the step that failed ("exec: ..."); detail, when given, is the library's own text alone.
    DatabaseError(const std::string& what, int code = 0, std::string detail = {})
        : std::runtime_error(what), m_code(code), m_detail(std::move(detail)) {}
    int code() const noexcept { return m_code; }
    // The library's text for a message to the user, without the step.
    const char* detail() const noexcept { return m_detail.empty() ? what() : m_detail.c_str(); }

private:
    int m_code;
    std::string m_detail;
};

// A statement broke a UNIQUE, NOT NULL or FOREIGN KEY constraint.
class IntegrityError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;
using SqlParams = std::vector<SqlValue>;

inline SqlValue toSql(std::nullopt_t) {
    return std::monostate{};
}
inline SqlValue toSql(std::monostate) {
    return std::monostate{};
}
inline SqlValue toSql(bool v) {
    return qint64(v ? 1 : 0);
}
inline SqlValue toSql(int v) {
    return qint64(v);
}
inline SqlValue toSql(long v) {
    return qint64(v);
}
inline SqlValue toSql(long long v) {
    return qint64(v);
}
inline SqlValue toSql(unsigned v) {
    return qint64(v);
}
inline SqlValue toSql(double v) {
    return v;
}
inline SqlValue toSql(const QString& v) {
    return v;
}
inline SqlValue toSql(const char* v) {
    return QString::fromUtf8(v);
}
inline SqlValue toSql(const QByteArray& v) {
    return v;
}
inline SqlValue toSql(const DateTime& v) {
    return v.toDbString();
}
inline SqlValue toSql(const SqlValue& v) {
    return v;
}
template <typename T> SqlValue toSql(const std::optional<T>& v) {
    return v ? toSql(*v) : SqlValue(std::monostate{});
}

// How long the program's start waits for another connection's lock before it says who holds the file: the user
// waits for the window meanwhile.
inline constexpr int START_LOCK_WAIT_MS = 1000;
// The longest a connection used on the window's thread waits for a lock: the window cannot paint meanwhile.
inline constexpr int GUI_THREAD_LOCK_WAIT_MS = 500;

class DatabaseInstanceLock;

// Connection settings shared by every session of the process.
class Engine {
public:
    // url: "sqlite:///<path>" (relative to the working directory) or "sqlite:////abs/path".
    Engine(QString url, bool echo);
    static std::shared_ptr<Engine> fromEnvironment();

    const QString& url() const { return m_url; }
    const QString& path() const { return m_path; }
    bool echo() const { return m_echo; }
    void setEcho(bool echo) { m_echo = echo; }
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    int busyTimeoutMs() const { return m_busyTimeoutMs; }
    void setBusyTimeoutMs(int ms) { m_busyTimeoutMs = ms; }

    // A new connection with foreign keys on, WAL journal and a busy timeout (the engine's when busyTimeoutMs < 0).
    // switchToWal false leaves the file in its journal mode (the start switches once the schema is ready).
    // Throws DatabaseError.
    sqlite3* openConnection(int busyTimeoutMs = -1, bool switchToWal = true) const;

    // The start points the engine at the real file when the path is a link: its folder takes the log and the lock.
    void setPath(const QString& path) { m_path = path; }
    // The one-copy lock of the file, taken by the start and held for the process's life (or until released).
    void holdInstanceLock(std::shared_ptr<DatabaseInstanceLock> lock);
    void releaseInstanceLock();
    bool holdsInstanceLock() const;
    // From now on no session of this engine writes unless the engine holds the lock: only the copy that holds the
    // file writes to it, whatever order its start took.
    void requireInstanceLock() { m_lockRequired.store(true); }
    bool mayWrite() const { return !m_lockRequired.load() || holdsInstanceLock(); }

    // How many writes the disk refused for lack of room: a caller compares it before and after a piece of work.
    int fullDiskRefusals() const { return m_fullDiskRefusals.load(); }
    void noteFullDisk() const { m_fullDiskRefusals.fetch_add(1); }

    // Once SQLite has reported the file damaged, every session refuses to write to it: writing on would spread the
    // damage over what is still sound.
    bool damaged() const { return m_damaged.load(); }
    void markDamaged(const std::string& detail) const;

    static QString maskUrl(const QString& url);

private:
    QString m_url;
    QString m_path;
    bool m_echo;
    int m_busyTimeoutMs = 10000;
    mutable std::atomic<bool> m_damaged = false;
    mutable std::atomic<int> m_fullDiskRefusals = 0;
    std::shared_ptr<DatabaseInstanceLock> m_instanceLock;
    std::atomic<bool> m_lockRequired = false;
    std::atomic<bool> m_holdsLock = false;
};

class Session;

// A cursor over one statement's rows; resets the statement when destroyed.
class Query {
public:
    Query(Query&& other) noexcept;
    Query& operator=(Query&&) = delete;
    Query(const Query&) = delete;
    ~Query();

    bool next(); // steps to the next row; false at the end
    bool isNull(int col) const;
    qint64 toInt(int col) const;
    double toDouble(int col) const;
    bool toBool(int col) const { return toInt(col) != 0; }
    QString toText(int col) const;
    std::optional<QString> toOptText(int col) const;
    std::optional<qint64> toOptInt(int col) const;
    std::optional<double> toOptDouble(int col) const;
    std::optional<bool> toOptBool(int col) const;
    OptDateTime toDateTime(int col) const;
    QByteArray toBlob(int col) const;
    int columnCount() const;

private:
    friend class Session;
    Query(Session* session, sqlite3_stmt* stmt, bool* inUse);
    Session* m_session;
    sqlite3_stmt* m_stmt;
    bool* m_inUse;
};

// One SQLite connection, owned by one thread at a time. A write transaction starts lazily
// (BEGIN IMMEDIATE) before the first write and ends with commit() or rollback().
class Session {
public:
    // busyTimeoutMs < 0: the engine's lock wait. switchToWal: see Engine::openConnection.
    explicit Session(std::shared_ptr<Engine> engine, int busyTimeoutMs = -1, bool switchToWal = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    template <typename... A> Query query(const char* sql, A&&... args) {
        return queryParams(sql, SqlParams{toSql(std::forward<A>(args))...});
    }
    Query queryParams(const char* sql, const SqlParams& params);

    // Runs a writing statement inside the session's transaction; returns the number of changed rows.
    template <typename... A> int exec(const char* sql, A&&... args) {
        return execParams(sql, SqlParams{toSql(std::forward<A>(args))...});
    }
    int execParams(const char* sql, const SqlParams& params);
    // Single value of a one-row query (count(*) and the like); nullopt when no row or NULL.
    template <typename... A> std::optional<qint64> scalarInt(const char* sql, A&&... args) {
        auto q = query(sql, std::forward<A>(args)...);
        return q.next() ? q.toOptInt(0) : std::nullopt;
    }

    qint64 lastInsertId() const;
    void begin(); // starts the write transaction now (no-op when one is open)
    void commit();
    void rollback();
    void close(); // rolls back an open transaction and closes the connection
    bool isOpen() const { return m_db != nullptr; }
    bool inTransaction() const;
    // How long statements wait for another connection's lock from now on.
    void setBusyTimeout(int ms);
    // Names the work whose write transactions on this session last long ("The import in progress"): while one is
    // open, a lock met by any other connection of this process is told as this work's, not another program's.
    void setWriterName(const QString& name) { m_writerName = name; }
    // Runs statements without parameters and outside the statement cache (DDL, PRAGMA).
    void execScript(const char* sql);

    // Nested unit of work inside the transaction: rolled back on destruction unless released.
    class Savepoint {
    public:
        explicit Savepoint(Session& s);
        ~Savepoint();
        void release();
        void rollback();

    private:
        Session& m_session;
        std::string m_name;
        bool m_done = false;
    };

    const std::shared_ptr<Engine>& engine() const { return m_engine; }
    sqlite3* handle() const { return m_db; }

private:
    friend class Query;
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    sqlite3_stmt* prepare(const char* sql, bool** inUse);
    void bindAll(sqlite3_stmt* stmt, const SqlParams& params);
    void echo(const char* sql, const SqlParams& params) const;
    [[noreturn]] void fail(int rc, const char* context) const;
    void ensureOpen() const;

    std::shared_ptr<Engine> m_engine;
    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Cached>> m_cache;
    std::vector<std::unique_ptr<Cached>> m_oneOff; // statements prepared while the cached one was busy
    int m_savepointCounter = 0;
    QString m_writerName;
    void noteTransactionEnded();
};

// The name given with setWriterName of a session of this process whose write transaction is open, or empty text.
QString open_long_writer();

// The process-wide engine, created on first use from DATABASE_URL / DB_PATH / LOG_LEVEL.
std::shared_ptr<Engine> engine();
// Tests point the process at a database of their own.
void set_engine_for_testing(std::shared_ptr<Engine> engine);

std::unique_ptr<Session> get_session();

// For a catch that rethrows: rolls back and closes the session (none: nothing), a failure of either only logged, so
// the error told is the first one.
void abandon_quietly(Session* session) noexcept;

// Commits when fn returns, rolls back and rethrows when it throws; always closes.
template <typename F> auto session_scope(F&& fn) -> decltype(fn(std::declval<Session&>())) {
    auto session = get_session();
    try {
        if constexpr (std::is_void_v<decltype(fn(*session))>) {
            fn(*session);
            session->commit();
            session->close();
        } else {
            auto result = fn(*session);
            session->commit();
            session->close();
            return result;
        }
    } catch (...) {
        session->rollback();
        session->close();
        throw;
    }
}

// Makes sure the engine's file is this program's to change, before anything opens it for writing: a missing or
// empty file, an empty database, or one whose tables of ours have our columns (the later ones may be missing).
// Throws UnusableDatabaseFile, leaving the file as it was.
void check_database_file(const Engine& engine);

// The file the database path names, links followed (a new file: in its folder's real place). Throws
// UnusableDatabaseFile naming what is missing when the path is a link that leads nowhere.
QString resolve_database_file(const QString& path);

// Checks the file, then creates the missing tables and upgrades older ones.
void create_all_tables();
// The same on a session of the caller's, left open; the file must have been checked before the session opened it.
// Everything missing is made in one transaction: a refused or cut upgrade leaves the file as it was.
void create_all_tables(Session& session);
void drop_all_tables();
// Whether the file holds anything the user made (subscribers, campaigns, segments): such a
// file is never taken for a first run. True when it cannot be told.
bool database_holds_user_data(Session& session);

bool verify_connection();
bool verify_connection(Session& session);

// For a connection that reads a table or an index once through, then a few rows by id: a small cache that is reused
// costs less than the usual large one filling page by page (and freed at close), or than a mapped file, whose page
// faults hold up the thread.
void use_small_page_cache(Session& session);

// Escapes a value for a SQL echo line with secrets masked; exposed for tests.
QString describe_sql_params(const char* sql, const SqlParams& params);

} // namespace vonnel
