#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

namespace vonnel {

enum class DeleteMode { SOFT, HARD };

inline QString toString(DeleteMode mode) {
    return mode == DeleteMode::HARD ? QStringLiteral("hard") : QStringLiteral("soft");
}

// What the delete dialog hands back once the user confirmed.
struct DeleteRequest {
    QList<qint64> subscriber_ids;
    DeleteMode mode = DeleteMode::HARD;
    bool confirmed = false;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::DeleteRequest)
