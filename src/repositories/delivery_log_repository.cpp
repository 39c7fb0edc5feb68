/*
 * Reads, creates and moves rows of delivery_logs. New rows pass through insertQueued, which
 * inserts the ids in chunks and, if given a callback, hands it the row ids made;
 * create_batch_deliveries builds its records in that callback, while queue_deliveries passes none.
 * The mark methods go through shortcut, which loads a row, changes it and updates it. write_status
 * and the two resets send their own UPDATE instead, and the resets change many rows without
 * loading them.
 */
#include "repositories/delivery_log_repository.h"

#include "repositories/run_start.h"
#include "repositories/value_slices.h"

#include <algorithm>

namespace vonnel {

DeliveryLogRepository::DeliveryLogRepository(Session& session) : BaseRepository<DeliveryLog>(session) {}

std::vector<DeliveryLog> DeliveryLogRepository::get_by_campaign(qint64 campaign_id, std::optional<qint64> limit,
                                                                qint64 offset) const {
    logger()->debug("Getting logs for campaign_id={}", campaign_id);
    static const std::string sql = selectSql() + " WHERE campaign_id = ? LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(campaign_id), limitValue(limit), toSql(offset)});
}

std::vector<DeliveryLog> DeliveryLogRepository::get_by_subscriber(qint64 subscriber_id, std::optional<qint64> limit,
                                                                  qint64 offset) const {
    logger()->debug("Getting logs for subscriber_id={}", subscriber_id);
    static const std::string sql = selectSql() + " WHERE subscriber_id = ? LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(subscriber_id), limitValue(limit), toSql(offset)});
}

std::optional<DeliveryLog> DeliveryLogRepository::get_by_campaign_and_subscriber(qint64 campaign_id,
                                                                                 qint64 subscriber_id) const {
    static const std::string sql = selectSql() + " WHERE campaign_id = ? AND subscriber_id = ?";
    return one_or_none(sql.c_str(), {toSql(campaign_id), toSql(subscriber_id)});
}

std::optional<DeliveryLog> DeliveryLogRepository::get_by_sendgrid_id(const QString& sendgrid_message_id) const {
    logger()->debug("Finding log by sendgrid_id: {}", sendgrid_message_id);
    static const std::string sql = selectSql() + " WHERE sendgrid_message_id = ?";
    return one_or_none(sql.c_str(), {toSql(sendgrid_message_id)});
}

std::vector<DeliveryLog> DeliveryLogRepository::get_by_sendgrid_ids(const QStringList& sendgrid_message_ids) const {
    std::vector<DeliveryLog> out;
    // The text stops at the open parenthesis because the number of placeholders depends on the
    // slice. The callback can run several times, so it appends to out and does not assign.
    for_each_value_slice(selectSql() + " WHERE sendgrid_message_id IN (", sendgrid_message_ids,
                         [&](const std::string& sql, const SqlParams& params) {
                             for (DeliveryLog& row : list(sql.c_str(), params))
                                 out.push_back(std::move(row));
                         });
    return out;
}

void DeliveryLogRepository::write_status(DeliveryLog& row) {
    if (!row.id)
        throw DatabaseError("Instance '" + row.str().toStdString() + "' is not persisted");
    // Read once, so that the stored updated_at and the one set on the record below are the same
    // instant.
    const DateTime now = DateTime::now();
    if (m_session.exec("UPDATE delivery_logs SET status = ?, timestamp = ?, error_message = ?, updated_at = ? "
                       "WHERE id = ?",
                       row.status(), row.timestamp(), row.error_message(), now, *row.id) == 0)
        throw StaleDataError("UPDATE statement on table 'delivery_logs' expected to update 1 row(s); 0 were matched.");
    // Set only after the UPDATE has matched a row; when it throws, the record keeps its old
    // updated_at.
    row.updated_at = now;
}

std::vector<DeliveryLog> DeliveryLogRepository::get_by_status(DeliveryStatus status, std::optional<qint64> limit,
                                                              qint64 offset) const {
    const QString text = toString(status);
    logger()->debug("Getting logs by status: {}", text);
    static const std::string sql = selectSql() + " WHERE status = ? LIMIT ? OFFSET ?";
    return list(sql.c_str(), {toSql(text), limitValue(limit), toSql(offset)});
}

std::vector<DeliveryLog> DeliveryLogRepository::get_campaign_logs_by_status(qint64 campaign_id,
                                                                            DeliveryStatus status) const {
    static const std::string sql = selectSql() + " WHERE campaign_id = ? AND status = ?";
    return list(sql.c_str(), {toSql(campaign_id), toSql(toString(status))});
}

qint64 DeliveryLogRepository::count_by_campaign(qint64 campaign_id) const {
    return scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ?", {toSql(campaign_id)});
}

qint64 DeliveryLogRepository::count_by_status(DeliveryStatus status) const {
    return scalar("SELECT count(*) FROM delivery_logs WHERE status = ?", {toSql(toString(status))});
}

CampaignStats DeliveryLogRepository::get_campaign_stats(qint64 campaign_id) const {
    logger()->debug("Getting stats for campaign_id={}", campaign_id);
    CampaignStats stats;
    stats.items.emplace_back(QStringLiteral("total"), 0);
    // One count query per status, so a status without rows still gets an entry of 0. The total is
    // summed as the loop goes: with 3 queued and 2 sent rows it moves from 0 to 3 to 5. front() is
    // looked up each time because emplace_back may move the items.
    for (DeliveryStatus status : enumMembers<DeliveryStatus>()) {
        const qint64 n = _count_campaign_status(campaign_id, status);
        stats.items.emplace_back(toString(status), n);
        stats.items.front().second += n;
    }
    return stats;
}

qint64 DeliveryLogRepository::_count_campaign_status(qint64 campaign_id, DeliveryStatus status) const {
    return scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = ?",
                  {toSql(campaign_id), toSql(toString(status))});
}

