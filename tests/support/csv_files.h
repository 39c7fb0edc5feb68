#pragma once

#include <QByteArray>
#include <QString>

class QTemporaryDir;

namespace vonnel::test {

// The path of a checked-in sample under tests/data/csv/.
QString csvFixture(const char* name);

// Writes data to name inside dir, replacing what was there, and returns the file's path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data);

} // namespace vonnel::test
