/*
 * Locates guide files by probing the disk anew on each call, with the resources built into the
 * program as the last resort, so a returned path may start with a colon and needs Qt's file
 * classes to open it.
 */
#include "ui/help/help_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

// The guide files live in a static library: their resources must be registered by hand.
static void initGuideTopicResources() {
    Q_INIT_RESOURCE(guide_topics);
}

namespace vonnel {

QString default_help_content_path() {
    // help_file_path() relies on this call too: its fallback path resolves only once the resources
    // are registered.
    initGuideTopicResources();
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
    return QString::fromLatin1(BUILT_IN_HELP_PATH);
}

QString help_file_path(const QString& relative_path) {
    const QString onDisk = default_help_content_path() + QLatin1Char('/') + relative_path;
    if (QFileInfo::exists(onDisk))
        return onDisk;
    return QString::fromLatin1(BUILT_IN_HELP_PATH) + QLatin1Char('/') + relative_path;
}

} // namespace vonnel
