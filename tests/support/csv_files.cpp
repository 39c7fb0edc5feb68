/*
 * Locates sample CSV files under the source tree and writes temporary ones for tests.
 */
#include "support/csv_files.h"
#include "vonnel_paths.h"

#include <QFile>
#include <QLatin1String>
#include <QTemporaryDir>

namespace vonnel::test {

QString csvFixture(const char* name) {
    return QStringLiteral(VONNEL_SOURCE_DIR "/tests/data/csv/") + QLatin1String(name);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
    // The destructor of f flushes and closes it before the caller can use the path.
    return path;
}

} // namespace vonnel::test
