#include "models/database.h"
#include "models/schema.h"
#include "models/schema_upgrade.h"
#include "models/unusable_database_file.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sqlite3.h>
#include <unistd.h>

// The check of a database file before anything opens it for writing, and the path it is found at.

namespace vonnel {

namespace {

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
// or an upgrade (indexes holds the triggers too).
bool startWouldWrite(const QByteArray& header, const QStringList& tables,
                     const std::function<QStringList(const char* table)>& columnsOf, const QStringList& indexes) {
    return !inWalMode(header) || schema_upgrade_needed(tables, columnsOf, indexes);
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
                for (const QString& column : declared_columns(t.createSql))
                    if (!present.contains(column) && !is_later_column(t.name, column))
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

} // namespace vonnel
