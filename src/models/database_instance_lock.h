#pragma once

#include <QString>
#include <memory>

namespace vonnel {

// One copy of the program at a time on a database file, across processes and user accounts: an exclusive kernel
// lock (flock) on a file beside the database, "<file>.lock", taken before the database is opened and held for as
// long as the process uses it. The kernel drops the lock with the process, so a copy that crashed or was killed
// leaves at most an unlocked file, which the next copy takes over. The lock file is made open to every account
// (another account's copy must be able to lock it) and removed by its holder when it lets go.
class DatabaseInstanceLock {
public:
    enum class Outcome { HELD, HELD_ELSEWHERE, FAILED };

    ~DatabaseInstanceLock();
    DatabaseInstanceLock(const DatabaseInstanceLock&) = delete;
    DatabaseInstanceLock& operator=(const DatabaseInstanceLock&) = delete;

    // Takes the lock of the database file databasePath (already resolved: the real file, not a link), or shares
    // the one this process holds on it. outcome says why nothing came back; error names the system's reason for
    // FAILED (errorNumber the errno).
    static std::shared_ptr<DatabaseInstanceLock> acquire(const QString& databasePath, Outcome* outcome,
                                                         QString* error = nullptr, int* errorNumber = nullptr);
    // Where the lock of a database file is kept.
    static QString lockFilePath(const QString& databasePath);

    const QString& databasePath() const { return m_databasePath; }

private:
    DatabaseInstanceLock(QString databasePath, int fd);
    QString m_databasePath;
    int m_fd;
};

} // namespace vonnel
