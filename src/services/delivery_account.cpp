#include "services/delivery_account.h"

#include "models/database.h"
#include "models/subscriber.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"

#include <QRegularExpression>

namespace vonnel {

namespace {

// Where each campaign's current occurrence began: the start of its latest recurring run.
const char* const OCCURRENCES = "SELECT campaign_id AS cid, max(last_executed_at) AS start FROM scheduled_campaigns "
                                "WHERE recurrence_type <> 'once' AND last_executed_at IS NOT NULL GROUP BY campaign_id";

} // namespace

void DeliveryAccount::add_rows(const QString& status, qint64 n) {
    DeliveryAccount& a = *this;
    // An unsubscribe came from someone the message reached.
    if (status == QLatin1String("delivered") || status == QLatin1String("opened") ||
        status == QLatin1String("clicked") || status == QLatin1String("unsubscribed")) {
        a.sent += n;
        a.delivered += n;
    } else if (status == QLatin1String("sent"))
        a.sent += n;
    else if (status == QLatin1String("queued"))
        a.queued += n;
    else if (status == QLatin1String("failed"))
        a.failed += n; // the rows left out are taken off below
    else if (status == QLatin1String("bounced")) {
        a.failed += n;
        a.bounced += n;
    }
}

namespace {

// Adds the counts that countSql gives (campaign, status, number of rows) to one account per campaign.
void readCounts(Session& session, QHash<qint64, DeliveryAccount>& out, const std::string& countSql,
                const SqlParams& params) {
    auto q = session.queryParams(countSql.c_str(), params);
    while (q.next())
        out[q.toInt(0)].add_rows(q.toText(1), q.toInt(2));
}

// Reads the rows picked by "<from> WHERE <where>" (delivery_logs named d) into one account per campaign. The
// counts come from countSql when given (the same rows, counted elsewhere), else from an index alone; only failed
// and queued rows (and bounced ones, with details) are read whole.
void read(Session& session, QHash<qint64, DeliveryAccount>& out, const std::string& from, const std::string& where,
          const SqlParams& params, bool details, const std::string& countSql = std::string()) {
    const std::string tables = " " + from;
    const std::string rows = " WHERE (" + where + ")";
    readCounts(session, out,
               countSql.empty()
                   ? "SELECT d.campaign_id, d.status, count(*)" + tables + rows + " GROUP BY d.campaign_id, d.status"
                   : countSql,
               params);
    {
        // Counted in groups of the same status, text, doubt and reach, in the order the texts first came: a long
        // history's many failed and queued rows are never stepped through one by one.
        const std::string sql =
            std::string("SELECT d.campaign_id, d.status, d.error_message, d.attempted_at IS NOT NULL AS tried, "
                        "d.sent_at IS NULL AND s.id IS NOT NULL AND s.") +
            Subscriber::VALID_CONSENT_SQL + " AS reachable, count(*), count(DISTINCT d.subscriber_id), min(d.id)" +
            // The term of the partial index ix_delivery_logs_unsent, written as it is, lets SQLite read that index.
            tables + " LEFT JOIN subscribers s ON s.id = d.subscriber_id" + rows +
            (details ? " AND d.status IN ('queued', 'failed', 'bounced') AND d.status <> 'queued'"
                     : " AND d.status IN ('queued', 'failed') AND d.status = 'failed'") +
            // Counted from the summary: only the campaigns it says have such rows are looked up, each through the
            // (campaign, status) index, never by a scan of every row of the history.
            (countSql.empty() ? ""
                              : " AND d.campaign_id IN (SELECT campaign_id FROM delivery_run_counts WHERE status "
                                "= 'failed')") +
            " GROUP BY 1, 2, 3, 4, 5 ORDER BY 8";
        const QString noConsent = QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT);
        const QString notRecipient = QString::fromLatin1(BatchQueue::NOT_SENT_NOT_RECIPIENT);
        auto q = session.queryParams(sql.c_str(), params);
        while (q.next()) {
            DeliveryAccount& a = out[q.toInt(0)];
            const QString status = q.toText(1);
            const qint64 n = q.toInt(5);
            const QString error = q.toText(2);
            if (status == QLatin1String("failed") && (error == noConsent || error == notRecipient)) {
                a.failed -= n;
                a.left_out += n;
                if (error == noConsent)
                    a.left_out_no_consent += n;
                continue;
            }
            // Reachable: never went out (a spam report after it did is no failure to send again) and still
            // consenting. A person refused twice alike (two runs of a campaign that does not recur) is one person
            // to send to again, as a send of the failures takes them.
            if (status == QLatin1String("failed") && q.toBool(4))
                (DeliveryAccount::is_permanent_refusal(error) ? a.permanent : a.retryable) += q.toInt(6);
            if (details && !error.isEmpty() && !a.causes.contains(error))
                a.causes << error;
        }
    }
    {
        // A queued row is in doubt once its message was tried; a run cut short leaves thousands of the others,
        // which are counted from the index alone.
        const std::string sql = "SELECT d.campaign_id, count(*)" + tables + rows +
                                " AND d.status IN ('queued', 'failed') AND d.status = 'queued' AND d.attempted_at IS "
                                "NOT NULL" +
                                (countSql.empty() ? ""
                                                  : " AND d.campaign_id IN (SELECT campaign_id FROM "
                                                    "delivery_run_counts WHERE status = 'queued')") +
                                " GROUP BY 1";
        auto q = session.queryParams(sql.c_str(), params);
        while (q.next())
            out[q.toInt(0)].in_doubt += q.toInt(1);
    }
    if (details) {
        const std::string sql = "SELECT d.campaign_id, min(d.sent_at), max(d.sent_at)" + tables + rows +
                                " AND d.sent_at IS NOT NULL GROUP BY 1";
        auto q = session.queryParams(sql.c_str(), params);
        while (q.next()) {
            DeliveryAccount& a = out[q.toInt(0)];
            a.first_sent_at = q.toDateTime(1);
            a.last_sent_at = q.toDateTime(2);
        }
    }
}

DeliveryAccount readOne(Session& session, qint64 campaign_id, const std::string& where, const SqlParams& params) {
    QHash<qint64, DeliveryAccount> out;
    SqlParams all{toSql(campaign_id)};
    all.insert(all.end(), params.begin(), params.end());
    read(session, out, "FROM delivery_logs d", "d.campaign_id = ? AND (" + where + ")", all, true);
    return out.value(campaign_id);
}

} // namespace

