#pragma once

#include <QList>
#include <QMetaType>

namespace vonnel {

// What the bulk unsubscribe dialog hands back once the user confirmed; carrying it out is the opener's task.
struct BulkUnsubscribeRequest {
    QList<qint64> subscriber_ids;
    int subscriber_count = 0;
    bool confirmed = false;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::BulkUnsubscribeRequest)
