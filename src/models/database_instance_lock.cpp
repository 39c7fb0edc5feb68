#include "models/database_instance_lock.h"

#include "utils/logging.h"

#include <QFile>
#include <QHash>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.models.database_instance_lock");
    return l;
}

std::mutex g_locksMutex;
// The locks this process holds, by database file: a second engine of the process on the same file shares the
// lock (a second flock of the same process on a new descriptor would be refused, as another copy's is).
QHash<QString, std::weak_ptr<DatabaseInstanceLock>>& heldLocks() {
    static QHash<QString, std::weak_ptr<DatabaseInstanceLock>> locks;
    return locks;
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.constData(), &named) != 0)
        return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

QString DatabaseInstanceLock::lockFilePath(const QString& databasePath) {
    return databasePath + QStringLiteral(".lock");
}

DatabaseInstanceLock::DatabaseInstanceLock(QString databasePath, int fd)
    : m_databasePath(std::move(databasePath)), m_fd(fd) {}

DatabaseInstanceLock::~DatabaseInstanceLock() {
    std::lock_guard guard(g_locksMutex);
    if (const auto at = heldLocks().constFind(m_databasePath); at != heldLocks().constEnd() && at->expired())
        heldLocks().erase(at);
    // Removed while still locked: a copy that opened the file meanwhile finds, once it has the lock, that the name
    // no longer leads to it and starts over on a new one.
    const QByteArray lockPath = QFile::encodeName(lockFilePath(m_databasePath));
    if (sameFile(m_fd, lockPath))
        ::unlink(lockPath.constData());
    ::close(m_fd);
    log()->info("Released the lock on {}", m_databasePath);
}

std::shared_ptr<DatabaseInstanceLock> DatabaseInstanceLock::acquire(const QString& databasePath, Outcome* outcome,
                                                                    QString* error, int* errorNumber) {
    std::lock_guard guard(g_locksMutex);
    if (auto held = heldLocks().value(databasePath).lock()) {
        *outcome = Outcome::HELD;
        return held;
    }
    const QByteArray lockPath = QFile::encodeName(lockFilePath(databasePath));
    auto failed = [&](int code) -> std::shared_ptr<DatabaseInstanceLock> {
        *outcome = code == EWOULDBLOCK ? Outcome::HELD_ELSEWHERE : Outcome::FAILED;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(code));
        if (errorNumber)
            *errorNumber = code;
        return nullptr;
    };
    // A holder that lets go removes the file under the lock; a few rounds cover that race.
    for (int round = 0; round < 8; ++round) {
        int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            // Past the umask: a copy started by another account must be able to open and lock it.
            ::fchmod(fd, 0666);
        } else if (errno == EEXIST) {
            fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
            // Left by another account that could not open it to all: reading is enough for the lock.
            if (fd < 0 && (errno == EACCES || errno == EPERM))
                fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0 && errno == ENOENT)
                continue; // removed by its holder meanwhile
        }
        if (fd < 0)
            return failed(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            return failed(code);
        }
        if (!sameFile(fd, lockPath)) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<DatabaseInstanceLock> lock(new DatabaseInstanceLock(databasePath, fd));
        heldLocks().insert(databasePath, lock);
        log()->info("Holding the lock on {}", databasePath);
        *outcome = Outcome::HELD;
        return lock;
    }
    return failed(EWOULDBLOCK);
}

} // namespace vonnel
