#include "startup.h"

#include "database/database_config.h"
#include "models/database.h"
#include "models/unusable_database_file.h"
#include "utils/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QVersionNumber>
#include <QtGlobal>
#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <sqlite3.h>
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

// A start that failed after the file was checked: one it created is removed again with its log and index (so a
// full disk leaves no empty database behind), and another program's lock or a full disk is named with the file.
[[noreturn]] void failStart(const DatabaseError& error, const QString& path, bool fileWasNew,
                            const QString& madeFolder) {
    const QString file = QFileInfo(path).absoluteFilePath();
    // Read while the folder is there and the files still take their room.
    const QStorageInfo disk(QFileInfo(file).absolutePath());
    const bool nearlyFull = disk.isValid() && disk.bytesAvailable() < NEARLY_FULL_DISK_BYTES;
    if (fileWasNew) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(path + QLatin1String(suffix));
        if (!madeFolder.isEmpty())
            QDir().rmdir(madeFolder);
    }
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

} // namespace

bool initialize_database(QString* problem, std::unique_ptr<Session>* ready) {
    try {
        DatabaseConfig config;
        const QString folder = QFileInfo(config.db_path()).absolutePath();
        const bool folderExisted = QFileInfo::exists(folder);
        config.ensure_db_directory();
        // Nothing may open the file for writing (or switch its journal) before it is known to be ours and sound.
        const std::shared_ptr<Engine> e = engine();
        check_database_file(*e);
        const bool inMemory = e->path() == QLatin1String(":memory:");
        const bool fileWasNew = !inMemory && !QFileInfo::exists(e->path());
        try {
            // One connection makes the schema ready and is checked: each new one reads the whole schema again.
            // A lock held by another connection is told within a second, not after the workers' long wait.
            auto session = std::make_unique<Session>(e, std::min(e->busyTimeoutMs(), START_LOCK_WAIT_MS));
            create_all_tables(*session);
            if (!verify_connection(*session)) {
                log()->error("Database connection verification failed");
                return false;
            }
            if (ready)
                *ready = std::move(session);
        } catch (const UnusableDatabaseFile&) {
            throw;
        } catch (const DatabaseError& error) {
            failStart(error, e->path(), fileWasNew, folderExisted ? QString() : folder);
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
