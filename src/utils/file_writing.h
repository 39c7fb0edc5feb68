#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <optional>

class QFileDevice;

namespace vonnel {

// Writes every byte of data to a file opened Unbuffered, going on after a short write: a disk with a little room
// left takes part and refuses the rest, and only that refusal says why. False when not all was written.
bool write_all(QFileDevice& file, const QByteArray& data);

// Why a file could not be opened, written or committed, with a full disk named as such.
QString write_failure_reason(const QFileDevice& file);
// "Cannot write <path>: <reason>".
QString cannot_write_text(const QString& path, const QFileDevice& file);

// The one way a file the user asked for is written: whole or not at all (a failure leaves the old file, or none,
// in place), in blocks of our own on an unbuffered file so that the write the disk refuses is the one that says
// why. Nothing is at the path until commit() succeeds; a writer dropped before that leaves the old file.
class WholeFileWriter {
public:
    explicit WholeFileWriter(const QString& path);

    // Each returns false on failure, and then reason() and error() say why; later calls do nothing.
    bool open();
    bool write(const QByteArray& bytes);
    bool commit();
    void cancel();

    const QString& path() const { return m_path; }
    // As write_failure_reason.
    const QString& reason() const { return m_reason; }
    // As cannot_write_text.
    QString error() const;

private:
    bool fail();
    bool flush();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_block;
    QString m_reason;
    bool m_failed = false;
};

// data written to path by a WholeFileWriter; the writer's error() when it could not be.
std::optional<QString> write_whole_file(const QString& path, const QByteArray& data);

// Why the file at path cannot be written, worked out by trying: a file as large as the one there (and a little
// more) is written beside it and removed again. For writers that do not report their own reason (the settings
// store); empty when the trial succeeds.
QString probe_write_failure(const QString& path);

} // namespace vonnel
