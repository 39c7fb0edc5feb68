#include "models/scheduled_campaign.h"

#include "utils/invalid_argument.h"

namespace vonnel {

ScheduledCampaign::ScheduledCampaign(qint64 campaign_id, const DateTime& scheduled_time, const QString& timezone,
                                     RecurrenceType recurrence_type)
    : m_campaign_id(campaign_id), m_scheduled_time(scheduled_time), m_timezone(timezone),
      m_recurrence_type(toString(recurrence_type)) {}

void ScheduledCampaign::set_recurrence_type(const QString& type) {
    if (!enumFromString<RecurrenceType>(type))
        throw InvalidArgument(QStringLiteral("Invalid recurrence type: ") + type);
    m_recurrence_type = type;
}

void ScheduledCampaign::set_status(const QString& status) {
    if (!enumFromString<ScheduleStatus>(status))
        throw InvalidArgument(QStringLiteral("Invalid status: ") + status);
    m_status = status;
}

bool ScheduledCampaign::is_pending() const {
    return m_status == QLatin1String("pending");
}

bool ScheduledCampaign::is_recurring() const {
    return m_recurrence_type != QLatin1String("once");
}

void ScheduledCampaign::mark_executing() {
    m_status = toString(ScheduleStatus::EXECUTING);
    m_last_executed_at = DateTime::now();
}

void ScheduledCampaign::mark_completed() {
    m_status = toString(ScheduleStatus::COMPLETED);
    m_error_message.reset();
}

void ScheduledCampaign::mark_failed(const QString& error) {
    m_status = toString(ScheduleStatus::FAILED);
    m_error_message = error;
}

void ScheduledCampaign::mark_cancelled() {
    m_status = toString(ScheduleStatus::CANCELLED);
    m_is_active = false;
}

void ScheduledCampaign::mark_missed() {
    m_status = toString(ScheduleStatus::MISSED);
}

bool ScheduledCampaign::is_due() const {
    return m_is_active && is_pending() && DateTime::now() >= m_scheduled_time;
}

QString ScheduledCampaign::str() const {
    return QStringLiteral("<ScheduledCampaign(id=%1, campaign_id=%2, scheduled_time=%3, status='%4')>")
        .arg(reprOpt(id))
        .arg(m_campaign_id)
        .arg(reprDateTime(m_scheduled_time), m_status);
}

RecordDict ScheduledCampaign::to_dict() const {
    RecordDict d = {
        {QStringLiteral("campaign_id"), toDictValue(m_campaign_id)},
        {QStringLiteral("scheduled_time"), toDictValue(m_scheduled_time)},
        {QStringLiteral("timezone"), toDictValue(m_timezone)},
        {QStringLiteral("recurrence_type"), toDictValue(m_recurrence_type)},
        {QStringLiteral("status"), toDictValue(m_status)},
        {QStringLiteral("last_executed_at"), toDictValue(m_last_executed_at)},
        {QStringLiteral("next_run_at"), toDictValue(m_next_run_at)},
        {QStringLiteral("error_message"), toDictValue(m_error_message)},
        {QStringLiteral("is_active"), toDictValue(m_is_active)},
    };
    appendCommonDict(d);
    return d;
}

const QStringList& ScheduledCampaign::columns() {
    static const QStringList cols = {QStringLiteral("campaign_id"), QStringLiteral("scheduled_time"),
                                     QStringLiteral("timezone"),    QStringLiteral("recurrence_type"),
                                     QStringLiteral("status"),      QStringLiteral("last_executed_at"),
                                     QStringLiteral("next_run_at"), QStringLiteral("error_message"),
                                     QStringLiteral("is_active"),   QStringLiteral("anchor_local")};
    return cols;
}

SqlParams ScheduledCampaign::columnValues() const {
    return {toSql(m_campaign_id), toSql(m_scheduled_time),   toSql(m_timezone),    toSql(m_recurrence_type),
            toSql(m_status),      toSql(m_last_executed_at), toSql(m_next_run_at), toSql(m_error_message),
            toSql(m_is_active),   toSql(m_anchor_local)};
}

ScheduledCampaign ScheduledCampaign::fromRow(const Query& q) {
    ScheduledCampaign s;
    s.m_campaign_id = q.toInt(0);
    s.m_scheduled_time = q.toDateTime(1).value_or(DateTime());
    s.m_timezone = q.toText(2);
    s.m_recurrence_type = q.toText(3);
    s.m_status = q.toText(4);
    s.m_last_executed_at = q.toDateTime(5);
    s.m_next_run_at = q.toDateTime(6);
    s.m_error_message = q.toOptText(7);
    s.m_is_active = q.toBool(8);
    s.m_anchor_local = q.toDateTime(9);
    s.readCommon(q, 10);
    return s;
}

void ScheduledCampaign::deleteChildren(Session& session, qint64 id) {
    session.exec("DELETE FROM schedule_execution_history WHERE scheduled_campaign_id = ?", id);
}

TableSchema ScheduledCampaign::schema() {
    return {
        QStringLiteral("scheduled_campaigns"),
        QStringLiteral("CREATE TABLE scheduled_campaigns (\n"
                       "\tcampaign_id INTEGER NOT NULL, \n"
                       "\tscheduled_time DATETIME NOT NULL, \n"
                       "\ttimezone VARCHAR(50) NOT NULL, \n"
                       "\trecurrence_type VARCHAR(20) NOT NULL, \n"
                       "\tstatus VARCHAR(20) NOT NULL, \n"
                       "\tlast_executed_at DATETIME, \n"
                       "\tnext_run_at DATETIME, \n"
                       "\terror_message TEXT, \n"
                       "\tis_active BOOLEAN NOT NULL, \n"
                       "\tid INTEGER NOT NULL, \n"
                       "\tcreated_at DATETIME NOT NULL, \n"
                       "\tupdated_at DATETIME NOT NULL, \n"
                       "\tanchor_local DATETIME, \n"
                       "\tPRIMARY KEY (id), \n"
                       "\tFOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE\n"
                       ")"),
        {QStringLiteral("CREATE INDEX idx_scheduled_status_time ON scheduled_campaigns (status, scheduled_time)"),
         QStringLiteral("CREATE INDEX idx_scheduled_next_run ON scheduled_campaigns (is_active, next_run_at)"),
         QStringLiteral("CREATE INDEX ix_scheduled_campaigns_campaign_id ON scheduled_campaigns (campaign_id)"),
         QStringLiteral("CREATE INDEX ix_scheduled_campaigns_scheduled_time ON scheduled_campaigns (scheduled_time)"),
         QStringLiteral("CREATE INDEX ix_scheduled_campaigns_status ON scheduled_campaigns (status)"),
         QStringLiteral("CREATE INDEX ix_scheduled_campaigns_next_run_at ON scheduled_campaigns (next_run_at)")}};
}

} // namespace vonnel
