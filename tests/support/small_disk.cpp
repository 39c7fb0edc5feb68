/*
 * Mounts a size-limited tmpfs over a temporary folder and detaches it at the end. If mounting
 * fails, error() holds the system's reason and the destructor has nothing to unmount.
 */
#include "support/small_disk.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace vonnel::test {

SmallDisk::SmallDisk(int kib) {
    const QByteArray at = QFile::encodeName(m_dir.path());
    // A kib of 64 gives "size=64k".
    const QByteArray options = "size=" + QByteArray::number(kib) + "k";
    if (::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
        m_mounted = true;
    else
        m_error = QStringLiteral("cannot mount a %1 KiB tmpfs on %2: %3")
                      .arg(kib)
                      .arg(m_dir.path(), QString::fromLocal8Bit(std::strerror(errno)));
}

SmallDisk::~SmallDisk() {
    // This runs before m_dir is destroyed, so the folder can be removed. MNT_DETACH lets the
    // unmount succeed even while a file on it is open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

} // namespace vonnel::test
