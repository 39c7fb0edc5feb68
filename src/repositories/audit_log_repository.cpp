/*
 * Appends audit entries and reads them back through a BaseRepository that it holds rather than
 * inherits, so that class's update and delete methods are not offered to callers. The log_ methods
 * for single events build a details mapping and call log(), which creates the entry and passes it
 * to append(), the one place that inserts. Reads that return entries add their own WHERE clause to
 * the shared SELECT and bind the values. An entry belongs to the caller's transaction: if that is
 * rolled back, the entry goes with it.
 */
#include "repositories/audit_log_repository.h"

namespace vonnel {

namespace {

using Rows = BaseRepository<AuditLog>;

// Python-dict update: a key already present keeps its place and takes the new value.
void mergeInto(RecordDict& target, const std::optional<RecordDict>& extra) {
    if (!extra)
        return;
    // RecordDict is a list of pairs, so this search is what keeps a key from appearing twice.
    // Merging {source: x, email: b} into {email: a} gives {email: b, source: x}.
    for (const auto& [key, value] : *extra) {
        bool replaced = false;
        for (auto& entry : target)
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
                break;
            }
        if (!replaced)
            target.append({key, value});
    }
}

// Wraps a whole mapping as one value, so that it can be nested in another mapping or passed to
// set_details().
QVariant dictVariant(const RecordDict& d) {
    return QVariant::fromValue(d);
}

} // namespace

AuditLogRepository::AuditLogRepository(Session& session)
    : m_rows(session), m_logger(get_logger("vonnel_app.repositories.audit_log")) {}

AuditLog AuditLogRepository::log(AuditActionType action_type, const QString& affected_table,
                                 std::optional<qint64> affected_record_id, const std::optional<RecordDict>& details,
                                 std::optional<QString> user_context) {
    return append(AuditLog::create(action_type, affected_table, affected_record_id, {}, std::move(user_context)),
                  details);
}

AuditLog AuditLogRepository::log(const QString& action_type, const QString& affected_table,
                                 std::optional<qint64> affected_record_id, const std::optional<RecordDict>& details,
                                 std::optional<QString> user_context) {
    return append(AuditLog::create(action_type, affected_table, affected_record_id, {}, std::move(user_context)),
                  details);
}

// The entry is taken by value: the insert writes the id and the timestamps into this copy, and
// returning it gives the caller the stored id without a second read.
AuditLog AuditLogRepository::append(AuditLog entry, const std::optional<RecordDict>& details) {
    // The factory stored "{}"; a non-empty mapping replaces it, keeping its key order.
    if (details && !details->isEmpty())
        entry.set_details(dictVariant(*details));
    // Must follow set_details(), because the column values are read during this call. The static
    // insertRecord() writes no log line, whereas create() would add its own beside the one below.
    Rows::insertRecord(session(), entry);
    // Written before the caller commits, so a line here does not prove that the entry was kept.
    // The details, which may hold an email address, stay out of it.
    m_logger->info("Audit log created: {} on {}#{}", entry.action_type(), entry.affected_table(),
                   reprOpt(entry.affected_record_id()));
    return entry;
}

AuditLog AuditLogRepository::log_subscriber_added(qint64 subscriber_id, const QString& email,
                                                  const std::optional<RecordDict>& details) {
    RecordDict d{{QStringLiteral("email"), email}};
    mergeInto(d, details);
    return log(AuditActionType::SUBSCRIBER_ADDED, QStringLiteral("subscribers"), subscriber_id, d);
}

AuditLog AuditLogRepository::log_subscriber_updated(qint64 subscriber_id, const RecordDict& before,
                                                    const RecordDict& after) {
    // Both mappings are stored whole and not compared, so fields that did not change are recorded
    // too if the caller passes them.
    const RecordDict d{{QStringLiteral("before"), dictVariant(before)}, {QStringLiteral("after"), dictVariant(after)}};
    return log(AuditActionType::SUBSCRIBER_UPDATED, QStringLiteral("subscribers"), subscriber_id, d);
}

AuditLog AuditLogRepository::log_subscriber_deleted(qint64 subscriber_id, const QString& email) {
    // The address is copied into the entry, which can then still name the subscriber once the row
    // is gone.
    const RecordDict d{{QStringLiteral("email"), email}};
    return log(AuditActionType::SUBSCRIBER_DELETED, QStringLiteral("subscribers"), subscriber_id, d);
}

AuditLog AuditLogRepository::log_campaign_sent(qint64 campaign_id, qint64 recipient_count,
                                               const std::optional<RecordDict>& details) {
    RecordDict d{{QStringLiteral("recipient_count"), QVariant::fromValue(recipient_count)}};
    // A "recipient_count" among the given details replaces the argument's value but keeps its
    // first place.
    mergeInto(d, details);
    return log(AuditActionType::CAMPAIGN_SENT, QStringLiteral("campaigns"), campaign_id, d);
}

