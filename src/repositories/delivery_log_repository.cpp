#include "repositories/delivery_log_repository.h"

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
    // SQLite binds at most 32766 values per statement; the ids go in slices well below that.
    constexpr qsizetype SLICE = 500;
    for (qsizetype from = 0; from < sendgrid_message_ids.size(); from += SLICE) {
        const qsizetype n = std::min(SLICE, sendgrid_message_ids.size() - from);
        std::string sql = selectSql() + " WHERE sendgrid_message_id IN (";
        SqlParams params;
        for (qsizetype i = 0; i < n; ++i) {
            sql += i ? ", ?" : "?";
            params.push_back(toSql(sendgrid_message_ids.at(from + i)));
        }
        sql += ")";
        for (DeliveryLog& row : list(sql.c_str(), params))
            out.push_back(std::move(row));
    }
    return out;
}

void DeliveryLogRepository::write_status(DeliveryLog& row) {
    if (!row.id)
        throw DatabaseError("Instance '" + row.str().toStdString() + "' is not persisted");
    const DateTime now = DateTime::now();
    if (m_session.exec("UPDATE delivery_logs SET status = ?, timestamp = ?, error_message = ?, updated_at = ? "
                       "WHERE id = ?",
                       row.status(), row.timestamp(), row.error_message(), now, *row.id) == 0)
        throw StaleDataError("UPDATE statement on table 'delivery_logs' expected to update 1 row(s); 0 were matched.");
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
    DeliveryLog row(campaign_id, subscriber_id);
    create(row);
    stampRun(campaign_id);
    return row;
}

std::vector<DeliveryLog> DeliveryLogRepository::create_batch_deliveries(qint64 campaign_id,
                                                                        const std::vector<qint64>& subscriber_ids) {
    std::vector<DeliveryLog> rows;
    rows.reserve(subscriber_ids.size());
    for (qint64 id : subscriber_ids)
        rows.emplace_back(campaign_id, id);
    create_many(rows);
    stampRun(campaign_id);
    return rows;
}

void DeliveryLogRepository::stampRun(qint64 campaign_id) {
    // A row made outside a send is a run of its own, begun when it was made; a send stamps its rows again.
    session().exec(
        "UPDATE delivery_logs SET run_started_at = created_at WHERE campaign_id = ? AND run_started_at IS NULL",
        campaign_id);
}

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
    const qint64 reset = session().exec("UPDATE delivery_logs SET status = ?, error_message = NULL, updated_at = ? "
                                        "WHERE campaign_id = ? AND status <> ?",
                                        sent, DateTime::now(), campaign_id, queued);
    logger()->info("Reset {} delivery logs to SENT for campaign {}", reset, campaign_id);
    return reset;
}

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
