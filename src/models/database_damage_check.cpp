/*
 * Runs SQLite's quick_check on the engine's file in a worker thread and turns a bad result into a
 * damage mark on the engine and a signal. start() launches run(), which opens its own read-only
 * connection and publishes it in m_db. The destructor interrupts the check through that pointer,
 * under the same mutex, then joins the thread.
 */
#include "models/database_damage_check.h"

#include "models/database.h"
#include "utils/logging.h"

#include <sqlite3.h>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.models.database_damage_check");
    return l;
}
} // namespace

DatabaseDamageCheck::DatabaseDamageCheck(std::shared_ptr<Engine> engine, QObject* parent)
    : QObject(parent), m_engine(std::move(engine)) {}

DatabaseDamageCheck::~DatabaseDamageCheck() {
    {
        std::lock_guard lock(m_dbMutex);
        m_stopping = true;
        if (m_db)
            sqlite3_interrupt(m_db);
    }
    // The mutex is released by now: run() takes it again to clear m_db, so joining while holding
    // it would deadlock.
    if (m_thread.joinable())
        m_thread.join();
}

void DatabaseDamageCheck::start() {
    // A second connection to :memory: would open an empty database of its own. The thread stays
    // joinable after run() ends, so a later call does nothing.
    if (m_engine->path() == QLatin1String(":memory:") || m_thread.joinable())
        return;
    m_thread = std::thread([this] { run(); });
}

void DatabaseDamageCheck::run() {
    // A reader of its own: in the log it sees one committed state of the file and holds up no writer.
    const QByteArray path = m_engine->path().toUtf8();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    QString detail;
    if (rc == SQLITE_OK) {
        {
            std::lock_guard lock(m_dbMutex);
            m_db = db;
            if (m_stopping)
                sqlite3_interrupt(db);
        }
        sqlite3_busy_timeout(db, m_engine->busyTimeoutMs());
        sqlite3_stmt* stmt = nullptr;
        // One problem is enough to know; quick_check reads every page but leaves out the costly index-to-row match.
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                const QString line = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
                if (line != QLatin1String("ok"))
                    detail = line;
            }
        }
        // The low byte is the primary code: SQLITE_CORRUPT_INDEX, 779, gives 11, SQLITE_CORRUPT.
        const int primary = rc & 0xff;
        if (detail.isEmpty() && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB))
            detail = QString::fromUtf8(sqlite3_errmsg(db));
        else if (rc != SQLITE_DONE && detail.isEmpty() && !m_stopping)
            log()->warn("The check of the database file stopped: {}", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        std::lock_guard lock(m_dbMutex);
        m_db = nullptr;
    }
    // A failed open usually still hands back a handle to free; null is a no-op.
    sqlite3_close_v2(db);
    if (!detail.isEmpty() && !m_stopping) {
        // Marked before the signal, so receivers already find damaged() true on the engine.
        m_engine->markDamaged(detail.toStdString());
        emit damaged(detail);
    }
    emit finished();
}

} // namespace vonnel
