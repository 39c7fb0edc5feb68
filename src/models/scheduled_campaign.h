#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QString>
#include <optional>

namespace vonnel {

// One planned send of a campaign.
class ScheduledCampaign : public RecordBase {
public:
    static constexpr const char* TABLE = "scheduled_campaigns";
    static constexpr const char* CLASS_NAME = "ScheduledCampaign";

    // "pending", "once", zone "UTC", active.
    ScheduledCampaign() = default;
    ScheduledCampaign(qint64 campaign_id, const DateTime& scheduled_time,
                      const QString& timezone = QStringLiteral("UTC"),
                      RecurrenceType recurrence_type = RecurrenceType::ONCE);

    qint64 campaign_id() const { return m_campaign_id; }
    void set_campaign_id(qint64 id) { m_campaign_id = id; }
    const DateTime& scheduled_time() const { return m_scheduled_time; }
    void set_scheduled_time(const DateTime& t) { m_scheduled_time = t; }
    const QString& timezone() const { return m_timezone; }
    void set_timezone(const QString& tz) { m_timezone = tz; }
    const QString& recurrence_type() const { return m_recurrence_type; }
    void set_recurrence_type(RecurrenceType type) { m_recurrence_type = toString(type); }
    // Throws "Invalid recurrence type: {recurrence}".
    void set_recurrence_type(const QString& type);
    const QString& status() const { return m_status; }
    void set_status(ScheduleStatus status) { m_status = toString(status); }
    // Throws "Invalid status: {status}".
    void set_status(const QString& status);
    const OptDateTime& last_executed_at() const { return m_last_executed_at; }
    void set_last_executed_at(const OptDateTime& t) { m_last_executed_at = t; }
    const OptDateTime& next_run_at() const { return m_next_run_at; }
    void set_next_run_at(const OptDateTime& t) { m_next_run_at = t; }
    const std::optional<QString>& error_message() const { return m_error_message; }
    void set_error_message(std::optional<QString> text) { m_error_message = std::move(text); }
    bool is_active() const { return m_is_active; }
    void set_is_active(bool active) { m_is_active = active; }
    // The wall-clock time, in timezone(), that the user chose for the first run of the series this row belongs to;
    // every run booked after it carries it on. Absent in rows of older files (the series' first row tells it).
    const OptDateTime& anchor_local() const { return m_anchor_local; }
    void set_anchor_local(const OptDateTime& t) { m_anchor_local = t; }

    bool is_pending() const;
    bool is_recurring() const;
    void mark_executing();
    void mark_completed();
    void mark_failed(const QString& error);
    void mark_cancelled();
    void mark_missed();
    bool is_due() const;

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static ScheduledCampaign fromRow(const Query& q);
    // Its execution history goes before the schedule.
    static void deleteChildren(Session& session, qint64 id);
    static TableSchema schema();

private:
    qint64 m_campaign_id = 0;
    DateTime m_scheduled_time;
    QString m_timezone = QStringLiteral("UTC");
    QString m_recurrence_type = QStringLiteral("once");
    QString m_status = QStringLiteral("pending");
    OptDateTime m_last_executed_at;
    OptDateTime m_next_run_at;
    std::optional<QString> m_error_message;
    bool m_is_active = true;
    OptDateTime m_anchor_local;
};

} // namespace vonnel
