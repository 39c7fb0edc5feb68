#include "services/delivery_account.h"

#include "models/database.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"

namespace vonnel {

DeliveryAccount DeliveryAccount::of_campaign(Session& session, qint64 campaign_id) {
    return since(session, campaign_id, InterruptedSendRecovery::occurrence_start(session, campaign_id));
}

namespace {

// rows: the SQL condition after "campaign_id = ? AND", with one time parameter.
DeliveryAccount read(Session& session, qint64 campaign_id, const std::string& rows, const DateTime& from) {
    static const std::string sentSet = "status IN ('sent', 'delivered', 'opened', 'clicked')";
    static const std::string failedSet =
        "status IN ('failed', 'bounced') AND NOT (" + BatchQueue::left_out_condition() + ")";
    static const std::string countsSql =
        "SELECT sum(" + sentSet + "), sum(status = 'queued'), sum(" + failedSet +
        "), sum(status = 'queued' AND attempted_at IS NOT NULL), sum(" + BatchQueue::left_out_condition() +
        "), min(CASE WHEN " + sentSet + " THEN sent_at END), max(CASE WHEN " + sentSet +
        " THEN sent_at END), sum(status = 'failed' AND NOT (" + BatchQueue::left_out_condition() +
        ")) FROM delivery_logs WHERE campaign_id = ? AND ";
    DeliveryAccount a;
    auto q = session.query((countsSql + rows).c_str(), campaign_id, from);
    if (q.next()) {
        a.sent = q.toOptInt(0).value_or(0);
        a.queued = q.toOptInt(1).value_or(0);
        a.failed = q.toOptInt(2).value_or(0);
        a.in_doubt = q.toOptInt(3).value_or(0);
        a.left_out = q.toOptInt(4).value_or(0);
        a.first_sent_at = q.toDateTime(5);
        a.last_sent_at = q.toDateTime(6);
        a.retryable = q.toOptInt(7).value_or(0);
    }
    if (a.failed > 0) {
        const std::string sql = "SELECT error_message FROM delivery_logs WHERE campaign_id = ? AND " + rows + " AND " +
                                failedSet + " AND error_message IS NOT NULL GROUP BY error_message ORDER BY min(id)";
        auto c = session.query(sql.c_str(), campaign_id, from);
        while (c.next())
            a.causes << c.toText(0);
    }
    return a;
}

} // namespace

DeliveryAccount DeliveryAccount::since(Session& session, qint64 campaign_id, const OptDateTime& start) {
    return read(session, campaign_id, "(status = 'queued' OR created_at >= ?)", start.value_or(DateTime()));
}

DeliveryAccount DeliveryAccount::of_run(Session& session, qint64 campaign_id, const DateTime& run_start) {
    return read(session, campaign_id, "(status = 'queued' OR timestamp >= ?)", run_start);
}

QString DeliveryAccount::status_text(const QString& status, const QString& label) const {
    if (partly_sent(status))
        return QStringLiteral("Partly sent (%1 of %2)").arg(sent).arg(run_rows());
    if (sent_with_failures(status))
        return QStringLiteral("Sent with failures (%1 of %2)").arg(sent).arg(run_rows());
    return label;
}

} // namespace vonnel
