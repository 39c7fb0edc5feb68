#pragma once

#include "models/database.h"

#include <QString>
#include <optional>

namespace vonnel::test {

// Rows for the delivery and analytics tests, written straight into the tables (no commit).
qint64 addSubscriber(Session& s, const QString& email);
qint64 addCampaign(Session& s, const QString& name, const QString& status = QStringLiteral("sent"),
                   const OptDateTime& sent_at = std::nullopt,
                   const std::optional<QString>& from_email = QStringLiteral("news@example.org"));
qint64 addDelivery(Session& s, qint64 campaign_id, qint64 subscriber_id, const QString& status,
                   const std::optional<QString>& message_id, const DateTime& timestamp);
qint64 addEvent(Session& s, qint64 campaign_id, const QString& type, const DateTime& when, const QString& email,
                const std::optional<QString>& event_id, const std::optional<QString>& message_id = std::nullopt);
// The status of one delivery row.
QString deliveryStatus(Session& s, qint64 delivery_id);

} // namespace vonnel::test
