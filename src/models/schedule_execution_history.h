#pragma once

#include "models/base.h"
#include "models/schema.h"

#include <QString>
#include <optional>

namespace vonnel {

// One execution of a schedule.
class ScheduleExecutionHistory : public RecordBase {
public:
    static constexpr const char* TABLE = "schedule_execution_history";
    static constexpr const char* CLASS_NAME = "ScheduleExecutionHistory";

    ScheduleExecutionHistory() = default;

    qint64 scheduled_campaign_id() const { return m_scheduled_campaign_id; }
    void set_scheduled_campaign_id(qint64 id) { m_scheduled_campaign_id = id; }
    // Absent until the row is inserted (then the insert time) unless set.
    const OptDateTime& executed_at() const { return m_executed_at; }
    void set_executed_at(const OptDateTime& t) { m_executed_at = t; }
    // "completed" or "failed"; not validated.
    const QString& status() const { return m_status; }
    void set_status(const QString& status) { m_status = status; }
    const std::optional<qint64>& duration_ms() const { return m_duration_ms; }
    void set_duration_ms(std::optional<qint64> ms) { m_duration_ms = ms; }
    const std::optional<QString>& error_message() const { return m_error_message; }
    void set_error_message(std::optional<QString> text) { m_error_message = std::move(text); }
    qint64 emails_sent() const { return m_emails_sent; }
    void set_emails_sent(qint64 n) { m_emails_sent = n; }

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    void apply_insert_defaults();
    static const QStringList& columns();
    SqlParams columnValues() const;
    static ScheduleExecutionHistory fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_scheduled_campaign_id = 0;
    OptDateTime m_executed_at;
    QString m_status;
    std::optional<qint64> m_duration_ms;
    std::optional<QString> m_error_message;
    qint64 m_emails_sent = 0;
};

} // namespace vonnel
