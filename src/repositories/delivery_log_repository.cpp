#include "repositories/delivery_log_repository.h"

#include "repositories/run_start.h"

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
    // Made outside a send, the row is a run of its own.
    const DateTime run = RunStart::next(session(), campaign_id);
    DeliveryLog row(campaign_id, subscriber_id);
    create(row);
    stampRun(campaign_id, *row.id, run);
    return row;
}

std::vector<DeliveryLog> DeliveryLogRepository::create_batch_deliveries(qint64 campaign_id,
                                                                        const std::vector<qint64>& subscriber_ids,
                                                                        const OptDateTime& run_started_at) {
    std::vector<DeliveryLog> rows;
    if (subscriber_ids.empty())
        return rows;
    const DateTime run = run_started_at ? *run_started_at : RunStart::next(session(), campaign_id);
    rows.reserve(subscriber_ids.size());
    for (qint64 id : subscriber_ids)
        rows.emplace_back(campaign_id, id);
    create_many(rows);
    stampRun(campaign_id, *rows.front().id, run);
    return rows;
}

void DeliveryLogRepository::stampRun(qint64 campaign_id, qint64 first_id, const DateTime& run) {
    // Only the rows just made (their ids follow each other): an earlier run's rows keep the run they belong to.
    session().exec("UPDATE delivery_logs SET run_started_at = ? WHERE campaign_id = ? AND id >= ? AND "
                   "run_started_at IS NULL",
                   run, campaign_id, first_id);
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
