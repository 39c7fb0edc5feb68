/*
 * Writes files whole or not at all and puts the cause of a failure into words. Bytes given to
 * WholeFileWriter gather in a block, go to a QSaveFile once the block is large enough, and take
 * the target's place at commit(), so the order is open(), write() as often as needed, then
 * commit(). The first failure is remembered and ends the writer's work.
 */
#include "utils/file_writing.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QTemporaryFile>

namespace vonnel {

namespace {
constexpr qsizetype BLOCK = 64 * 1024;
}

bool write_all(QFileDevice& file, const QByteArray& data) {
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        // Zero counts as failure too; otherwise a device that takes nothing would keep the loop
        // going for ever.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString write_failure_reason(const QFileDevice& file) {
    // Qt reports "No space left on device" (and a quota that is used up) as a resource error.
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("the disk is full (%1)").arg(file.errorString());
    return file.errorString();
}

QString cannot_write_text(const QString& path, const QFileDevice& file) {
    return QStringLiteral("Cannot write %1: %2").arg(path, write_failure_reason(file));
}

WholeFileWriter::WholeFileWriter(const QString& path) : m_path(path), m_file(path) {}

bool WholeFileWriter::fail() {
    // Only the first failure sets the reason, and it is read before cancelWriting() touches the
    // file. The result is false each time, so callers can end an expression with this call.
    if (!m_failed) {
        m_failed = true;
        m_reason = write_failure_reason(m_file);
        m_file.cancelWriting();
    }
    return false;
}

bool WholeFileWriter::open() {
    if (m_failed)
        return false;
    return m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || fail();
}

bool WholeFileWriter::flush() {
    if (m_block.isEmpty())
        return true;
    // exchange() empties m_block before the write, so a block that failed is not sent again.
    return write_all(m_file, std::exchange(m_block, QByteArray())) || fail();
}

bool WholeFileWriter::write(const QByteArray& bytes) {
    if (m_failed)
        return false;
    m_block += bytes;
    // 60 KiB followed by 10 KiB goes out as one write of 70 KiB; a smaller rest waits for
    // commit().
    return m_block.size() < BLOCK || flush();
}

bool WholeFileWriter::commit() {
    if (m_failed || !flush())
        return false;
    return m_file.commit() || fail();
}

void WholeFileWriter::cancel() {
    m_block.clear();
    m_file.cancelWriting();
}

QString WholeFileWriter::error() const {
    return QStringLiteral("Cannot write %1: %2").arg(m_path, m_reason);
}

std::optional<QString> write_whole_file(const QString& path, const QByteArray& data) {
    WholeFileWriter writer(path);
    if (writer.open() && writer.write(data) && writer.commit())
        return std::nullopt;
    return writer.error();
}

QString probe_write_failure(const QString& path) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir(folder).exists())
        return QStringLiteral("the folder %1 does not exist").arg(folder);
    QTemporaryFile trial(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (!trial.open())
        return write_failure_reason(trial);
    // Unbuffered, so the write that meets the full disk reports it.
    trial.close();
    // trial still owns the name and removes the file at the end of the scope, after this later
    // declared handle has been closed.
    QFile file(trial.fileName());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return write_failure_reason(file);
    const QByteArray bytes(qsizetype(std::max<qint64>(target.size(), 0) + 4096), ' ');
    if (!write_all(file, bytes) || !file.flush())
        return write_failure_reason(file);
    // The trial shows only that the folder takes new files, so a read-only target has to be looked
    // for separately.
    if (target.exists() && !target.isWritable())
        return QStringLiteral("Permission denied");
    return QString();
}

} // namespace vonnel
