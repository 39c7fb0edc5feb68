#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace vonnel {

enum class TagOperation { ADD, REMOVE };

inline QString toString(TagOperation operation) {
    return operation == TagOperation::ADD ? QStringLiteral("add") : QStringLiteral("remove");
}

// What the bulk tag dialog hands back once the user applied; carrying it out is the opener's task.
struct BulkTagRequest {
    TagOperation operation = TagOperation::ADD;
    QStringList tags;
    QList<qint64> subscriber_ids;
    int subscriber_count = 0;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::BulkTagRequest)
