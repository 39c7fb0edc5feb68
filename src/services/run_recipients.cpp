#include "services/run_recipients.h"

#include "models/database.h"
#include "services/batch_queue.h"
#include "services/delivery_account.h"
#include "services/interrupted_send_recovery.h"

namespace vonnel {

namespace {

// The rows' condition on delivery_logs and its values: the rows of the current occurrence, as the account reads
// them, without those left out.
std::string rowsOf(Session& session, qint64 campaign_id, SqlParams& params) {
    std::string where = "campaign_id = ? AND NOT coalesce(" + BatchQueue::left_out_condition() + ", 0)";
    params.push_back(toSql(campaign_id));
    if (const OptDateTime start = InterruptedSendRecovery::occurrence_start(session, campaign_id)) {
        where += " AND " + DeliveryAccount::occurrence_condition();
        params.push_back(toSql(*start));
        params.push_back(toSql(*start));
    }
    return where;
}

} // namespace

std::vector<RunRecipients::Row> RunRecipients::page(Session& session, qint64 campaign_id, std::optional<qint64> limit,
                                                    const std::optional<Position>& after) {
    SqlParams params;
    // The page is cut from the campaign's rows in time order (ties by id) before the subscribers are joined: it
    // walks the (campaign, time) index from where the last page ended and joins one page of rows. Every row has
    // its subscriber (NOT NULL, deleted with it).
    std::string sql = "SELECT s.id, s.email, s.name, d.status, d.timestamp, d.error_message, d.id FROM (SELECT id, "
                      "subscriber_id, status, timestamp, error_message FROM delivery_logs WHERE " +
                      rowsOf(session, campaign_id, params);
    if (after) {
        sql += " AND (timestamp, id) < (?, ?)";
        params.push_back(toSql(after->timestamp));
        params.push_back(toSql(after->id));
    }
    sql += " ORDER BY timestamp DESC, id DESC";
    if (limit) {
        sql += " LIMIT ?";
        params.push_back(toSql(*limit));
    }
    sql += ") d JOIN subscribers s ON s.id = d.subscriber_id ORDER BY d.timestamp DESC, d.id DESC";
    std::vector<Row> rows;
    auto q = session.queryParams(sql.c_str(), params);
    while (q.next())
        rows.push_back({q.toInt(0),
                        q.toText(1),
                        q.toOptText(2),
                        q.toText(3),
                        q.toDateTime(4),
                        q.toOptText(5),
                        {q.toText(4), q.toInt(6)}});
    return rows;
}

} // namespace vonnel
