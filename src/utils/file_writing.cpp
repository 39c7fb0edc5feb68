#include "utils/file_writing.h"

#include <QFileDevice>

namespace vonnel {

bool write_all(QFileDevice& file, const QByteArray& data) {
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = file.write(data.constData() + done, data.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

QString cannot_write_text(const QString& path, const QFileDevice& file) {
    // Qt reports "No space left on device" as a resource error.
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("Cannot write %1: the disk is full (%2)").arg(path, file.errorString());
    return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
}

} // namespace vonnel
