/*
 * Reads, counts, adds and deletes rows of the email_events table through the session given to the
 * constructor. Record look-ups start from the base class's select text, append conditions and hand
 * the statement with its values to one() or list(); the values must stand in the same order as the
 * question marks. Counts and id checks skip the records and read plain columns from SQL. Enum
 * filters are turned into their stored text before they are bound. Nothing here commits, so
 * inserts, updates and deletes last only if the caller's transaction does.
 */
#include "repositories/email_event_repository.h"

#include "repositories/value_slices.h"

namespace vonnel {

EmailEventRepository::EmailEventRepository(Session& session)
    : BaseRepository<EmailEvent>(session), m_moduleLogger(get_logger("vonnel_app.repositories.email_event")) {}

std::optional<EmailEvent> EmailEventRepository::get_by_sg_event_id(const QString& sg_event_id) const {
    // Built at the first call and reused afterwards, which works because the text has no optional
    // part. Look-ups with optional filters put their text together on each call instead.
    static const std::string sql = selectSql() + " WHERE sg_event_id = ?";
    return one(sql.c_str(), {toSql(sg_event_id)});
}

std::vector<EmailEvent> EmailEventRepository::get_by_sg_message_id(const QString& sg_message_id) const {
    // Events of one message with equal timestamps come in no fixed order, as nothing further is
    // sorted on.
    static const std::string sql = selectSql() + " WHERE sg_message_id = ? ORDER BY event_timestamp ASC";
    return list(sql.c_str(), {toSql(sg_message_id)});
}

std::vector<EmailEvent> EmailEventRepository::get_by_campaign(qint64 campaign_id,
                                                              std::optional<EmailEventType> event_type,
                                                              std::optional<qint64> limit) const {
    // The values grow in step with the text: campaign 7 with a type and a limit gives three
    // question marks, filled by campaign, type and limit in that order.
    SqlParams params{toSql(campaign_id)};
    std::string sql = selectSql() + " WHERE campaign_id = ?";
    if (event_type) {
        sql += " AND event_type = ?";
        params.push_back(toSql(toString(*event_type)));
    }
    sql += " ORDER BY event_timestamp DESC LIMIT ?";
    // The LIMIT clause is in the statement even when no limit was given, so a value must be bound
    // for it in either case.
    params.push_back(limitValue(limit));
    return list(sql.c_str(), params);
}

std::vector<EmailEvent> EmailEventRepository::listFiltered(const char* column, const SqlValue& value,
                                                           const std::optional<EmailEventType>& event_type) const {
    // column is one of this class's own literals, never caller text.
    SqlParams params{value};
    // A placeholder can stand for a value but not for a column name, so the column is joined into
    // the text while the value and the type are bound.
    std::string sql = selectSql() + " WHERE " + column + " = ?";
    if (event_type) {
        sql += " AND event_type = ?";
        params.push_back(toSql(toString(*event_type)));
    }
    sql += " ORDER BY event_timestamp DESC";
    return list(sql.c_str(), params);
}

std::vector<EmailEvent> EmailEventRepository::get_by_subscriber(qint64 subscriber_id,
                                                                std::optional<EmailEventType> event_type) const {
    return listFiltered("subscriber_id", toSql(subscriber_id), event_type);
}

std::vector<EmailEvent> EmailEventRepository::get_by_email(const QString& email,
                                                           std::optional<EmailEventType> event_type) const {
    return listFiltered("email", toSql(email.toLower()), event_type);
}

std::vector<EmailEvent> EmailEventRepository::get_in_date_range(const DateTime& start_date, const DateTime& end_date,
                                                                std::optional<qint64> campaign_id,
                                                                std::optional<EmailEventType> event_type) const {
    SqlParams params{toSql(start_date), toSql(end_date)};
    // The two dates take the first two placeholders, and the campaign and type follow in the order
    // their conditions are added. A start later than the end matches no row, so the result is
    // empty rather than an error.
    std::string sql = selectSql() + " WHERE event_timestamp >= ? AND event_timestamp <= ?";
    if (campaign_id) {
        sql += " AND campaign_id = ?";
        params.push_back(toSql(*campaign_id));
    }
    if (event_type) {
        sql += " AND event_type = ?";
        params.push_back(toSql(toString(*event_type)));
    }
    sql += " ORDER BY event_timestamp ASC";
    return list(sql.c_str(), params);
}

bool EmailEventRepository::exists_by_sg_event_id(const QString& sg_event_id) const {
    // count(*) yields a row even when nothing matches, so an unknown id reads as 0 and gives
    // false.
    return scalar("SELECT count(*) FROM email_events WHERE sg_event_id = ?", {toSql(sg_event_id)}) > 0;
}

QSet<QString> EmailEventRepository::existing_sg_event_ids(const QStringList& sg_event_ids) const {
    QSet<QString> out;
    // The text passed in stops at the open bracket; the lambda receives each slice's finished
    // statement with its values and runs it. All slices add to the same set, so an id given twice,
    // even in different slices, appears once in the result.
    for_each_value_slice("SELECT sg_event_id FROM email_events WHERE sg_event_id IN (", sg_event_ids,
                         [&](const std::string& sql, const SqlParams& params) {
                             auto q = m_session.queryParams(sql.c_str(), params);
                             while (q.next())
                                 out.insert(q.toText(0));
                         });
    return out;
}

bool EmailEventRepository::fill_bounce_reason(const QString& sg_event_id, const QString& reason) {
    // The test for a missing reason is part of the UPDATE, so no separate read is needed and a
    // reason already stored is never overwritten. False therefore means either that the id is
    // unknown or that its events already have a reason.
    return session().exec("UPDATE email_events SET bounce_reason = ? WHERE sg_event_id = ? AND (bounce_reason IS NULL "
                          "OR bounce_reason = '')",
                          reason, sg_event_id) > 0;
}

QMap<QString, qint64> EmailEventRepository::get_campaign_event_counts(qint64 campaign_id) const {
    QMap<QString, qint64> counts;
    // A type without events has no group and so no key; reading the map with value() gives 0 for
    // it.
    auto q = session().query("SELECT event_type, count(*) FROM email_events WHERE campaign_id = ? GROUP BY event_type",
                             campaign_id);
    while (q.next())
        counts.insert(q.toText(0), q.toInt(1));
    return counts;
}

std::vector<std::pair<QString, qint64>> EmailEventRepository::count_by_hour(const QString& type,
                                                                           const QString& other_type,
                                                                           std::optional<qint64> campaign_id) const {
    // Both variants group by their first column, the 13-character cut of the timestamp, so events
    // at 09:05 and 09:50 of one day fall into one row. IN tests membership, so passing the same
    // type twice does not count an event twice.
    auto q = campaign_id ? session().query("SELECT substr(event_timestamp, 1, 13), count(*) FROM email_events WHERE "
                                           "campaign_id = ? AND event_type IN (?, ?) GROUP BY 1",
                                           *campaign_id, type, other_type)
                         : session().query("SELECT substr(event_timestamp, 1, 13), count(*) FROM email_events WHERE "
                                           "event_type IN (?, ?) GROUP BY 1",
                                           type, other_type);
    std::vector<std::pair<QString, qint64>> hours;
    while (q.next())
        hours.emplace_back(q.toText(0), q.toInt(1));
    return hours;
}

qint64 EmailEventRepository::uniqueAddresses(qint64 campaign_id, EmailEventType type) const {
    // Counts addresses, not events: three opens by one address and one by another give 2.
    return scalar("SELECT count(DISTINCT email) FROM email_events WHERE campaign_id = ? AND event_type = ?",
                  {toSql(campaign_id), toSql(toString(type))});
}

qint64 EmailEventRepository::get_unique_opens(qint64 campaign_id) const {
    return uniqueAddresses(campaign_id, EmailEventType::OPEN);
}

qint64 EmailEventRepository::get_unique_clicks(qint64 campaign_id) const {
    return uniqueAddresses(campaign_id, EmailEventType::CLICK);
}

std::vector<EmailEvent> EmailEventRepository::get_bounces(std::optional<qint64> campaign_id,
                                                          std::optional<BounceType> bounce_type) const {
    // The bounce type text fills the first placeholder in every case; campaign and kind of bounce
    // only narrow the result further.
    SqlParams params{toSql(toString(EmailEventType::BOUNCE))};
    std::string sql = selectSql() + " WHERE event_type = ?";
    if (campaign_id) {
        sql += " AND campaign_id = ?";
        params.push_back(toSql(*campaign_id));
    }
    if (bounce_type) {
        sql += " AND bounce_type = ?";
        params.push_back(toSql(toString(*bounce_type)));
    }
    sql += " ORDER BY event_timestamp DESC";
    return list(sql.c_str(), params);
}

std::optional<EmailEvent> EmailEventRepository::get_latest_event_for_message(const QString& sg_message_id) const {
    // LIMIT 1 keeps the result to a single row however many events the message has. Should several
    // share the latest timestamp, which one is returned is not fixed.
    static const std::string sql = selectSql() + " WHERE sg_message_id = ? ORDER BY event_timestamp DESC LIMIT 1";
    return one(sql.c_str(), {toSql(sg_message_id)});
}

EmailEvent EmailEventRepository::create_event(qint64 campaign_id, const QString& email, EmailEventType event_type,
                                              const DateTime& event_timestamp, std::optional<qint64> subscriber_id,
                                              std::optional<QString> sg_event_id, std::optional<QString> sg_message_id,
                                              std::optional<QString> url, std::optional<QString> user_agent,
                                              std::optional<QString> ip, std::optional<BounceType> bounce_type,
                                              std::optional<QString> bounce_reason,
                                              std::optional<QString> raw_payload) {
    // The optional strings are moved into the record, so the parameters must not be read after
    // their setters. The log line below uses only arguments that were not moved, and the record
    // itself.
    EmailEvent event;
    event.set_campaign_id(campaign_id);
    event.set_email(email);
    event.set_event_type(event_type);
    event.set_event_timestamp(event_timestamp);
    event.set_subscriber_id(subscriber_id);
    event.set_sg_event_id(std::move(sg_event_id));
    event.set_sg_message_id(std::move(sg_message_id));
    event.set_url(std::move(url));
    event.set_user_agent(std::move(user_agent));
    event.set_ip(std::move(ip));
    // The setter is given a plain value, so without a bounce type it is not called and the record
    // keeps its initial state.
    if (bounce_type)
        event.set_bounce_type(*bounce_type);
    event.set_bounce_reason(std::move(bounce_reason));
    event.set_raw_payload(std::move(raw_payload));
    // Comes before the log line, so an insert that throws leaves no message about a created event.
    insertRecord(session(), event);
    m_moduleLogger->debug("Created email event: campaign={}, email={}, type={}", campaign_id, email,
                          event.event_type());
    return event;
}

qint64 EmailEventRepository::delete_campaign_events(qint64 campaign_id) {
    const qint64 deleted = session().exec("DELETE FROM email_events WHERE campaign_id = ?", campaign_id);
    m_moduleLogger->info("Deleted {} email events for campaign {}", deleted, campaign_id);
    return deleted;
}

// An event without an id stays too: substr of NULL is NULL, and the comparison is then not true.
// An id such as "sim_42" is deleted, while "simx42" is kept.
qint64 EmailEventRepository::delete_simulated_events(qint64 campaign_id) {
    // substr, not LIKE: "_" would be a wildcard there.
    const qint64 deleted = session().exec(
        "DELETE FROM email_events WHERE campaign_id = ? AND substr(sg_event_id, 1, 4) = 'sim_'", campaign_id);
    m_moduleLogger->info("Deleted {} simulated email events for campaign {}", deleted, campaign_id);
    return deleted;
}

} // namespace vonnel
