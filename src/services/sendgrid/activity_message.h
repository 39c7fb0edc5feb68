#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace vonnel {

// One message as the Email Activity API reports it.
struct ActivityMessage {
    QString msg_id;
    QString from_email;
    QString to_email;
    QString subject;
    QString status = QStringLiteral("unknown");
    std::optional<QDateTime> last_event_time;
    QList<QJsonObject> events; // as the API gave them
};

} // namespace vonnel
