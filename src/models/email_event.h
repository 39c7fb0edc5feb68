#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QString>
#include <optional>

namespace vonnel {

// One event the mail provider reports about one message.
//
// A webhook-style event record is a RecordDict (keys in the record's own order): "event", "email",
// "sg_message_id", "sg_event_id", "timestamp" (seconds since the epoch, a number), "url", "useragent", "ip",
// "type" (bounce classification), "reason", "response"; every key optional, other keys carried along.
class EmailEvent : public RecordBase {
public:
    static constexpr const char* TABLE = "email_events";
    static constexpr const char* CLASS_NAME = "EmailEvent";

    EmailEvent() = default;

    qint64 campaign_id() const { return m_campaign_id; }
    void set_campaign_id(qint64 id) { m_campaign_id = id; }
    const std::optional<qint64>& subscriber_id() const { return m_subscriber_id; }
    void set_subscriber_id(std::optional<qint64> id) { m_subscriber_id = id; }
    const QString& event_type() const { return m_event_type; }
    void set_event_type(EmailEventType type) { m_event_type = toString(type); }
    // Throws "Invalid event type: {event_type}. Valid values: [...]".
    void set_event_type(const QString& type);
    const DateTime& event_timestamp() const { return m_event_timestamp; }
    void set_event_timestamp(const DateTime& t) { m_event_timestamp = t; }
    const QString& email() const { return m_email; }
    // Trims and lower-cases; throws "Email address is required" for a blank address.
    void set_email(const QString& email);
    const std::optional<QString>& sg_event_id() const { return m_sg_event_id; }
    void set_sg_event_id(std::optional<QString> id) { m_sg_event_id = std::move(id); }
    const std::optional<QString>& sg_message_id() const { return m_sg_message_id; }
    void set_sg_message_id(std::optional<QString> id) { m_sg_message_id = std::move(id); }
    const std::optional<QString>& url() const { return m_url; }
    void set_url(std::optional<QString> url) { m_url = std::move(url); }
    const std::optional<QString>& user_agent() const { return m_user_agent; }
    void set_user_agent(std::optional<QString> ua) { m_user_agent = std::move(ua); }
    const std::optional<QString>& ip() const { return m_ip; }
    void set_ip(std::optional<QString> ip) { m_ip = std::move(ip); }
    const std::optional<QString>& bounce_type() const { return m_bounce_type; }
    void set_bounce_type(BounceType type) { m_bounce_type = toString(type); }
    // Absent is accepted; throws "Invalid bounce type: {bounce_type}. Valid values: ['hard', 'soft', 'blocked']".
    void set_bounce_type(const std::optional<QString>& type);
    const std::optional<QString>& bounce_reason() const { return m_bounce_reason; }
    void set_bounce_reason(std::optional<QString> reason) { m_bounce_reason = std::move(reason); }
    const std::optional<QString>& raw_payload() const { return m_raw_payload; }
    void set_raw_payload(std::optional<QString> payload) { m_raw_payload = std::move(payload); }

    // A new event from a webhook-style record, not stored; throws the first validator refusal.
    static EmailEvent from_sendgrid_webhook(const RecordDict& record, qint64 campaign_id,
                                            std::optional<qint64> subscriber_id = std::nullopt);
    bool is_engagement() const;
    bool is_negative() const;

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static EmailEvent fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_campaign_id = 0;
    std::optional<qint64> m_subscriber_id;
    QString m_event_type;
    DateTime m_event_timestamp;
    QString m_email;
    std::optional<QString> m_sg_event_id;
    std::optional<QString> m_sg_message_id;
    std::optional<QString> m_url;
    std::optional<QString> m_user_agent;
    std::optional<QString> m_ip;
    std::optional<QString> m_bounce_type;
    std::optional<QString> m_bounce_reason;
    std::optional<QString> m_raw_payload;
};

} // namespace vonnel
