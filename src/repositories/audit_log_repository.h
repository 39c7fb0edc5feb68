#pragma once

#include "models/audit_log.h"
#include "repositories/base_repository.h"
#include "utils/logging.h"

#include <QList>
#include <optional>
#include <vector>

namespace vonnel {

// The audit trail: entries are appended and read back, never changed or deleted. Works on the caller's
// session and never commits. An action type may be given as the member or as its stored text.
class AuditLogRepository {
public:
    explicit AuditLogRepository(Session& session);

    Session& session() const { return m_rows.session(); }

    // The record's errors (unknown action type, details that cannot be JSON) pass through; nothing is stored.
    AuditLog log(AuditActionType action_type, const QString& affected_table,
                 std::optional<qint64> affected_record_id = std::nullopt,
                 const std::optional<RecordDict>& details = std::nullopt,
                 std::optional<QString> user_context = std::nullopt);
    AuditLog log(const QString& action_type, const QString& affected_table,
                 std::optional<qint64> affected_record_id = std::nullopt,
                 const std::optional<RecordDict>& details = std::nullopt,
                 std::optional<QString> user_context = std::nullopt);
    // {"email": email} followed by the given details; a given "email" wins.
    AuditLog log_subscriber_added(qint64 subscriber_id, const QString& email,
                                  const std::optional<RecordDict>& details = std::nullopt);
    AuditLog log_subscriber_updated(qint64 subscriber_id, const RecordDict& before, const RecordDict& after);
    AuditLog log_subscriber_deleted(qint64 subscriber_id, const QString& email);
    AuditLog log_campaign_sent(qint64 campaign_id, qint64 recipient_count,
                               const std::optional<RecordDict>& details = std::nullopt);
    AuditLog log_unsubscribe(qint64 subscriber_id, std::optional<qint64> campaign_id, const QString& email);

    std::optional<AuditLog> get_by_id(qint64 audit_id) const;
    // Newest first.
    std::vector<AuditLog> get_by_record(const QString& table, qint64 record_id) const;
    std::vector<AuditLog> get_by_action(AuditActionType action_type, std::optional<qint64> limit = std::nullopt) const;
    std::vector<AuditLog> get_by_action(const QString& action_type, std::optional<qint64> limit = std::nullopt) const;
    // Both ends included; an empty list of action types means every type.
    std::vector<AuditLog> get_by_date_range(const DateTime& start, const DateTime& end,
                                            const QList<AuditActionType>& action_types = {}) const;
    std::vector<AuditLog> get_by_date_range(const DateTime& start, const DateTime& end,
                                            const QStringList& action_types) const;
    // One record per entry, newest first: id, timestamp (ISO), action_type, affected_table,
    // affected_record_id, details (decoded), user_context.
    std::vector<RecordDict> export_for_compliance(const DateTime& start, const DateTime& end) const;
    qint64 count_by_action(AuditActionType action_type) const;
    qint64 count_by_action(const QString& action_type) const;

private:
    AuditLog append(AuditLog entry, const std::optional<RecordDict>& details);

    // Used for inserts and reads only: nothing here updates or deletes an entry.
    BaseRepository<AuditLog> m_rows;
    Logger m_logger;
};

} // namespace vonnel
