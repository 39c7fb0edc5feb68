#include "models/database_error_text.h"

#include "models/database.h"
#include "models/unusable_database_file.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <sqlite3.h>

namespace vonnel {

const QString DAMAGED_DATABASE_TEXT =
    QStringLiteral("The database file is damaged. Nothing more is written to it, and it is left as it is: close the "
                   "program, restore a copy of the file from a backup, then start the program again.");

namespace {

int primaryCode(const std::exception& error) {
    if (const auto* db = dynamic_cast<const DatabaseError*>(&error))
        return db->code() & 0xff;
    return 0;
}

} // namespace

QString database_error_text(int sqlite_code, const QString& detail) {
    // A disk with no room for the log's index fails as an I/O error, not as "disk full".
    if ((sqlite_code & 0xff) == SQLITE_IOERR) {
        const QStorageInfo disk(QFileInfo(engine()->path()).absolutePath());
        if (disk.isValid() && disk.bytesAvailable() < NEARLY_FULL_DISK_BYTES)
            sqlite_code = SQLITE_FULL;
    }
    switch (sqlite_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        // This program's own long write holds the lock as surely as another program's would.
        if (const QString writer = open_long_writer(); !writer.isEmpty())
            return QStringLiteral("%1 is writing to the database. Please try again when it has finished.").arg(writer);
        return QStringLiteral("Another program is using the database file. Please try again in a moment.");
    case SQLITE_FULL:
        // SQLite's "database or disk is full" says no more than this does.
        return QStringLiteral("The disk holding the database is full: free some space on it, then try again.");
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return QStringLiteral("The database file cannot be written: %1").arg(detail);
    case SQLITE_IOERR:
        return QStringLiteral("The database file could not be read or written: %1").arg(detail);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return DAMAGED_DATABASE_TEXT;
    default:
        return detail;
    }
}

QString database_error_text(const std::exception& error) {
    // The user reads the library's text, not the name of the step that failed.
    const auto* db = dynamic_cast<const DatabaseError*>(&error);
    return database_error_text(primaryCode(error), QString::fromUtf8(db ? db->detail() : error.what()));
}

bool is_database_busy(const std::exception& error) {
    const int code = primaryCode(error);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

} // namespace vonnel