const char* DeliveryAccount::occurrences_sql() {
    return OCCURRENCES;
}

std::string DeliveryAccount::run_since_sql(const char* table) {
    const std::string t = table && *table ? std::string(table) + "." : std::string();
    return "(" + t + "run_started_at >= ? OR " + t + "run_started_at IS NULL AND " + t + "created_at >= ?)";
}

const std::string& DeliveryAccount::occurrence_condition() {
    // A row in doubt belongs to the run that tried it: a later occurrence neither counts nor waits on it.
    static const std::string condition =
        "(" + run_since_sql() + " OR status = 'queued' AND attempted_at IS NULL)";
    return condition;
}

DeliveryAccount DeliveryAccount::of_campaign(Session& session, qint64 campaign_id) {
    const OptDateTime start = InterruptedSendRecovery::occurrence_start(session, campaign_id);
    if (!start)
        return readOne(session, campaign_id, "1", {});
    return readOne(session, campaign_id, run_since_sql("d") + " OR d.status = 'queued' AND d.attempted_at IS NULL",
                   {toSql(*start), toSql(*start)});
}

DeliveryAccount DeliveryAccount::of_run(Session& session, qint64 campaign_id, const DateTime& run_start) {
    // The send stamped every row it handles with its start, which no earlier run of the campaign holds
    // (RunStart): a row it did not stamp, or stamped by another, is never this run's, whatever its times say.
    return readOne(session, campaign_id, "d.run_started_at = ?", {toSql(run_start)});
}

DeliveryAccount DeliveryAccount::of_runs_since(Session& session, qint64 campaign_id, const DateTime& since) {
    return readOne(session, campaign_id, run_since_sql("d"), {toSql(since), toSql(since)});
}

