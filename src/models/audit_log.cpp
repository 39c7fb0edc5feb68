/*
 * Holds one audit entry: what was done, to which table and record, with details as JSON text. New
 * entries come from create(), which passes the action and details through the checking setters and
 * stamps the time; fromRow() rebuilds stored ones without those checks. The column list, the
 * values to write and the indexes read back are three separate lists tied together only by their
 * order. Nothing here runs a statement itself.
 */
#include "models/audit_log.h"

#include "models/json_text.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.models.audit_log");
    return l;
}
} // namespace

// The check comes before the assignment, so a refused type leaves the earlier one in place. The
// type is kept as text, not as the enum.
void AuditLog::set_action_type(const QString& type) {
    if (!enumFromString<AuditActionType>(type))
        throw InvalidArgument(QStringLiteral("Invalid action type: %1. Valid values: %2")
                                  .arg(type, formatValueList(enumValues<AuditActionType>())));
    m_action_type = type;
}

// Parsing serves only as a check: the text is stored exactly as given, spacing included, and the
// parsed value is dropped. Any value the parser accepts will do, since nothing here asks for an
// object.
void AuditLog::set_details(const QString& json) {
    try {
        json_loads(json);
    } catch (const InvalidArgument& e) {
        throw InvalidArgument(QStringLiteral("Details is not valid JSON: ") + e.message());
    }
    m_details = json;
}

// Goes by the type held in the variant: a string is checked as JSON, a map, hash or RecordDict is
// serialized, and anything else, an empty variant included, throws.
void AuditLog::set_details(const QVariant& details) {
    const int type = details.metaType().id();
    if (type == QMetaType::QString) {
        set_details(details.toString());
        return;
    }
    // RecordDict is not one of Qt's built-in types, so it has no QMetaType constant and is
    // compared by its meta type.
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash ||
        details.metaType() == QMetaType::fromType<RecordDict>()) {
        QString text;
        try {
            text = json_dumps(details);
        } catch (const InvalidArgument& e) {
            throw InvalidArgument(QStringLiteral("Details cannot be serialized to JSON: ") + e.message());
        }
        // Reached only once serializing has succeeded, so a failure keeps the earlier details.
        m_details = text;
        return;
    }
    throw InvalidArgument(QStringLiteral("Details must be a dict or JSON string"));
}

// Unreadable text gives an empty map and a warning, so one bad row does not stop a caller that
// goes through many. The stored text is left as it is.
QVariant AuditLog::get_details() const {
    try {
        return json_loads(m_details);
    } catch (const InvalidArgument&) {
        log()->warn("Failed to parse audit log details: {}", reprOpt(id));
        return QVariantMap();
    }
}

// Converted at each call, because the member may hold text from a row that set_action_type() never
// checked.
AuditActionType AuditLog::get_action_type() const {
    return enumFromStoredText<AuditActionType>(m_action_type);
}

AuditLog AuditLog::create(AuditActionType action_type, const QString& affected_table,
                          std::optional<qint64> affected_record_id, const QVariantMap& details,
                          std::optional<QString> user_context) {
    return create(toString(action_type), affected_table, affected_record_id, details, std::move(user_context));
}

// Either setter may throw InvalidArgument, in which case no entry is returned. The entry exists in
// memory only.
AuditLog AuditLog::create(const QString& action_type, const QString& affected_table,
                          std::optional<qint64> affected_record_id, const QVariantMap& details,
                          std::optional<QString> user_context) {
    AuditLog a;
    a.set_action_type(action_type);
    a.m_affected_table = affected_table;
    a.m_affected_record_id = affected_record_id;
    // A map held in a variant takes the serializing branch of set_details().
    a.set_details(QVariant(details));
    a.m_user_context = std::move(user_context);
    a.m_timestamp = DateTime::now();
    return a;
}

QString AuditLog::str() const {
    // One arg() call with all four values replaces them in a single pass, so a "%3" inside a value
    // is not taken for a placeholder.
    return QStringLiteral("<AuditLog(id=%1, action='%2', table='%3', record=%4)>")
        .arg(reprOpt(id), m_action_type, m_affected_table, reprOpt(m_affected_record_id));
}

QString AuditLog::readable() const {
    return QStringLiteral("[%1] %2: %3#%4")
        .arg(reprDateTime(m_timestamp), m_action_type, m_affected_table, reprOpt(m_affected_record_id));
}

// The details go in as stored JSON text; get_details() gives them parsed.
RecordDict AuditLog::to_dict() const {
    RecordDict d = {
        {QStringLiteral("action_type"), toDictValue(m_action_type)},
        {QStringLiteral("affected_table"), toDictValue(m_affected_table)},
        {QStringLiteral("affected_record_id"), toDictValue(m_affected_record_id)},
        {QStringLiteral("details"), toDictValue(m_details)},
        {QStringLiteral("timestamp"), toDictValue(m_timestamp)},
        {QStringLiteral("user_context"), toDictValue(m_user_context)},
    };
    appendCommonDict(d);
    return d;
}

// A time already set, as by create(), is kept.
void AuditLog::apply_insert_defaults() {
    if (!m_timestamp)
        m_timestamp = DateTime::now();
}

// The order here must match columnValues() and the indexes in fromRow(); a swap in one alone would
// put values in the wrong columns.
const QStringList& AuditLog::columns() {
    static const QStringList cols = {QStringLiteral("action_type"),        QStringLiteral("affected_table"),
                                     QStringLiteral("affected_record_id"), QStringLiteral("details"),
                                     QStringLiteral("timestamp"),          QStringLiteral("user_context")};
    return cols;
}

SqlParams AuditLog::columnValues() const {
    return {toSql(m_action_type),
            toSql(m_affected_table),
            toSql(m_affected_record_id),
            toSql(m_details),
            toSql(m_timestamp.value_or(DateTime::now())),
            toSql(m_user_context)};
}

// Fills the members directly, so a row with an unknown action type or broken JSON can still be
// loaded.
AuditLog AuditLog::fromRow(const Query& q) {
    AuditLog a;
    a.m_action_type = q.toText(0);
    a.m_affected_table = q.toText(1);
    a.m_affected_record_id = q.toOptInt(2);
    a.m_details = q.toText(3);
    a.m_timestamp = q.toDateTime(4);
    a.m_user_context = q.toOptText(5);
    // The six columns above take indexes 0 to 5, so the common ones start at 6; a new column moves
    // this number.
    a.readCommon(q, 6);
    return a;
}

// affected_record_id has no foreign key, so an entry can outlast the record it names. SQLite does
// not enforce the VARCHAR lengths.
TableSchema AuditLog::schema() {
    return {QStringLiteral("audit_logs"),
            QStringLiteral("CREATE TABLE audit_logs (\n"
                           "\taction_type VARCHAR(50) NOT NULL, \n"
                           "\taffected_table VARCHAR(100) NOT NULL, \n"
                           "\taffected_record_id INTEGER, \n"
                           "\tdetails TEXT NOT NULL, \n"
                           "\ttimestamp DATETIME NOT NULL, \n"
                           "\tuser_context VARCHAR(255), \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id)\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_audit_table_record ON audit_logs (affected_table, affected_record_id)"),
             QStringLiteral("CREATE INDEX idx_audit_type_timestamp ON audit_logs (action_type, timestamp)"),
             QStringLiteral("CREATE INDEX ix_audit_logs_action_type ON audit_logs (action_type)"),
             QStringLiteral("CREATE INDEX ix_audit_logs_timestamp ON audit_logs (timestamp)")}};
}

} // namespace vonnel
