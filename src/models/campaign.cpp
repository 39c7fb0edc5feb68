/*
 * Keeps the state of one e-mail campaign, guards its subject, sender headers and status changes,
 * and maps it to and from a row of the campaigns table. Setters that check a value do so before
 * storing it, so a throw leaves the old value in place. The status is held as text:
 * transition_to() and schedule() follow VALID_TRANSITIONS, while set_status() checks just that the
 * text is a known status. columns(), columnValues() and fromRow() depend on one shared column
 * order, with the common columns after it.
 */
#include "models/campaign.h"

#include "utils/header_text.h"
#include "utils/invalid_argument.h"

namespace vonnel {

// The subject goes through its setter, so a campaign built this way cannot start with an empty,
// overlong or header-breaking subject; name and body are taken unchecked.
Campaign::Campaign(const QString& name, const QString& subject, const QString& body) : m_name(name), m_body(body) {
    set_subject(subject);
}

void Campaign::set_subject(const QString& subject) {
    const QString trimmed = subject.trimmed();
    if (trimmed.isEmpty())
        throw InvalidArgument(QStringLiteral("Campaign subject is required"));
    // Counted after trimming and in code points: an emoji stored as two UTF-16 units counts once,
    // so 998 of them still pass.
    if (charCount(trimmed) > 998)
        throw InvalidArgument(QStringLiteral("Subject must be 998 characters or less (RFC 5322)"));
    require_header_value(QStringLiteral("Subject"), trimmed);
    m_subject = trimmed;
}

// An absent address skips the header check and clears the stored one.
void Campaign::set_from_email(std::optional<QString> email) {
    if (email)
        require_header_value(QStringLiteral("From Email"), *email);
    m_from_email = std::move(email);
}

void Campaign::set_from_name(std::optional<QString> name) {
    if (name)
        require_header_value(QStringLiteral("From Name"), *name);
    m_from_name = std::move(name);
}

// Does not consult VALID_TRANSITIONS and does not stamp sent_at; a change that must obey the
// status rules goes through transition_to().
void Campaign::set_status(const QString& status) {
    if (!enumFromString<CampaignStatus>(status))
        throw InvalidArgument(QStringLiteral("Invalid campaign status: %1. Valid values: %2")
                                  .arg(status, formatValueList(enumValues<CampaignStatus>())));
    m_status = status;
}

CampaignStatus Campaign::get_status() const {
    return enumFromStoredText<CampaignStatus>(m_status);
}

// Throws instead of returning false when the stored status text is unknown, because get_status()
// does. VALID_TRANSITIONS needs an entry for each status, even an empty one as for SENT, since
// at() throws on a missing key.
bool Campaign::can_transition_to(CampaignStatus target) const {
    return VALID_TRANSITIONS.at(get_status()).contains(target);
}

void Campaign::transition_to(CampaignStatus target) {
    const CampaignStatus current = get_status();
    // From "sent" the list of targets is empty, so each target is refused and the message ends
    // with "[]".
    if (!can_transition_to(target))
        throw InvalidArgument(
            QStringLiteral("Cannot transition from %1 to %2. Valid transitions: %3")
                .arg(m_status, toString(target), formatValueList(enumTexts(VALID_TRANSITIONS.at(current)))));
    if (target == CampaignStatus::SENT)
        m_sent_at = DateTime::now();
    m_status = toString(target);
}

// Only a draft passes both checks: SCHEDULED is a target of DRAFT alone, so a scheduled or failed
// campaign must go back to draft before it gets a new time. A send time equal to the current
// moment is refused. Both checks come before the two assignments, so a throw changes neither time
// nor status.
void Campaign::schedule(const DateTime& send_time) {
    if (send_time <= DateTime::now())
        throw InvalidArgument(QStringLiteral("Scheduled time must be in the future"));
    if (!can_transition_to(CampaignStatus::SCHEDULED))
        throw InvalidArgument(QStringLiteral("Cannot schedule campaign in %1 status").arg(m_status));
    m_scheduled_for = send_time;
    m_status = toString(CampaignStatus::SCHEDULED);
}

// Compares the text directly, so a row with an unknown status gives false here where get_status()
// would throw. A scheduled status without a time is not ready; a time equal to now is.
bool Campaign::is_ready_to_send() const {
    return m_status == QLatin1String("scheduled") && m_scheduled_for && *m_scheduled_for <= DateTime::now();
}

bool Campaign::is_editable() const {
    return m_status == QLatin1String("draft");
}

QString Campaign::str() const {
    return QStringLiteral("<Campaign(id=%1, name='%2', status='%3')>").arg(reprOpt(id), m_name, m_status);
}

QString Campaign::readable() const {
    return QStringLiteral("%1: %2").arg(m_name, m_subject);
}

RecordDict Campaign::to_dict() const {
    RecordDict d = {
        {QStringLiteral("name"), toDictValue(m_name)},
        {QStringLiteral("subject"), toDictValue(m_subject)},
        {QStringLiteral("body"), toDictValue(m_body)},
        {QStringLiteral("content_data"), toDictValue(m_content_data)},
        {QStringLiteral("sendgrid_template_id"), toDictValue(m_sendgrid_template_id)},
        {QStringLiteral("template_id"), toDictValue(m_template_id)},
        {QStringLiteral("segment_id"), toDictValue(m_segment_id)},
        {QStringLiteral("from_email"), toDictValue(m_from_email)},
        {QStringLiteral("from_name"), toDictValue(m_from_name)},
        {QStringLiteral("scheduled_for"), toDictValue(m_scheduled_for)},
        {QStringLiteral("sent_at"), toDictValue(m_sent_at)},
        {QStringLiteral("status"), toDictValue(m_status)},
    };
    // The common values come last, matching their place in a row.
    appendCommonDict(d);
    return d;
}

// The order is a contract: columnValues() must give its values in this order and fromRow() reads
// by the same positions. A new column has to be added at the same place in all three, and the
// index given to readCommon() moves with it.
const QStringList& Campaign::columns() {
    static const QStringList cols = {QStringLiteral("name"),
                                     QStringLiteral("subject"),
                                     QStringLiteral("body"),
                                     QStringLiteral("content_data"),
                                     QStringLiteral("sendgrid_template_id"),
                                     QStringLiteral("template_id"),
                                     QStringLiteral("segment_id"),
                                     QStringLiteral("from_email"),
                                     QStringLiteral("from_name"),
                                     QStringLiteral("scheduled_for"),
                                     QStringLiteral("sent_at"),
                                     QStringLiteral("status")};
    return cols;
}

SqlParams Campaign::columnValues() const {
    return {toSql(m_name),
            toSql(m_subject),
            toSql(m_body),
            toSql(m_content_data),
            toSql(m_sendgrid_template_id),
            toSql(m_template_id),
            toSql(m_segment_id),
            toSql(m_from_email),
            toSql(m_from_name),
            toSql(m_scheduled_for),
            toSql(m_sent_at),
            toSql(m_status)};
}

// Fills the members directly instead of through the setters, so a stored row whose subject or
// status would fail today's checks still loads.
Campaign Campaign::fromRow(const Query& q) {
    Campaign c;
    c.m_name = q.toText(0);
    c.m_subject = q.toText(1);
    c.m_body = q.toText(2);
    c.m_content_data = q.toOptText(3);
    c.m_sendgrid_template_id = q.toOptText(4);
    c.m_template_id = q.toOptInt(5);
    c.m_segment_id = q.toOptInt(6);
    c.m_from_email = q.toOptText(7);
    c.m_from_name = q.toOptText(8);
    c.m_scheduled_for = q.toDateTime(9);
    c.m_sent_at = q.toDateTime(10);
    c.m_status = q.toText(11);
    // The twelve own columns take positions 0 to 11, so id is read from 12, created_at from 13 and
    // updated_at from 14.
    c.readCommon(q, 12);
    return c;
}

void Campaign::deleteChildren(Session& session, qint64 id) {
    session.exec("DELETE FROM delivery_logs WHERE campaign_id = ?", id);
    session.exec("DELETE FROM email_events WHERE campaign_id = ?", id);
    // The history rows are found through scheduled_campaigns, so they must go before the schedules
    // do; afterwards the subquery would find nothing.
    session.exec("DELETE FROM schedule_execution_history WHERE scheduled_campaign_id IN "
                 "(SELECT id FROM scheduled_campaigns WHERE campaign_id = ?)",
                 id);
    session.exec("DELETE FROM scheduled_campaigns WHERE campaign_id = ?", id);
}

// SQLite does not enforce the VARCHAR lengths, so the 998 limit on the subject rests on
// set_subject(). With foreign keys on, deleting a segment clears segment_id, while deleting a
// template that a campaign still uses is refused.
TableSchema Campaign::schema() {
    return {QStringLiteral("campaigns"),
            QStringLiteral("CREATE TABLE campaigns (\n"
                           "\tname VARCHAR(255) NOT NULL, \n"
                           "\tsubject VARCHAR(998) NOT NULL, \n"
                           "\tbody TEXT NOT NULL, \n"
                           "\tcontent_data TEXT, \n"
                           "\tsendgrid_template_id VARCHAR(100), \n"
                           "\ttemplate_id INTEGER, \n"
                           "\tsegment_id INTEGER, \n"
                           "\tfrom_email VARCHAR(255), \n"
                           "\tfrom_name VARCHAR(255), \n"
                           "\tscheduled_for DATETIME, \n"
                           "\tsent_at DATETIME, \n"
                           "\tstatus VARCHAR(20) NOT NULL, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id), \n"
                           "\tFOREIGN KEY(template_id) REFERENCES email_templates (id), \n"
                           "\tFOREIGN KEY(segment_id) REFERENCES segments (id) ON DELETE SET NULL\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_campaigns_status_scheduled ON campaigns (status, scheduled_for)"),
             QStringLiteral("CREATE INDEX ix_campaigns_scheduled_for ON campaigns (scheduled_for)"),
             QStringLiteral("CREATE INDEX ix_campaigns_status ON campaigns (status)")}};
}

} // namespace vonnel