QHash<qint64, DeliveryAccount> DeliveryAccount::of_campaigns(Session& session,
                                                             const std::optional<std::vector<qint64>>& ids) {
    QHash<qint64, DeliveryAccount> out;
    std::string only;
    SqlParams params;
    if (ids) {
        if (ids->empty())
            return out;
        only = " AND d.campaign_id IN (";
        for (size_t i = 0; i < ids->size(); ++i) {
            only += i ? ", ?" : "?";
            params.push_back(toSql((*ids)[i]));
        }
        only += ")";
    }
    // The counts come from the rows' summary per campaign, run and status, a few rows per campaign however many
    // it sent; only the failed and queued rows are read, for what their texts and subscribers say. Every row counts
    // for a campaign that does not recur; the few that recur are then read again from where their current
    // occurrence began.
    const std::string onlyCounts = only.empty() ? std::string() : " AND c" + only.substr(6);
    read(session, out, "FROM delivery_logs d", only.empty() ? std::string("1") : only.substr(5), params, false,
         "SELECT c.campaign_id, c.status, sum(c.n) FROM delivery_run_counts c WHERE 1" + onlyCounts + " GROUP BY 1, 2");
    {
        auto q = session.query((std::string("SELECT cid FROM (") + OCCURRENCES + ")").c_str());
        while (q.next())
            out.remove(q.toInt(0));
    }
    read(session, out, std::string("FROM (") + OCCURRENCES + ") o JOIN delivery_logs d ON d.campaign_id = o.cid",
         "(d.run_started_at >= o.start OR d.status = 'queued' OR d.run_started_at IS NULL AND d.created_at >= "
         "o.start)" +
             only,
         params, false,
         // The summary's run is the row's run_started_at, or created_at where no send stamped it.
         std::string("SELECT c.campaign_id, c.status, sum(c.n) FROM (") + OCCURRENCES +
             ") o JOIN delivery_run_counts c ON c.campaign_id = o.cid WHERE (c.run_started_at >= o.start OR "
             "c.status = 'queued')" +
             onlyCounts + " GROUP BY 1, 2");
    return out;
}

bool DeliveryAccount::is_permanent_refusal(const QString& error) {
    // "550 5.1.1 User unknown", "Failed: 554 ...", "5.7.1 Relaying denied": the reply code that opens the server's
    // answer says it is for good.
    static const QRegularExpression permanent(QStringLiteral("(^|: )(5[0-9]{2}([ -]|$)|5\\.[0-9]{1,3}\\.[0-9]{1,3})"));
    return permanent.match(error).hasMatch();
}

const std::string& DeliveryAccount::sent_at_sql() {
    static const std::string sql =
        "(SELECT min(d.sent_at) FROM delivery_logs d WHERE d.campaign_id = campaigns.id AND d.sent_at IS NOT NULL "
        "AND coalesce(d.run_started_at, d.created_at) >= coalesce((SELECT max(last_executed_at) FROM "
        "scheduled_campaigns WHERE campaign_id = "
        "campaigns.id AND recurrence_type <> 'once' AND last_executed_at IS NOT NULL), ''))";
    return sql;
}

QString DeliveryAccount::status_text(const QString& status, const QString& label) const {
    if (partly_sent(status))
        return QStringLiteral("Partly sent (%1 of %2)").arg(sent).arg(run_rows());
    if (resumable(status))
        return QStringLiteral("Not sent (%1 of %2 not sent yet)").arg(remaining()).arg(run_rows());
    if (sent_with_failures(status))
        return QStringLiteral("Sent with failures (%1 of %2)").arg(sent).arg(run_rows());
    return label;
}

RunSummary DeliveryAccount::summary(bool has_segment) const {
    RunSummary s;
    s.sent = sent;
    s.failed = failed;
    s.causes = causes;
    s.left_out_no_consent = left_out_no_consent;
    s.left_out_not_recipient = left_out_not_recipient();
    s.remaining = remaining();
    s.in_doubt = in_doubt;
    s.has_segment = has_segment;
    return s;
}

} // namespace vonnel
