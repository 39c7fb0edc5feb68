#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;

namespace vonnel {

// Writes every byte of data to a file opened Unbuffered, going on after a short write: a disk with a little room
// left takes part and refuses the rest, and only that refusal says why. False when not all was written.
bool write_all(QFileDevice& file, const QByteArray& data);

// "Cannot write <path>: <reason>" for a failed open, write or commit of file, with a full disk named as such.
QString cannot_write_text(const QString& path, const QFileDevice& file);

} // namespace vonnel
