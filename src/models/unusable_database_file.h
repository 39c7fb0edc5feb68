#pragma once

#include "models/database.h"

#include <QString>

namespace vonnel {

// A disk with less room than this is full for the database: SQLite needs the log's index (32 KiB) and a few pages
// beside any write, and meets the lack of it as an I/O error as often as a full disk.
inline constexpr qint64 NEARLY_FULL_DISK_BYTES = 1024 * 1024;

// The file at the database path is one this program must not or cannot use: not a database at all, another
// program's database, a damaged one, a file that cannot be read or written, one another program or another copy of
// this one holds, a link to nothing, or a disk with no room for it. All but a full disk met part-way are raised
// before anything in the file was changed.
class UnusableDatabaseFile : public DatabaseError {
public:
    // BROKEN_LINK: the path is a link to nothing (detail: where it leads); IN_ANOTHER_COPY: another copy of this
    // program, of this account or another, has the file open; MORE_THAN_ONE_NAME: the file has other names (hard
    // links), under which a second copy could open it without meeting this one's lock.
    enum class Reason {
        NOT_A_DATABASE,
        FOREIGN,
        DAMAGED,
        UNREADABLE,
        READ_ONLY,
        IN_USE,
        DISK_FULL,
        BROKEN_LINK,
        IN_ANOTHER_COPY,
        MORE_THAN_ONE_NAME
    };

    // path as the user knows it (made absolute); detail says what was found, for the log.
    UnusableDatabaseFile(Reason reason, const QString& path, const QString& detail);

    Reason reason() const noexcept { return m_reason; }
    const QString& path() const noexcept { return m_path; }
    // The sentence for the start-up box: which file, why it was not used, and what the user can do.
    QString user_text() const;

private:
    Reason m_reason;
    QString m_path;
    QString m_detail;
};

} // namespace vonnel
