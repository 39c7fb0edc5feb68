#pragma once

#include <QString>
#include <exception>

namespace vonnel {

// What the user reads once SQLite has found the file damaged, at start or later.
extern const QString DAMAGED_DATABASE_TEXT;

// What went wrong with the database in the user's words, for a message box or status line: another program (or this
// one's own import) holding the file, a full disk, a damaged file, a file that cannot be written or read. Other errors
// keep the library's own text.
QString database_error_text(const std::exception& error);

// The same for a bare SQLite result code (primary or extended) and the library's text.
QString database_error_text(int sqlite_code, const QString& detail);

// Whether the error means another connection holds the file (SQLITE_BUSY or SQLITE_LOCKED).
bool is_database_busy(const std::exception& error);

} // namespace vonnel
