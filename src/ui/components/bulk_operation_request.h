#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

enum class BulkOperationType { ADD_TAGS, REMOVE_TAGS, UNSUBSCRIBE, DELETE };

inline QString toString(BulkOperationType type) {
    switch (type) {
    case BulkOperationType::ADD_TAGS:
        return QStringLiteral("add_tags");
    case BulkOperationType::REMOVE_TAGS:
        return QStringLiteral("remove_tags");
    case BulkOperationType::UNSUBSCRIBE:
        return QStringLiteral("unsubscribe");
    case BulkOperationType::DELETE:
        break;
    }
    return QStringLiteral("delete");
}

// How a selection was made; ALL only ever comes from an owner.
enum class SelectionMode { NONE, CURRENT_PAGE, FILTERED, ALL };

inline QString toString(SelectionMode mode) {
    switch (mode) {
    case SelectionMode::NONE:
        return QStringLiteral("none");
    case SelectionMode::CURRENT_PAGE:
        return QStringLiteral("current_page");
    case SelectionMode::FILTERED:
        return QStringLiteral("filtered");
    case SelectionMode::ALL:
        break;
    }
    return QStringLiteral("all");
}

// What the bulk operations toolbar asks its owner to carry out.
struct BulkOperationRequest {
    BulkOperationType operation = BulkOperationType::ADD_TAGS;
    QList<qint64> subscriber_ids;
    SelectionMode selection_mode = SelectionMode::NONE;
    std::optional<QStringList> tags; // the owner asks for the tags; the toolbar never fills this
    int total_count = 0;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::BulkOperationRequest)
