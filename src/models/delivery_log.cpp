/*
 * Keeps the state of one send as status text and moves it along the VALID_DELIVERY_TRANSITIONS
 * table. The mark functions all go through transition_to, which checks the move, then stamps the
 * time; the status setters bypass that table. For storage, columns, columnValues and fromRow share
 * one column order, so a change to one has to be made in the others as well.
 */
#include "models/delivery_log.h"

#include "utils/invalid_argument.h"

namespace vonnel {

DeliveryLog::DeliveryLog(qint64 campaign_id, qint64 subscriber_id)
    : m_campaign_id(campaign_id), m_subscriber_id(subscriber_id) {}

// Checks only that the text names a known status, not that the move is allowed, and leaves
// timestamp and error_message as they were. Use transition_to for a real event.
void DeliveryLog::set_status(const QString& status) {
    if (!enumFromString<DeliveryStatus>(status))
        throw InvalidArgument(QStringLiteral("Invalid delivery status: %1. Valid values: %2")
                                  .arg(status, formatValueList(enumValues<DeliveryStatus>())));
    m_status = status;
}

DeliveryStatus DeliveryLog::get_status() const {
    return enumFromStoredText<DeliveryStatus>(m_status);
}

// The lookup uses at(), which throws for a missing key, so a status without followers still needs
// an entry with an empty list. No status lists itself: a second "sent" on a sent row is refused.
bool DeliveryLog::can_transition_to(DeliveryStatus target) const {
    return VALID_DELIVERY_TRANSITIONS.at(get_status()).contains(target);
}

void DeliveryLog::transition_to(DeliveryStatus target, const std::optional<QString>& error_message) {
    const DeliveryStatus current = get_status();
    if (!can_transition_to(target))
        throw InvalidArgument(
            QStringLiteral("Cannot transition from %1 to %2. Valid transitions: %3")
                .arg(m_status, toString(target), formatValueList(enumTexts(VALID_DELIVERY_TRANSITIONS.at(current)))));
    m_status = toString(target);
    m_timestamp = DateTime::now();
    // A move without a text keeps the message of an earlier one.
    if (error_message && !error_message->isEmpty())
        m_error_message = *error_message;
}

void DeliveryLog::mark_sent(const std::optional<QString>& message_id) {
    // An absent id clears one stored before.
    m_sendgrid_message_id = message_id;
    transition_to(DeliveryStatus::SENT);
}

void DeliveryLog::mark_delivered() {
    transition_to(DeliveryStatus::DELIVERED);
}
void DeliveryLog::mark_bounced(const QString& error) {
    transition_to(DeliveryStatus::BOUNCED, error);
}
void DeliveryLog::mark_failed(const QString& error) {
    transition_to(DeliveryStatus::FAILED, error);
}
void DeliveryLog::mark_opened() {
    transition_to(DeliveryStatus::OPENED);
}
// Accepted only from OPENED: a row still at DELIVERED throws here until mark_opened has run.
void DeliveryLog::mark_clicked() {
    transition_to(DeliveryStatus::CLICKED);
}

// True for BOUNCED, FAILED and UNSUBSCRIBED, whose lists are empty. CLICKED is not terminal, since
// UNSUBSCRIBED may still follow.
bool DeliveryLog::is_terminal() const {
    return VALID_DELIVERY_TRANSITIONS.at(get_status()).isEmpty();
}

// SENT does not count, as a bounce or failure can still follow it.
bool DeliveryLog::is_successful() const {
    const DeliveryStatus s = get_status();
    return s == DeliveryStatus::DELIVERED || s == DeliveryStatus::OPENED || s == DeliveryStatus::CLICKED;
}

QString DeliveryLog::str() const {
    return QStringLiteral("<DeliveryLog(id=%1, campaign_id=%2, subscriber_id=%3, status='%4')>")
        .arg(reprOpt(id))
        .arg(m_campaign_id)
        .arg(m_subscriber_id)
        .arg(m_status);
}

QString DeliveryLog::readable() const {
    return QStringLiteral("Delivery #%1: %2").arg(reprOpt(id), m_status);
}

RecordDict DeliveryLog::to_dict() const {
    RecordDict d = {
        {QStringLiteral("campaign_id"), toDictValue(m_campaign_id)},
        {QStringLiteral("subscriber_id"), toDictValue(m_subscriber_id)},
        {QStringLiteral("sendgrid_message_id"), toDictValue(m_sendgrid_message_id)},
        {QStringLiteral("status"), toDictValue(m_status)},
        {QStringLiteral("timestamp"), toDictValue(m_timestamp)},
        {QStringLiteral("error_message"), toDictValue(m_error_message)},
    };
    appendCommonDict(d);
    return d;
}

void DeliveryLog::apply_insert_defaults() {
    if (!m_timestamp)
        m_timestamp = DateTime::now();
}

// Leaves out the table's sent_at, sent_account, attempted_at and run_started_at, which this record
// neither reads nor writes.
const QStringList& DeliveryLog::columns() {
    static const QStringList cols = {QStringLiteral("campaign_id"),         QStringLiteral("subscriber_id"),
                                     QStringLiteral("sendgrid_message_id"), QStringLiteral("status"),
                                     QStringLiteral("timestamp"),           QStringLiteral("error_message")};
    return cols;
}

// The fallback time goes only into the returned values; the object's own timestamp stays absent.
SqlParams DeliveryLog::columnValues() const {
    // A row written without the insert hook still gets its NOT NULL time stamp.
    return {toSql(m_campaign_id),
            toSql(m_subscriber_id),
            toSql(m_sendgrid_message_id),
            toSql(m_status),
            toSql(m_timestamp.value_or(DateTime::now())),
            toSql(m_error_message)};
}

// Reads by position: 0 to 5 are this class's columns in the order of columns(), and the shared
// ones start at 6. A seventh column here would move that start to 7. The status text is taken as
// stored, without the check in set_status.
DeliveryLog DeliveryLog::fromRow(const Query& q) {
    DeliveryLog d;
    d.m_campaign_id = q.toInt(0);
    d.m_subscriber_id = q.toInt(1);
    d.m_sendgrid_message_id = q.toOptText(2);
    d.m_status = q.toText(3);
    d.m_timestamp = q.toDateTime(4);
    d.m_error_message = q.toOptText(5);
    d.readCommon(q, 6);
    return d;
}

// check_database_file compares the columns declared in such CREATE texts with those in the file. A
// column added here must therefore be one is_later_column accepts, or an existing file without it
// is refused as foreign.
TableSchema DeliveryLog::schema() {
    return {QStringLiteral("delivery_logs"),
            QStringLiteral("CREATE TABLE delivery_logs (\n"
                           "\tcampaign_id INTEGER NOT NULL, \n"
                           "\tsubscriber_id INTEGER NOT NULL, \n"
                           "\tsendgrid_message_id VARCHAR(100), \n"
                           "\tstatus VARCHAR(20) NOT NULL, \n"
                           "\ttimestamp DATETIME NOT NULL, \n"
                           "\terror_message TEXT, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tsent_at DATETIME, \n"
                           "\tsent_account VARCHAR(64), \n"
                           "\tattempted_at DATETIME, \n"
                           "\trun_started_at DATETIME, \n"
                           "\tPRIMARY KEY (id), \n"
                           "\tFOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, \n"
                           "\tFOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE CASCADE\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_deliverylogs_campaign_status ON delivery_logs (campaign_id, status)"),
             QStringLiteral(
                 "CREATE INDEX idx_deliverylogs_campaign_subscriber ON delivery_logs (campaign_id, subscriber_id)"),
             QStringLiteral("CREATE INDEX ix_delivery_logs_campaign_id ON delivery_logs (campaign_id)"),
             QStringLiteral("CREATE INDEX ix_delivery_logs_subscriber_id ON delivery_logs (subscriber_id)"),
             QStringLiteral("CREATE INDEX ix_delivery_logs_sendgrid_message_id ON delivery_logs (sendgrid_message_id)"),
             QStringLiteral("CREATE INDEX ix_delivery_logs_status ON delivery_logs (status)"),
             QString::fromLatin1(SENT_ACCOUNT_INDEX_SQL), QString::fromLatin1(RUN_INDEX_SQL)}};
}

} // namespace vonnel
