#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QList>
#include <QString>
#include <map>
#include <optional>

namespace vonnel {

// Which delivery statuses may follow which, targets in table order.
inline const std::map<DeliveryStatus, QList<DeliveryStatus>> VALID_DELIVERY_TRANSITIONS = {
    {DeliveryStatus::QUEUED, {DeliveryStatus::SENT, DeliveryStatus::FAILED}},
    {DeliveryStatus::SENT, {DeliveryStatus::DELIVERED, DeliveryStatus::BOUNCED, DeliveryStatus::FAILED}},
    {DeliveryStatus::DELIVERED, {DeliveryStatus::OPENED, DeliveryStatus::UNSUBSCRIBED}},
    {DeliveryStatus::OPENED, {DeliveryStatus::CLICKED, DeliveryStatus::UNSUBSCRIBED}},
    {DeliveryStatus::CLICKED, {DeliveryStatus::UNSUBSCRIBED}},
    {DeliveryStatus::BOUNCED, {}},
    {DeliveryStatus::FAILED, {}},
    {DeliveryStatus::UNSUBSCRIBED, {}},
};

// One send of one campaign to one subscriber.
class DeliveryLog : public RecordBase {
public:
    static constexpr const char* TABLE = "delivery_logs";
    static constexpr const char* CLASS_NAME = "DeliveryLog";
    // sent_at and sent_account (kept outside the record) say when a message went out and under which
    // provider account, for the daily limit; status and timestamp move on with later events.
    static constexpr const char* SENT_ACCOUNT_INDEX_SQL =
        "CREATE INDEX ix_delivery_logs_sent_account ON delivery_logs (sent_account, sent_at)";
    // run_started_at (kept outside the record) names the send that queued the row last: the run it belongs to.
    // Events never move it, so a run's account is read from its own rows; the index holds what the account counts.
    static constexpr const char* RUN_INDEX_SQL =
        "CREATE INDEX ix_delivery_logs_run ON delivery_logs (campaign_id, run_started_at, status, created_at)";

    // Status "queued".
    DeliveryLog() = default;
    DeliveryLog(qint64 campaign_id, qint64 subscriber_id);

    qint64 campaign_id() const { return m_campaign_id; }
    void set_campaign_id(qint64 id) { m_campaign_id = id; }
    qint64 subscriber_id() const { return m_subscriber_id; }
    void set_subscriber_id(qint64 id) { m_subscriber_id = id; }
    const std::optional<QString>& sendgrid_message_id() const { return m_sendgrid_message_id; }
    void set_sendgrid_message_id(std::optional<QString> id) { m_sendgrid_message_id = std::move(id); }
    const QString& status() const { return m_status; }
    void set_status(DeliveryStatus status) { m_status = toString(status); }
    // Throws "Invalid delivery status: {status}. Valid values: [...]".
    void set_status(const QString& status);
    // Absent until the row is inserted (the insert time) or a transition sets it.
    const OptDateTime& timestamp() const { return m_timestamp; }
    void set_timestamp(const OptDateTime& t) { m_timestamp = t; }
    const std::optional<QString>& error_message() const { return m_error_message; }
    void set_error_message(std::optional<QString> text) { m_error_message = std::move(text); }

    DeliveryStatus get_status() const;
    bool can_transition_to(DeliveryStatus target) const;
    // Refused moves throw and change nothing; error_message is set only by a non-empty text.
    void transition_to(DeliveryStatus target, const std::optional<QString>& error_message = std::nullopt);
    // The id is stored first (absent when the sender returned none), then the move to "sent".
    void mark_sent(const std::optional<QString>& message_id);
    void mark_delivered();
    void mark_bounced(const QString& error);
    void mark_failed(const QString& error);
    void mark_opened();
    void mark_clicked();
    bool is_terminal() const;
    bool is_successful() const;

    QString str() const;
    QString readable() const;
    RecordDict to_dict() const;

    // Sets timestamp to the insert time when none is set; the repository calls it before an insert.
    void apply_insert_defaults();
    static const QStringList& columns();
    SqlParams columnValues() const;
    static DeliveryLog fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_campaign_id = 0;
    qint64 m_subscriber_id = 0;
    std::optional<QString> m_sendgrid_message_id;
    QString m_status = QStringLiteral("queued");
    OptDateTime m_timestamp;
    std::optional<QString> m_error_message;
};

} // namespace vonnel