DeliveryLog DeliveryLogRepository::create_delivery(qint64 campaign_id, qint64 subscriber_id) {
    std::vector<DeliveryLog> rows = create_batch_deliveries(campaign_id, {subscriber_id});
    // One id goes in, so the batch call either throws or returns exactly one row, and front() is
    // valid.
    return std::move(rows.front());
}

std::vector<DeliveryLog> DeliveryLogRepository::create_batch_deliveries(qint64 campaign_id,
                                                                        const std::vector<qint64>& subscriber_ids,
                                                                        const OptDateTime& run_started_at) {
    std::vector<DeliveryLog> rows;
    // Returns before RunStart::next is asked for a run, since an empty list has no rows to stamp
    // with one.
    if (subscriber_ids.empty())
        return rows;
    const DateTime run = run_started_at ? *run_started_at : RunStart::next(session(), campaign_id);
    rows.reserve(subscriber_ids.size());
    insertQueued(campaign_id, subscriber_ids, run,
                 [&](size_t from, size_t to, const DateTime& created, const DateTime& updated,
                     std::vector<std::pair<qint64, qint64>>& made) {
                     // RETURNING names no order: the rows are matched to the ids by subscriber, and a subscriber
                     // listed twice takes its rows in id order, the order they went in.
                     std::sort(made.begin(), made.end());
                     // Positions are indexes into the whole id list, from "from" to "to" - 1.
                     // Sorting them, not the ids, keeps the caller's order for the rows; the
                     // stable sort leaves repeated subscribers in list order.
                     std::vector<size_t> positions(to - from);
                     for (size_t i = 0; i < positions.size(); ++i)
                         positions[i] = from + i;
                     std::stable_sort(positions.begin(), positions.end(),
                                      [&](size_t x, size_t y) { return subscriber_ids[x] < subscriber_ids[y]; });
                     // Rows of earlier chunks are already in the vector, so this chunk's records
                     // start here.
                     const size_t first = rows.size();
                     for (size_t i = from; i < to; ++i) {
                         DeliveryLog& row = rows.emplace_back(campaign_id, subscriber_ids[i]);
                         // The record is not read back, so it must repeat what the INSERT stores:
                         // the same value for timestamp and created_at, and the second clock
                         // reading for updated_at.
                         row.set_timestamp(created);
                         row.created_at = created;
                         row.updated_at = updated;
                     }
                     // Example: ids 7, 3, 7 are inserted as rows 10, 11, 12. Sorted, made is
                     // (3,11), (7,10), (7,12) and positions is 1, 0, 2. So record 1 gets id 11,
                     // record 0 gets 10 and record 2 gets 12, which is the order the caller gave.
                     for (size_t k = 0; k < positions.size(); ++k)
                         rows[first + positions[k] - from].id = made[k].second;
                 });
    return rows;
}

