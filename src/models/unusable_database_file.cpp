/*
 * Turns the reason for refusing a database file into three things: a short phrase, an SQLite
 * result code and a text for the user. The constructor joins path, phrase and detail into the
 * exception's message and hands that and the code to DatabaseError. user_text() starts from the
 * same phrase but adds advice in place of the detail. A new Reason therefore needs a case in
 * phrase() and codeOf(), and one in user_text() if there is advice to give.
 */
#include "models/unusable_database_file.h"

#include <sqlite3.h>

namespace vonnel {

namespace {

// A predicate with no subject and no full stop, since both callers put the path before it and
// their own ending after it: "/a/b.db is damaged: ..." in the exception, "The file "/a/b.db" is
// damaged; it was left as it was." for the user.
const char* phrase(UnusableDatabaseFile::Reason reason) {
    switch (reason) {
    case UnusableDatabaseFile::Reason::NOT_A_DATABASE:
        return "is not a database";
    case UnusableDatabaseFile::Reason::FOREIGN:
        return "is not a Non-Profit Vonnel database";
    case UnusableDatabaseFile::Reason::DAMAGED:
        return "is damaged";
    case UnusableDatabaseFile::Reason::UNREADABLE:
        return "cannot be read";
    case UnusableDatabaseFile::Reason::READ_ONLY:
        return "cannot be written";
    case UnusableDatabaseFile::Reason::IN_USE:
        return "is being used by another program";
    case UnusableDatabaseFile::Reason::DISK_FULL:
        return "cannot be written because the disk is full";
    case UnusableDatabaseFile::Reason::BROKEN_LINK:
        return "is a link to a file that does not exist";
    case UnusableDatabaseFile::Reason::IN_ANOTHER_COPY:
        return "is open in another copy of Non-Profit Vonnel";
    case UnusableDatabaseFile::Reason::MORE_THAN_ONE_NAME:
        return "also has another name in the file system (a hard link)";
    }
    // Reached only by a value without a case. With no default label, a compiler that warns about
    // unhandled enumerators can point to a forgotten one.
    return "cannot be used";
}

// Reasons share codes (IN_USE and IN_ANOTHER_COPY both give SQLITE_BUSY, three others
// SQLITE_CANTOPEN), so a code cannot be turned back into its reason; reason() tells them apart.
int codeOf(UnusableDatabaseFile::Reason reason) {
    switch (reason) {
    case UnusableDatabaseFile::Reason::NOT_A_DATABASE:
        return SQLITE_NOTADB;
    case UnusableDatabaseFile::Reason::FOREIGN:
        return SQLITE_ERROR;
    case UnusableDatabaseFile::Reason::DAMAGED:
        return SQLITE_CORRUPT;
    case UnusableDatabaseFile::Reason::UNREADABLE:
        return SQLITE_CANTOPEN;
    case UnusableDatabaseFile::Reason::READ_ONLY:
        return SQLITE_READONLY;
    case UnusableDatabaseFile::Reason::IN_USE:
        return SQLITE_BUSY;
    case UnusableDatabaseFile::Reason::DISK_FULL:
        return SQLITE_FULL;
    case UnusableDatabaseFile::Reason::BROKEN_LINK:
        return SQLITE_CANTOPEN;
    case UnusableDatabaseFile::Reason::IN_ANOTHER_COPY:
        return SQLITE_BUSY;
    case UnusableDatabaseFile::Reason::MORE_THAN_ONE_NAME:
        return SQLITE_CANTOPEN;
    }
    return SQLITE_ERROR;
}

} // namespace

// One arg() call fills all three places in a single pass, so a path that itself contains "%2"
// stays intact; chained calls would substitute into it. The base is built before the members,
// hence the parameter reason rather than m_reason.
UnusableDatabaseFile::UnusableDatabaseFile(Reason reason, const QString& path, const QString& detail)
    : DatabaseError(QStringLiteral("%1 %2: %3").arg(path, QLatin1String(phrase(reason)), detail).toStdString(),
                    codeOf(reason)),
      m_reason(reason), m_path(path), m_detail(detail) {}

QString UnusableDatabaseFile::user_text() const {
    QString text = QStringLiteral("The file \"%1\" %2").arg(m_path, QLatin1String(phrase(m_reason)));
    switch (m_reason) {
    case Reason::NOT_A_DATABASE:
    case Reason::FOREIGN:
        // The user may fear for the other program's data: nothing in it was touched.
        return text + QStringLiteral("; it was left as it was.");
    case Reason::DAMAGED:
        return text + QStringLiteral("; it was left as it was. Restore a copy of it from a backup, then start "
                                     "the program again.");
    case Reason::UNREADABLE:
    case Reason::READ_ONLY:
        return text + QStringLiteral(". Check that you may read and write it and its folder.");
    case Reason::IN_USE:
        return text + QStringLiteral(". Close that program, then start this one again.");
    case Reason::DISK_FULL:
        return text + QStringLiteral(". Free some space on the disk, then start the program again.");
    // The one case that discards text: the detail here is the link's target, shown to the user as
    // a second path.
    case Reason::BROKEN_LINK:
        return QStringLiteral("The file \"%1\" is a link to \"%2\", which does not exist. Put the database file back "
                              "where the link leads (a disk may not be connected), or remove the link to start on a "
                              "new file, then start the program again.")
            .arg(m_path, m_detail);
    case Reason::IN_ANOTHER_COPY:
        return text + QStringLiteral(", maybe under another user account; this copy did not open it. Go on in that "
                                     "copy, or close it, then start this one again.");
    case Reason::MORE_THAN_ONE_NAME:
        // Two copies could each open it by another name, neither seeing the other: one name keeps them apart.
        return text + QStringLiteral("; this copy did not open it. Under two names two copies of the program could "
                                     "write to it at once. Keep one name (remove the other, or use a copy of the "
                                     "file), then start the program again.");
    }
    return text + QLatin1Char('.');
}

} // namespace vonnel
