/*
 * Inserts test rows with plain SQL on the caller's session and reads a delivery's status back.
 * Each insert helper returns the new row's id for use in later calls: a campaign and a subscriber
 * come first, then the deliveries and events that refer to them. created_at and updated_at get the
 * current time, while send, delivery and event times come from the arguments.
 */
#include "support/delivery_rows.h"

namespace vonnel::test {

qint64 addSubscriber(Session& s, const QString& email) {
    const DateTime now = DateTime::now();
    // The name is the part of the address before the @, and consent is dated now.
    s.exec("INSERT INTO subscribers (email, name, consent_given, consent_date, created_at, updated_at) "
           "VALUES (?, ?, 1, ?, ?, ?)",
           email, email.section(QLatin1Char('@'), 0, 0), now, now, now);
    // Has to follow the insert directly, since another insert on the session would change the id.
    return s.lastInsertId();
}

qint64 addCampaign(Session& s, const QString& name, const QString& status, const OptDateTime& sent_at,
                   const std::optional<QString>& from_email) {
    const DateTime now = DateTime::now();
    s.exec("INSERT INTO campaigns (name, subject, body, from_email, status, sent_at, created_at, updated_at) "
           "VALUES (?, 'Subject', '<p>Hi</p>', ?, ?, ?, ?, ?)",
           name, from_email, status, sent_at, now, now);
    return s.lastInsertId();
}

qint64 addDelivery(Session& s, qint64 campaign_id, qint64 subscriber_id, const QString& status,
                   const std::optional<QString>& message_id, const DateTime& timestamp) {
    const DateTime now = DateTime::now();
    s.exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
           campaign_id, subscriber_id, message_id, status, timestamp, now, now);
    return s.lastInsertId();
}

qint64 addEvent(Session& s, qint64 campaign_id, const QString& type, const DateTime& when, const QString& email,
                const std::optional<QString>& event_id, const std::optional<QString>& message_id) {
    const DateTime now = DateTime::now();
    s.exec("INSERT INTO email_events (campaign_id, event_type, event_timestamp, email, sg_event_id, sg_message_id, "
           "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           campaign_id, type, when, email, event_id, message_id, now, now);
    return s.lastInsertId();
}

QString deliveryStatus(Session& s, qint64 delivery_id) {
    auto q = s.query("SELECT status FROM delivery_logs WHERE id = ?", delivery_id);
    // A missing row gives a null QString, which compares equal to an empty one, so a plain
    // comparison cannot tell the two apart.
    return q.next() ? q.toText(0) : QString();
}

} // namespace vonnel::test
