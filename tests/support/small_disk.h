#pragma once

#include <QString>
#include <QTemporaryDir>

namespace vonnel::test {

// A disk of a few kilobytes: a tmpfs of its own mounted on a temporary folder while alive, so that a file written
// there meets "No space left on device" as on a real full disk. Mounting needs the right to (root, as CI runs);
// error() says why it could not.
class SmallDisk {
public:
    explicit SmallDisk(int kib);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_error;
};

} // namespace vonnel::test
