#include "models/schedule_execution_history.h"

namespace vonnel {

QString ScheduleExecutionHistory::str() const {
    return QStringLiteral("<ScheduleExecutionHistory(id=%1, scheduled_campaign_id=%2, status='%3')>")
        .arg(reprOpt(id))
        .arg(m_scheduled_campaign_id)
        .arg(m_status);
}

RecordDict ScheduleExecutionHistory::to_dict() const {
    RecordDict d = {
        {QStringLiteral("scheduled_campaign_id"), toDictValue(m_scheduled_campaign_id)},
        {QStringLiteral("executed_at"), toDictValue(m_executed_at)},
        {QStringLiteral("status"), toDictValue(m_status)},
        {QStringLiteral("duration_ms"), toDictValue(m_duration_ms)},
        {QStringLiteral("error_message"), toDictValue(m_error_message)},
        {QStringLiteral("emails_sent"), toDictValue(m_emails_sent)},
    };
    appendCommonDict(d);
    return d;
}

void ScheduleExecutionHistory::apply_insert_defaults() {
    if (!m_executed_at)
        m_executed_at = DateTime::now();
}

const QStringList& ScheduleExecutionHistory::columns() {
    static const QStringList cols = {
        QStringLiteral("scheduled_campaign_id"), QStringLiteral("executed_at"),   QStringLiteral("status"),
        QStringLiteral("duration_ms"),           QStringLiteral("error_message"), QStringLiteral("emails_sent")};
    return cols;
}

SqlParams ScheduleExecutionHistory::columnValues() const {
    return {toSql(m_scheduled_campaign_id),
            toSql(m_executed_at.value_or(DateTime::now())),
            toSql(m_status),
            toSql(m_duration_ms),
            toSql(m_error_message),
            toSql(m_emails_sent)};
}

ScheduleExecutionHistory ScheduleExecutionHistory::fromRow(const Query& q) {
    ScheduleExecutionHistory h;
    h.m_scheduled_campaign_id = q.toInt(0);
    h.m_executed_at = q.toDateTime(1);
    h.m_status = q.toText(2);
    h.m_duration_ms = q.toOptInt(3);
    h.m_error_message = q.toOptText(4);
    h.m_emails_sent = q.toInt(5);
    h.readCommon(q, 6);
    return h;
}

TableSchema ScheduleExecutionHistory::schema() {
    return {
        QStringLiteral("schedule_execution_history"),
        QStringLiteral("CREATE TABLE schedule_execution_history (\n"
                       "\tscheduled_campaign_id INTEGER NOT NULL, \n"
                       "\texecuted_at DATETIME NOT NULL, \n"
                       "\tstatus VARCHAR(20) NOT NULL, \n"
                       "\tduration_ms INTEGER, \n"
                       "\terror_message TEXT, \n"
                       "\temails_sent INTEGER NOT NULL, \n"
                       "\tid INTEGER NOT NULL, \n"
                       "\tcreated_at DATETIME NOT NULL, \n"
                       "\tupdated_at DATETIME NOT NULL, \n"
                       "\tPRIMARY KEY (id), \n"
                       "\tFOREIGN KEY(scheduled_campaign_id) REFERENCES scheduled_campaigns (id) ON DELETE CASCADE\n"
                       ")"),
        {QStringLiteral("CREATE INDEX ix_schedule_execution_history_scheduled_campaign_id ON "
                        "schedule_execution_history (scheduled_campaign_id)"),
         QStringLiteral("CREATE INDEX ix_schedule_execution_history_executed_at ON schedule_execution_history "
                        "(executed_at)")}};
}

} // namespace vonnel
