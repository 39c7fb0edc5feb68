#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <optional>

namespace vonnel {

// One entry of the audit trail.
class AuditLog : public RecordBase {
public:
    static constexpr const char* TABLE = "audit_logs";
    static constexpr const char* CLASS_NAME = "AuditLog";

    AuditLog() = default;

    const QString& action_type() const { return m_action_type; }
    void set_action_type(AuditActionType type) { m_action_type = toString(type); }
    // Throws "Invalid action type: {action_type}. Valid values: [...]".
    void set_action_type(const QString& type);
    const QString& affected_table() const { return m_affected_table; }
    void set_affected_table(const QString& table) { m_affected_table = table; }
    const std::optional<qint64>& affected_record_id() const { return m_affected_record_id; }
    void set_affected_record_id(std::optional<qint64> id) { m_affected_record_id = id; }
    // JSON text.
    const QString& details() const { return m_details; }
    // A JSON text is stored unchanged; throws "Details is not valid JSON: {error}".
    void set_details(const QString& json);
    // A map (QVariantMap or QVariantHash) is stored as its JSON text, a text as above; anything else throws
    // "Details must be a dict or JSON string".
    void set_details(const QVariant& details);
    // Absent until the row is inserted (then the insert time) unless set.
    const OptDateTime& timestamp() const { return m_timestamp; }
    void set_timestamp(const OptDateTime& t) { m_timestamp = t; }
    const std::optional<QString>& user_context() const { return m_user_context; }
    void set_user_context(std::optional<QString> context) { m_user_context = std::move(context); }

    // The decoded details; an empty map, with a warning, when they do not decode.
    QVariant get_details() const;
    AuditActionType get_action_type() const;
    static AuditLog create(AuditActionType action_type, const QString& affected_table,
                           std::optional<qint64> affected_record_id = std::nullopt,
                           const QVariantMap& details = QVariantMap(),
                           std::optional<QString> user_context = std::nullopt);
    static AuditLog create(const QString& action_type, const QString& affected_table,
                           std::optional<qint64> affected_record_id = std::nullopt,
                           const QVariantMap& details = QVariantMap(),
                           std::optional<QString> user_context = std::nullopt);

    QString str() const;
    QString readable() const;
    RecordDict to_dict() const;

    void apply_insert_defaults();
    static const QStringList& columns();
    SqlParams columnValues() const;
    static AuditLog fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    QString m_action_type;
    QString m_affected_table;
    std::optional<qint64> m_affected_record_id;
    QString m_details = QStringLiteral("{}");
    OptDateTime m_timestamp;
    std::optional<QString> m_user_context;
};

} // namespace vonnel
