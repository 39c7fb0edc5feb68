#include "ui/help/help_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace vonnel {

QString default_help_content_path() {
    const QString programDir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    const QStringList candidates = {
        QDir::cleanPath(programDir + QStringLiteral("/../docs/user-guide")),
        QDir::cleanPath(QDir::currentPath() + QStringLiteral("/docs/user-guide")),
        QDir::cleanPath(programDir + QStringLiteral("/resources/help")),
    };
    for (const QString& c : candidates)
        if (QFileInfo(c).isDir())
            return c;
    return candidates.first();
}

} // namespace vonnel
