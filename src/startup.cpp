#include "startup.h"

#include "database/database_config.h"
#include "models/database.h"
#include "models/database_instance_lock.h"
#include "models/unusable_database_file.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QVersionNumber>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <typeinfo>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.main");
    return l;
}

std::string exception_type_name(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}
} // namespace

void startup_setup_logging(const QString& level) {
    setup_logging(level);
}

bool is_supported_qt_version(const QString& version) {
    const QVersionNumber found = QVersionNumber::fromString(version);
    return !found.isNull() && found >= QVersionNumber(6, 4);
}

bool validate_environment() {
    // The runtime is fixed at build time; what can still differ is the Qt library loaded.
    if (!is_supported_qt_version(QString::fromLatin1(qVersion()))) {
        log()->error("Qt 6.4 or later is required (found {})", qVersion());
        return false;
    }
    log()->info("Environment validation passed");
    return true;
}

namespace {

const char* const COMPANIONS[] = {"-wal", "-shm", "-journal"};

// The log, its index and the rollback journal beside the file, as the start found them.
QStringList companionsPresent(const QString& path) {
    QStringList present;
    for (const char* suffix : COMPANIONS)
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            present << QLatin1String(suffix);
    return present;
}

// A start that failed after the file was checked, with every connection of it closed: one it created is removed
// again with its log and index (so a full disk leaves no empty database behind); beside a file that was there, the
// log and index the start made are removed when they hold nothing (a rollback journal with content is the file's
// own undo and stays). The lock goes last, with the folder a new file was made in. Another program's lock or a full
// disk is named with the file.
[[noreturn]] void failStart(const DatabaseError& error, const QString& path, bool fileWasNew,
                            const QStringList& companionsBefore, const QString& madeFolder,
                            std::shared_ptr<DatabaseInstanceLock>& lock) {
    const QString file = QFileInfo(path).absoluteFilePath();
    // Read while the folder is there and the files still take their room.
    const QStorageInfo disk(QFileInfo(file).absolutePath());
    const bool nearlyFull = disk.isValid() && disk.bytesAvailable() < NEARLY_FULL_DISK_BYTES;
    if (fileWasNew) {
        QFile::remove(path);
        for (const char* suffix : COMPANIONS)
            QFile::remove(path + QLatin1String(suffix));
    } else {
        const QString wal = path + QStringLiteral("-wal");
        const bool walEmpty = !QFileInfo::exists(wal) || QFileInfo(wal).size() == 0;
        for (const char* suffix : COMPANIONS) {
            const QString companion = path + QLatin1String(suffix);
            if (companionsBefore.contains(QLatin1String(suffix)) || !QFileInfo::exists(companion))
                continue;
            const bool holdsNothing =
                QLatin1String(suffix) == QLatin1String("-shm") ? walEmpty : QFileInfo(companion).size() == 0;
            if (holdsNothing)
                QFile::remove(companion);
        }
    }
    lock.reset();
    if (fileWasNew && !madeFolder.isEmpty())
        QDir().rmdir(madeFolder);
    const QString detail = QString::fromUtf8(error.detail());
    // SQLite meets a full disk as SQLITE_FULL when a file cannot grow, but as an I/O error when it cannot map the
    // log's index: a disk left with less than the index and a few pages is full either way.
    if ((error.code() & 0xff) == SQLITE_IOERR) {
        if (nearlyFull)
            throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::DISK_FULL, file, detail);
    }
    switch (error.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::IN_USE, file, detail);
    case SQLITE_FULL:
        throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::DISK_FULL, file, detail);
    default:
        throw; // called from the handler: the error as it was raised
    }
}

// A file reached by two names has a lock beside each: two copies could each hold one and write at once. Refused
// before anything is made beside it (no lock, no log), so the folder stays as it was.
void refuseOtherNames(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return;
    throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::MORE_THAN_ONE_NAME, QFileInfo(path).absoluteFilePath(),
                               QStringLiteral("%1 names (hard links) lead to it").arg(st.st_nlink));
}