void DeliveryLogRepository::queue_deliveries(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                                             const DateTime& run_started_at) {
    // The null callback makes insertQueued use the statement without RETURNING, so no row ids are
    // collected.
    insertQueued(campaign_id, subscriber_ids, run_started_at, nullptr);
}

void DeliveryLogRepository::insertQueued(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                                         const DateTime& run_started_at, const MadeRows& made_rows) {
    // Each row goes in once, with its run: a stamp written afterwards would rewrite every row, its run index entry
    // and the summary's count again. One statement takes many rows, so each page it changes is saved for the
    // statement's rollback once, not once per row (with the summary's trigger every statement has such a journal).
    // Rows of other runs, and those written before runs were stamped (read by when they were made), are left alone.
    static const auto insertSql = [](const char* tail) {
        // The column list is columns() plus three more, and the SELECT must supply one expression
        // for each, nine in all. A column added to columns() needs its expression at the same
        // place below. ?3 is used twice, for timestamp and created_at.
        std::string s = "INSERT INTO delivery_logs (";
        for (const QString& c : DeliveryLog::columns())
            s += c.toStdString() + ", ";
        // In the order of columns(): campaign_id, subscriber_id, sendgrid_message_id, status, timestamp,
        // error_message.
        return s +
               "created_at, updated_at, run_started_at) SELECT ?1, ids.value, NULL, ?2, ?3, NULL, ?3, ?4, "
               "?5 FROM json_each(?6) AS ids" +
               tail;
    };
    static const std::string plain = insertSql("");
    static const std::string returning = insertSql(" RETURNING subscriber_id, id");
    // With 25000 ids the loop runs three statements, of 10000, 10000 and 5000 rows.
    constexpr size_t CHUNK = 10000; // bounds the statement's id text and the ids it hands back
    const QString queued = toString(DeliveryStatus::QUEUED);
    logger()->debug("Creating {} {} records", subscriber_ids.size(), DeliveryLog::CLASS_NAME);
    // No rows, no transaction; the rows handed back come through a query, which begins none of its own.
    if (subscriber_ids.empty())
        return;
    // Begun once ahead of the loop, so the chunks share a transaction and a failure in a later one
    // can be rolled back together with the earlier ones. This method does not commit.
    session().begin();
    std::vector<std::pair<qint64, qint64>> made;
    for (size_t from = 0; from < subscriber_ids.size(); from += CHUNK) {
        const size_t to = std::min(subscriber_ids.size(), from + CHUNK);
        // The ids travel as one JSON array: 7, 3, 7 becomes "[7,3,7]", and json_each yields one
        // row per element, repeats included. The reserved size is only an estimate; longer numbers
        // make the string grow.
        QString ids;
        ids.reserve(qsizetype(to - from) * 8 + 2);
        ids += QLatin1Char('[');
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                ids += QLatin1Char(',');
            ids += QString::number(subscriber_ids[i]);
        }
        ids += QLatin1Char(']');
        // Two readings of the clock, created_at first, as for any record.
        const DateTime created = DateTime::now();
        const DateTime updated = DateTime::now();
        // Bound by position to ?1 up to ?6, so this order must match the numbers in insertSql.
        const SqlParams params{toSql(campaign_id), toSql(queued),         toSql(created),
                               toSql(updated),     toSql(run_started_at), toSql(ids)};
        if (!made_rows) {
            session().execParams(plain.c_str(), params);
            continue;
        }
        made.clear();
        made.reserve(to - from);
        {
            // The inner block ends the query object's life before the callback runs and before the
            // next chunk's statement starts.
            auto q = session().queryParams(returning.c_str(), params);
            while (q.next())
                made.emplace_back(q.toInt(0), q.toInt(1));
        }
        // The callback in create_batch_deliveries reads made[k] for each id of the chunk, so a
        // shorter list would be read past its end.
        if (made.size() != to - from)
            throw DatabaseError("INSERT of " + std::to_string(to - from) + " delivery rows made " +
                                std::to_string(made.size()));
        made_rows(from, to, created, updated, made);
    }
    logger()->info("Created {} {} records", subscriber_ids.size(), DeliveryLog::CLASS_NAME);
}

