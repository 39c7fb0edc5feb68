#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

enum class ExportScope { SELECTED, FILTERED, ALL };

inline QString toString(ExportScope scope) {
    switch (scope) {
    case ExportScope::SELECTED:
        return QStringLiteral("selected");
    case ExportScope::FILTERED:
        return QStringLiteral("filtered");
    case ExportScope::ALL:
        break;
    }
    return QStringLiteral("all");
}

// What the export subscriber dialog hands to its opener: which subscribers, which columns, and where to.
struct ExportOptions {
    ExportScope scope = ExportScope::ALL;
    QStringList columns;
    bool include_header = true;
    std::optional<QString> file_path;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::ExportOptions)