// The one-copy lock of the real file, before anything else opens it: another copy's is told at once, and a folder
// where no lock can be made is left to the file's own check to name (a read-only folder refuses the start there).
std::shared_ptr<DatabaseInstanceLock> lockFile(const QString& path, QString* failure) {
    DatabaseInstanceLock::Outcome outcome = DatabaseInstanceLock::Outcome::FAILED;
    int code = 0;
    auto lock = DatabaseInstanceLock::acquire(path, &outcome, failure, &code);
    const QString file = QFileInfo(path).absoluteFilePath();
    if (outcome == DatabaseInstanceLock::Outcome::HELD_ELSEWHERE)
        throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::IN_ANOTHER_COPY, file,
                                   DatabaseInstanceLock::lockFilePath(path) + QStringLiteral(" is locked"));
    if (!lock && (code == ENOSPC || code == EDQUOT))
        throw UnusableDatabaseFile(UnusableDatabaseFile::Reason::DISK_FULL, file,
                                   DatabaseInstanceLock::lockFilePath(path) + QStringLiteral(": ") + *failure);
    return lock;
}

} // namespace

bool initialize_database(QString* problem, std::unique_ptr<Session>* ready) {
    try {
        DatabaseConfig config;
        const QString folder = QFileInfo(config.db_path()).absolutePath();
        const bool folderExisted = QFileInfo::exists(folder);
        config.ensure_db_directory();
        const std::shared_ptr<Engine> e = engine();
        const bool inMemory = e->path() == QLatin1String(":memory:");
        // Every check, the lock and SQLite's own log work on the file itself: through a link, the folder and the
        // disk are the real file's.
        if (!inMemory) {
            e->setPath(resolve_database_file(e->path()));
            // Only the copy that holds the file's lock writes to it, from the first write of its start on.
            e->requireInstanceLock();
            refuseOtherNames(e->path());
        }
        std::shared_ptr<DatabaseInstanceLock> lock;
        QString lockFailure;
        if (!inMemory)
            lock = lockFile(e->path(), &lockFailure);
        // Nothing may open the file for writing (or switch its journal) before it is known to be ours and sound.
        check_database_file(*e);
        if (!inMemory && !lock)
            throw UnusableDatabaseFile(
                UnusableDatabaseFile::Reason::READ_ONLY, QFileInfo(e->path()).absoluteFilePath(),
                QStringLiteral("its lock %1: %2").arg(DatabaseInstanceLock::lockFilePath(e->path()), lockFailure));
        const bool fileWasNew = !inMemory && !QFileInfo::exists(e->path());
        const QStringList companionsBefore = inMemory ? QStringList() : companionsPresent(e->path());
        if (lock)
            e->holdInstanceLock(lock);
        try {
            // One connection makes the schema ready and is checked: each new one reads the whole schema again.
            // A lock held by another connection is told within a second, not after the workers' long wait.
            // The file keeps its journal until the schema is ready: an upgrade in an older file's rollback journal
            // that cannot be finished is undone byte for byte, where one begun in the log would leave the file
            // switched to it.
            auto session = std::make_unique<Session>(e, std::min(e->busyTimeoutMs(), START_LOCK_WAIT_MS), false);
            create_all_tables(*session);
            if (!inMemory) {
                auto mode = session->query("PRAGMA journal_mode=WAL");
                const QString now = mode.next() ? mode.toText(0) : QString();
                if (now.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                    throw DatabaseError("the file could not be switched to the write-ahead log (it stays in " +
                                            now.toStdString() + ")",
                                        SQLITE_BUSY, "database is locked");
            }
            if (!verify_connection(*session)) {
                log()->error("Database connection verification failed");
                e->releaseInstanceLock();
                return false;
            }
            if (ready)
                *ready = std::move(session);
        } catch (const UnusableDatabaseFile&) {
            e->releaseInstanceLock();
            throw;
        } catch (const DatabaseError& error) {
            e->releaseInstanceLock();
            failStart(error, e->path(), fileWasNew, companionsBefore, folderExisted ? QString() : folder, lock);
        }
        log()->info("Database initialized successfully");
        return true;
    } catch (const std::exception& e) {
        if (const auto* unusable = dynamic_cast<const UnusableDatabaseFile*>(&e); unusable && problem)
            *problem = unusable->user_text();
        // The record's second line names the error's type, as the last line of a stack trace does.
        log()->error("Failed to initialize database: {}\n{}: {}", e.what(), exception_type_name(e), e.what());
        return false;
    }
}

} // namespace vonnel