AuditLog AuditLogRepository::log_unsubscribe(qint64 subscriber_id, std::optional<qint64> campaign_id,
                                             const QString& email) {
    // Without a campaign the key stays, with a null value. The entry is filed under the
    // subscriber, so get_by_record() for the campaign does not find it.
    const RecordDict d{{QStringLiteral("email"), email},
                       {QStringLiteral("campaign_id"), campaign_id ? QVariant::fromValue(*campaign_id) : QVariant()}};
    return log(AuditActionType::UNSUBSCRIBE_PROCESSED, QStringLiteral("subscribers"), subscriber_id, d);
}

std::optional<AuditLog> AuditLogRepository::get_by_id(qint64 audit_id) const {
    static const std::string sql = Rows::selectSql() + " WHERE id = ?";
    return m_rows.one(sql.c_str(), {toSql(audit_id)});
}

std::vector<AuditLog> AuditLogRepository::get_by_record(const QString& table, qint64 record_id) const {
    // Entries with equal timestamps come in no fixed order. Those stored without a record id never
    // match, since NULL equals nothing in SQL.
    static const std::string sql =
        Rows::selectSql() + " WHERE affected_table = ? AND affected_record_id = ? ORDER BY timestamp DESC";
    return m_rows.list(sql.c_str(), {toSql(table), toSql(record_id)});
}

std::vector<AuditLog> AuditLogRepository::get_by_action(AuditActionType action_type,
                                                        std::optional<qint64> limit) const {
    return get_by_action(toString(action_type), limit);
}

std::vector<AuditLog> AuditLogRepository::get_by_action(const QString& action_type, std::optional<qint64> limit) const {
    // The limit applies after sorting, so 10 gives the ten newest. Without one, -1 is bound, and
    // the same statement serves both cases.
    static const std::string sql = Rows::selectSql() + " WHERE action_type = ? ORDER BY timestamp DESC LIMIT ?";
    return m_rows.list(sql.c_str(), {toSql(action_type), Rows::limitValue(limit)});
}

// Only this overload has a default for action_types, so a call with just two dates lands here.
std::vector<AuditLog> AuditLogRepository::get_by_date_range(const DateTime& start, const DateTime& end,
                                                            const QList<AuditActionType>& action_types) const {
    QStringList texts;
    for (AuditActionType t : action_types)
        texts << toString(t);
    return get_by_date_range(start, end, texts);
}

std::vector<AuditLog> AuditLogRepository::get_by_date_range(const DateTime& start, const DateTime& end,
                                                            const QStringList& action_types) const {
    // Parameters must be added in the order of their placeholders: start, end, then the types. Two
    // types give "IN (?, ?)" and four parameters. The text varies with the number of types, so it
    // is not static as in the other reads.
    SqlParams params{toSql(start), toSql(end)};
    std::string sql = Rows::selectSql() + " WHERE timestamp >= ? AND timestamp <= ?";
    // An empty list has to skip the clause: SQLite accepts "IN ()" but matches no row with it.
    if (!action_types.isEmpty()) {
        // One placeholder per value; the values themselves are bound.
        sql += " AND action_type IN (";
        for (qsizetype i = 0; i < action_types.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.push_back(toSql(action_types[i]));
        }
        sql += ")";
    }
    sql += " ORDER BY timestamp DESC";
    return m_rows.list(sql.c_str(), params);
}

// Absent values become null variants instead of being left out, so each record has the same keys
// in the same order. The whole range is held in memory, as entries and as records, so a long
// period costs accordingly.
std::vector<RecordDict> AuditLogRepository::export_for_compliance(const DateTime& start, const DateTime& end) const {
    std::vector<RecordDict> out;
    for (const AuditLog& entry : get_by_date_range(start, end)) {
        out.push_back({
            {QStringLiteral("id"), entry.id ? QVariant::fromValue(*entry.id) : QVariant()},
            {QStringLiteral("timestamp"), entry.timestamp() ? QVariant(entry.timestamp()->toIsoString()) : QVariant()},
            {QStringLiteral("action_type"), entry.action_type()},
            {QStringLiteral("affected_table"), entry.affected_table()},
            {QStringLiteral("affected_record_id"),
             entry.affected_record_id() ? QVariant::fromValue(*entry.affected_record_id()) : QVariant()},
            {QStringLiteral("details"), entry.get_details()},
            {QStringLiteral("user_context"), entry.user_context() ? QVariant(*entry.user_context()) : QVariant()},
        });
    }
    return out;
}

qint64 AuditLogRepository::count_by_action(AuditActionType action_type) const {
    return count_by_action(toString(action_type));
}

// Counts over the whole table, whatever the date; a text that no entry carries gives 0, not an
// error.
qint64 AuditLogRepository::count_by_action(const QString& action_type) const {
    return m_rows.scalar("SELECT count(*) FROM audit_logs WHERE action_type = ?", {toSql(action_type)});
}

} // namespace vonnel