// apply changes the loaded record before update, so an exception from it leaves the method with
// nothing written. The lambdas passed in capture their text by reference, which holds because
// apply runs before the mark method returns.
template <typename F> std::optional<DeliveryLog> DeliveryLogRepository::shortcut(qint64 delivery_id, F&& apply) {
    auto row = get_by_id(delivery_id);
    if (!row)
        return std::nullopt;
    apply(*row);
    update(*row);
    return row;
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_sent(qint64 delivery_id, const QString& sendgrid_message_id) {
    return shortcut(delivery_id, [&](DeliveryLog& r) { r.mark_sent(sendgrid_message_id); });
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_delivered(qint64 delivery_id) {
    return shortcut(delivery_id, [](DeliveryLog& r) { r.mark_delivered(); });
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_failed(qint64 delivery_id, const QString& error_message) {
    return shortcut(delivery_id, [&](DeliveryLog& r) { r.mark_failed(error_message); });
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_bounced(qint64 delivery_id, const QString& error_message) {
    return shortcut(delivery_id, [&](DeliveryLog& r) { r.mark_bounced(error_message); });
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_opened(qint64 delivery_id) {
    return shortcut(delivery_id, [](DeliveryLog& r) { r.mark_opened(); });
}

std::optional<DeliveryLog> DeliveryLogRepository::mark_clicked(qint64 delivery_id) {
    return shortcut(delivery_id, [](DeliveryLog& r) { r.mark_clicked(); });
}

std::vector<DeliveryLog> DeliveryLogRepository::get_queued_for_campaign(qint64 campaign_id) const {
    return get_campaign_logs_by_status(campaign_id, DeliveryStatus::QUEUED);
}

std::vector<DeliveryLog> DeliveryLogRepository::get_failed_for_campaign(qint64 campaign_id) const {
    return get_campaign_logs_by_status(campaign_id, DeliveryStatus::FAILED);
}

std::vector<DeliveryLog> DeliveryLogRepository::get_bounced_for_campaign(qint64 campaign_id) const {
    return get_campaign_logs_by_status(campaign_id, DeliveryStatus::BOUNCED);
}

qint64 DeliveryLogRepository::reset_campaign_to_sent(qint64 campaign_id) {
    // Assigned directly, not through the transition table; each row written gets a fresh updated_at.
    const QString sent = toString(DeliveryStatus::SENT);
    const QString queued = toString(DeliveryStatus::QUEUED);
    // Rows already "sent" match too: their error text is cleared and they are counted. With 4
    // sent, 1 failed and 2 queued rows the result is 5.
    const qint64 reset = session().exec("UPDATE delivery_logs SET status = ?, error_message = NULL, updated_at = ? "
                                        "WHERE campaign_id = ? AND status <> ?",
                                        sent, DateTime::now(), campaign_id, queued);
    logger()->info("Reset {} delivery logs to SENT for campaign {}", reset, campaign_id);
    return reset;
}

// A row is reset only if a simulated event of the same campaign names it. Row 42 without a message
// id, NULL or empty, is looked up as "sim_42"; with one, by that id. The prefix is tested with
// substr because an underscore in LIKE would match any character. A "failed" row also needs a
// spamreport or dropped event, which keeps real send failures as they are. Unlike
// reset_campaign_to_sent, rows already "sent" are neither written nor counted.
qint64 DeliveryLogRepository::reset_simulated_to_sent(qint64 campaign_id) {
    // A simulated record names the row by its provider message id, or by "sim_<row id>" when it has none.
    const qint64 reset = session().exec(
        "UPDATE delivery_logs SET status = 'sent', error_message = NULL, updated_at = ? "
        "WHERE campaign_id = ? AND status IN ('delivered', 'opened', 'clicked', 'bounced', 'failed') "
        "AND EXISTS (SELECT 1 FROM email_events e WHERE e.campaign_id = delivery_logs.campaign_id "
        "AND substr(e.sg_event_id, 1, 4) = 'sim_' "
        "AND e.sg_message_id = coalesce(nullif(delivery_logs.sendgrid_message_id, ''), 'sim_' || delivery_logs.id) "
        "AND (delivery_logs.status <> 'failed' OR e.event_type IN ('spamreport', 'dropped')))",
        DateTime::now(), campaign_id);
    logger()->info("Reset {} simulated delivery logs to SENT for campaign {}", reset, campaign_id);
    return reset;
}

} // namespace vonnel
