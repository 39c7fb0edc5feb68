#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QList>
#include <QString>
#include <map>
#include <optional>

namespace vonnel {

// Which statuses may follow which, targets in table order.
inline const std::map<CampaignStatus, QList<CampaignStatus>> VALID_TRANSITIONS = {
    {CampaignStatus::DRAFT, {CampaignStatus::SCHEDULED, CampaignStatus::SENDING}},
    {CampaignStatus::SCHEDULED, {CampaignStatus::DRAFT, CampaignStatus::SENDING}},
    {CampaignStatus::SENDING, {CampaignStatus::SENT, CampaignStatus::FAILED}},
    {CampaignStatus::SENT, {}},
    {CampaignStatus::FAILED, {CampaignStatus::DRAFT, CampaignStatus::SENDING}},
};

// One e-mail campaign.
class Campaign : public RecordBase {
public:
    static constexpr const char* TABLE = "campaigns";
    static constexpr const char* CLASS_NAME = "Campaign";
    // Holds every column of the Campaigns list: the list reads the index alone. Most of those columns are stored
    // after the body, and reaching them in the row means walking the body's overflow pages (megabytes for
    // bodies with embedded images). Led by the status, for the list filtered by status.
    static constexpr const char* LIST_INDEX_SQL =
        "CREATE INDEX IF NOT EXISTS idx_campaigns_list ON campaigns "
        "(status, name, subject, created_at, scheduled_for, sent_at, from_email, from_name)";

    // Status "draft".
    Campaign() = default;
    // Validates the subject (throws InvalidArgument).
    Campaign(const QString& name, const QString& subject, const QString& body);

    const QString& name() const { return m_name; }
    void set_name(const QString& name) { m_name = name; }
    const QString& subject() const { return m_subject; }
    // Trims; throws "Campaign subject is required", "Subject must be 998 characters or less (RFC 5322)" or the
    // header rule's "Subject must not contain ...".
    void set_subject(const QString& subject);
    const QString& body() const { return m_body; }
    void set_body(const QString& body) { m_body = body; }
    const std::optional<QString>& content_data() const { return m_content_data; }
    void set_content_data(std::optional<QString> data) { m_content_data = std::move(data); }
    const std::optional<QString>& sendgrid_template_id() const { return m_sendgrid_template_id; }
    void set_sendgrid_template_id(std::optional<QString> id) { m_sendgrid_template_id = std::move(id); }
    const std::optional<qint64>& template_id() const { return m_template_id; }
    void set_template_id(std::optional<qint64> id) { m_template_id = id; }
    const std::optional<qint64>& segment_id() const { return m_segment_id; }
    void set_segment_id(std::optional<qint64> id) { m_segment_id = id; }
    const std::optional<QString>& from_email() const { return m_from_email; }
    // Both become headers: throw the header rule's "From Email/From Name must not contain ...".
    void set_from_email(std::optional<QString> email);
    const std::optional<QString>& from_name() const { return m_from_name; }
    void set_from_name(std::optional<QString> name);
    const OptDateTime& scheduled_for() const { return m_scheduled_for; }
    void set_scheduled_for(const OptDateTime& t) { m_scheduled_for = t; }
    const OptDateTime& sent_at() const { return m_sent_at; }
    void set_sent_at(const OptDateTime& t) { m_sent_at = t; }
    // The stored text (rows with unknown text still load).
    const QString& status() const { return m_status; }
    void set_status(CampaignStatus status) { m_status = toString(status); }
    // Throws "Invalid campaign status: {status}. Valid values: [...]" for a text outside the five.
    void set_status(const QString& status);

    // Throws InvalidArgument for a stored text outside the enumeration.
    CampaignStatus get_status() const;
    bool can_transition_to(CampaignStatus target) const;
    // Checks VALID_TRANSITIONS; entering "sent" stamps sent_at.
    void transition_to(CampaignStatus target);
    void schedule(const DateTime& send_time);
    bool is_ready_to_send() const;
    bool is_editable() const;

    QString str() const;
    QString readable() const;
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static Campaign fromRow(const Query& q);
    // Delivery logs, events, schedules and their execution history go before the campaign.
    static void deleteChildren(Session& session, qint64 id);
    static TableSchema schema();

private:
    QString m_name;
    QString m_subject;
    QString m_body;
    std::optional<QString> m_content_data;
    std::optional<QString> m_sendgrid_template_id;
    std::optional<qint64> m_template_id;
    std::optional<qint64> m_segment_id;
    std::optional<QString> m_from_email;
    std::optional<QString> m_from_name;
    OptDateTime m_scheduled_for;
    OptDateTime m_sent_at;
    QString m_status = QStringLiteral("draft");
};

} // namespace vonnel
