/*
 * Turns delivery rows and stored email events into metrics. Queries are assembled as SQL text
 * beside a list of bound values, so each placeholder and its value must be added in the same
 * order. The batch methods first fill a struct from the rows or the delivery account and then lay
 * the event counts over it; the order matters because some event counts only replace a smaller
 * figure. The campaign methods take an optional time range, while the run methods split a
 * recurring campaign by its occurrences. The single-count methods share one event query.
 */
#include "analytics/event_aggregator.h"

#include "models/database.h"

#include <algorithm>
#include <map>

namespace vonnel {

namespace {

// Starts with AND, so it can only follow an existing WHERE condition. An id such as "sim_42" is
// dropped, while "simple" is kept because its fourth character differs.
constexpr const char* NOT_SIMULATED = " AND sg_event_id IS NOT NULL AND substr(sg_event_id, 1, 4) <> 'sim_'";

// " AND <column> >= ? AND <column> <= ?" for the ends that are given; the values go to params.
std::string rangeSql(const char* column, const OptDateTime& start, const OptDateTime& end, SqlParams& params) {
    // The column name is pasted into the text, so it must be a constant from the code and not
    // input. The start is added before the end, in the text and in params alike; with only an end
    // given, the result is one condition and one value.
    std::string sql;
    if (start) {
        sql += std::string(" AND ") + column + " >= ?";
        params.push_back(toSql(*start));
    }
    if (end) {
        sql += std::string(" AND ") + column + " <= ?";
        params.push_back(toSql(*end));
    }
    return sql;
}

// "campaign_id = ?" or "campaign_id IN (?, ?, …)": ids are bound, never written into the text.
std::string campaignSql(const std::vector<qint64>& ids, SqlParams& params) {
    // Three ids give "campaign_id IN (?, ?, ?)" and three values in the same order. The batch
    // callers pass slices of a non-empty list, so at least one id arrives here.
    for (qint64 id : ids)
        params.push_back(toSql(id));
    if (ids.size() == 1)
        return "campaign_id = ?";
    std::string sql = "campaign_id IN (";
    for (size_t i = 0; i < ids.size(); ++i)
        sql += i ? ", ?" : "?";
    return sql + ")";
}

// Each event count is set, or replaces the delivery-based count only when larger.
void applyEventCount(CampaignMetrics& m, const QString& type, qint64 n) {
    // Rows and events describe the same messages, so bounces, delivered and processed take the
    // larger figure instead of the sum: 90 delivered by the rows and 95 by the events give 95, not
    // 185. The other types have no row-based count to compare with and are simply assigned. An
    // unlisted event type changes nothing.
    if (type == QLatin1String("dropped"))
        m.dropped = n;
    else if (type == QLatin1String("deferred"))
        m.deferred = n;
    else if (type == QLatin1String("open"))
        m.opens = n;
    else if (type == QLatin1String("click"))
        m.clicks = n;
    else if (type == QLatin1String("spamreport"))
        m.spam_reports = n;
    else if (type == QLatin1String("unsubscribe"))
        m.unsubscribes = n;
    else if (type == QLatin1String("bounce"))
        m.bounces = std::max(m.bounces, n);
    else if (type == QLatin1String("delivered"))
        m.delivered = std::max(m.delivered, n);
    else if (type == QLatin1String("processed"))
        m.processed = std::max(m.processed, n);
}

// Anything that is not "open" is stored as a click, so callers must let only these two types
// through.
void applyUniqueCount(CampaignMetrics& m, const QString& type, qint64 n) {
    if (type == QLatin1String("open"))
        m.unique_opens = n;
    else
        m.unique_clicks = n;
}

} // namespace

// The session is held by reference and must outlive the aggregator.
EventAggregator::EventAggregator(Session& session)
    : m_session(session), m_log(get_logger("vonnel_app.analytics.event_aggregator")) {}

// An entry is created for each requested id up front, so a campaign without rows or events comes
// back with zeros instead of being absent. The ids should be distinct: a repeat within one slice
// changes nothing, but in two slices its rows would be added twice.
std::map<qint64, CampaignMetrics> EventAggregator::get_campaigns_metrics(const std::vector<qint64>& campaign_ids,
                                                                         const OptDateTime& start_date,
                                                                         const OptDateTime& end_date,
                                                                         bool exclude_simulated) const {
    std::map<qint64, CampaignMetrics> out;
    for (qint64 id : campaign_ids)
        out[id].campaign_id = id;
    // SQLite binds at most 32766 values per statement; campaigns are asked for in slices well below that.
    constexpr size_t SLICE = 500;
    // 1200 ids are handled as 500, 500 and 200; an empty list runs no query and returns an empty
    // map.
    for (size_t from = 0; from < campaign_ids.size(); from += SLICE) {
        const std::vector<qint64> ids(campaign_ids.begin() + qsizetype(from),
                                      campaign_ids.begin() + qsizetype(std::min(campaign_ids.size(), from + SLICE)));
        {
            SqlParams params;
            // The pieces are built in statement order: their values are pushed in that order.
            std::string sql = "SELECT campaign_id, status, count(*) FROM delivery_logs WHERE ";
            sql += campaignSql(ids, params);
            sql += rangeSql("timestamp", start_date, end_date, params);
            sql += " GROUP BY campaign_id, status";
            auto q = m_session.queryParams(sql.c_str(), params);
            // Several status groups add up into one campaign: 5 sent, 3 opened and 2 bounced rows
            // give 10 processed, 2 bounces and 3 delivered, or 0 delivered when simulated events
            // are excluded. Any other status adds nothing.
            while (q.next()) {
                CampaignMetrics& m = out[q.toInt(0)];
                const QString status = q.toText(1);
                const qint64 n = q.toInt(2);
                // What went out is the rows' to tell. Where they got to, simulated events move too: without the
                // simulated ones, delivered comes from the stored real events alone, so that the open and click
                // rates' two figures come from the same events. A bounce rate's two figures are both the rows'.
                if (status == QLatin1String("sent")) {
                    m.processed += n;
                } else if (status == QLatin1String("delivered") || status == QLatin1String("opened") ||
                           status == QLatin1String("clicked") || status == QLatin1String("unsubscribed")) {
                    m.processed += n;
                    if (!exclude_simulated)
                        m.delivered += n;
                } else if (status == QLatin1String("bounced")) {
                    m.processed += n;
                    m.bounces += n;
                }
            }
        }
        {
            SqlParams params;
            std::string sql = "SELECT campaign_id, event_type, count(*) FROM email_events WHERE ";
            sql += campaignSql(ids, params);
            // "+" keeps the planner on the covering (campaign, type, time, …) index: the (campaign, time) index
            // looks tempting for a range but reads every row it finds.
            sql += rangeSql("+event_timestamp", start_date, end_date, params);
            sql += exclude_simulated ? NOT_SIMULATED : "";
            sql += " GROUP BY campaign_id, event_type";
            auto q = m_session.queryParams(sql.c_str(), params);
            // This has to follow the row query. The rows are added with +=, so running them second
            // would pile them on top of the event counts instead of letting the larger figure win.
            while (q.next())
                applyEventCount(out[q.toInt(0)], q.toText(1), q.toInt(2));
        }
        {
            SqlParams params;
            // An address that opened five times adds 5 to the opens above but 1 here. Events with
            // a null email are not counted, because count(DISTINCT) skips nulls.
            std::string sql = "SELECT campaign_id, event_type, count(DISTINCT email) FROM email_events WHERE ";
            sql += campaignSql(ids, params);
            sql += " AND event_type IN ('open', 'click')";
            sql += rangeSql("event_timestamp", start_date, end_date, params);
            sql += exclude_simulated ? NOT_SIMULATED : "";
            sql += " GROUP BY campaign_id, event_type";
            auto q = m_session.queryParams(sql.c_str(), params);
            while (q.next())
                applyUniqueCount(out[q.toInt(0)], q.toText(1), q.toInt(2));
        }
    }
    m_log->debug("Metrics of {} campaigns computed", campaign_ids.size());
    return out;
}

// Goes through the batch method with a single id, so both forms give the same figures. The lookup
// finds an entry even for a campaign without data, because the batch method creates one for each
// id.
CampaignMetrics EventAggregator::get_campaign_metrics(qint64 campaign_id, const OptDateTime& start_date,
                                                      const OptDateTime& end_date, bool exclude_simulated) const {
    const CampaignMetrics m =
        get_campaigns_metrics({campaign_id}, start_date, end_date, exclude_simulated)[campaign_id];
    m_log->info("Campaign {} metrics: {} processed, {} delivered, {} unique opens, {} unique clicks", campaign_id,
                m.processed, m.delivered, m.unique_opens, m.unique_clicks);
    return m;
}

// Works like get_campaigns_metrics, but the row figures come from each campaign's DeliveryAccount
// and there is no time range. Each requested id gets an entry; one without an account falls back
// to a default-constructed one.
std::map<qint64, RunMetrics> EventAggregator::get_run_metrics(const std::vector<qint64>& campaign_ids,
                                                              bool exclude_simulated) const {
    std::map<qint64, RunMetrics> out;
    constexpr size_t SLICE = 500;
    for (size_t from = 0; from < campaign_ids.size(); from += SLICE) {
        const std::vector<qint64> ids(campaign_ids.begin() + qsizetype(from),
                                      campaign_ids.begin() + qsizetype(std::min(campaign_ids.size(), from + SLICE)));
        const QHash<qint64, DeliveryAccount> accounts = DeliveryAccount::of_campaigns(m_session, ids);
        for (qint64 id : ids) {
            RunMetrics& r = out[id];
            r.account = accounts.value(id);
            r.metrics.campaign_id = id;
            // What went out, bounces included; the rows left out and those still queued are not the run's sends.
            r.metrics.processed = r.account.sent + r.account.bounced;
            r.metrics.bounces = r.account.bounced;
            // Without the simulated events, delivered comes from the real events alone (they moved the rows).
            r.metrics.delivered = exclude_simulated ? 0 : r.account.delivered;
        }
        // A recurring campaign's events are those since its current occurrence began.
        const std::string tables = std::string(" FROM email_events LEFT JOIN (") + DeliveryAccount::occurrences_sql() +
                                   ") o ON o.cid = campaign_id WHERE ";
        // The left join keeps the events of campaigns that have no occurrence; their o.start is
        // NULL and all their events count. An inner join would lose them. Only the campaign ids
        // are bound in the queries below, so the joined subquery must not carry placeholders of
        // its own.
        const std::string since = " AND (o.start IS NULL OR event_timestamp >= o.start)";
        {
            SqlParams params;
            std::string sql = "SELECT campaign_id, event_type, count(*)" + tables + campaignSql(ids, params) + since;
            sql += exclude_simulated ? NOT_SIMULATED : "";
            sql += " GROUP BY campaign_id, event_type";
            auto q = m_session.queryParams(sql.c_str(), params);
            while (q.next())
                applyEventCount(out[q.toInt(0)].metrics, q.toText(1), q.toInt(2));
        }
        {
            SqlParams params;
            std::string sql = "SELECT campaign_id, event_type, count(DISTINCT email)" + tables +
                              campaignSql(ids, params) + " AND event_type IN ('open', 'click')" + since;
            sql += exclude_simulated ? NOT_SIMULATED : "";
            sql += " GROUP BY campaign_id, event_type";
            auto q = m_session.queryParams(sql.c_str(), params);
            while (q.next())
                applyUniqueCount(out[q.toInt(0)].metrics, q.toText(1), q.toInt(2));
        }
    }
    m_log->debug("Run metrics of {} campaigns computed", campaign_ids.size());
    return out;
}

// The vector is spelled out to pick the batch overload; a bare {campaign_id} would also fit the
// qint64 parameter of this very method.
RunMetrics EventAggregator::get_run_metrics(qint64 campaign_id, bool exclude_simulated) const {
    RunMetrics r = get_run_metrics(std::vector<qint64>{campaign_id}, exclude_simulated)[campaign_id];
    m_log->info("Campaign {} run metrics: {} processed, {} delivered, {} unique opens, {} unique clicks", campaign_id,
                r.metrics.processed, r.metrics.delivered, r.metrics.unique_opens, r.metrics.unique_clicks);
    return r;
}

// Collects campaigns without recorded occurrences first and the occurrences of recurring ones
// after them. The range chooses the runs, not their events: an open that arrives after the end
// still counts for a run that lies inside. The result is not sorted by time, since the recurring
// campaigns come in hash order.
std::vector<RunMetrics> EventAggregator::get_runs_in(const DateTime& start, const DateTime& end,
                                                     bool exclude_simulated) const {
    std::vector<RunMetrics> runs;
    // Where each occurrence of each recurring campaign began, in order.
    QHash<qint64, std::vector<DateTime>> starts;
    {
        // Sorting by campaign and then time leaves each list of starts ascending, which the binary
        // search further down relies on. DISTINCT keeps two schedule entries with the same start
        // from becoming two occurrences.
        auto q = m_session.query("SELECT DISTINCT campaign_id, last_executed_at FROM scheduled_campaigns WHERE "
                                 "recurrence_type <> 'once' AND last_executed_at IS NOT NULL ORDER BY 1, 2");
        while (q.next())
            if (const OptDateTime at = q.toDateTime(1))
                starts[q.toInt(0)].push_back(*at);
    }

    // A campaign that does not recur: its one run, as the Campaigns list tells it.
    {
        // The two lists run in parallel: statuses[i] belongs to candidates[i], so they must grow
        // together. Campaigns found in starts are passed over here because their occurrences are
        // handled below, and they would otherwise be counted twice.
        std::vector<qint64> candidates;
        std::vector<QString> statuses;
        auto q = m_session.query("SELECT id, status FROM campaigns WHERE status IN ('sent', 'failed') AND sent_at >= ? "
                                 "AND sent_at <= ?",
                                 start, end);
        while (q.next())
            if (!starts.contains(q.toInt(0))) {
                candidates.push_back(q.toInt(0));
                statuses.push_back(q.toText(1));
            }
        // The status and send time only make a campaign a candidate. Its account then decides
        // through went_out, given the stored status, whether it is listed as a run.
        const QHash<qint64, DeliveryAccount> accounts = DeliveryAccount::of_campaigns(m_session, candidates);
        std::vector<qint64> ids;
        for (size_t i = 0; i < candidates.size(); ++i)
            if (accounts.value(candidates[i]).went_out(statuses[i]))
                ids.push_back(candidates[i]);
        // The returned map lives until the loop ends, so its entries can be moved out instead of
        // copied.
        for (auto& [id, run] : get_run_metrics(ids, exclude_simulated))
            runs.push_back(std::move(run));
    }

    // A recurring campaign: its rows, by the run that stamped them, fall to the occurrence that run belongs to;
    // those before the first occurrence are a run of their own, of its earliest send.
    for (auto it = starts.constBegin(); it != starts.constEnd(); ++it) {
        const qint64 cid = it.key();
        const std::vector<DateTime>& begun = it.value();
        std::map<int, DeliveryAccount> byOccurrence; // -1: before the first occurrence
        std::map<int, DateTime> earliest;
        auto q = m_session.query("SELECT run_started_at, status, n FROM delivery_run_counts WHERE campaign_id = ?", cid);
        // Rows without a run stamp can't be assigned to an occurrence and are skipped.
        while (q.next()) {
            const OptDateTime key = q.toDateTime(0);
            if (!key)
                continue;
            // Finds the last occurrence that began at or before the stamp. With starts at 10:00
            // and 12:00, a stamp of 11:00 gives 0, 12:00 gives 1 because an equal start belongs to
            // its own occurrence, and 09:00 gives -1.
            const int i = int(std::upper_bound(begun.begin(), begun.end(), *key) - begun.begin()) - 1;
            DeliveryAccount& a = byOccurrence[i];
            // The sum is compared before and after the rows are added, so that only a run which
            // sent or bounced something can set the earliest time. A run whose rows were all left
            // out doesn't move it.
            const qint64 sentBefore = a.sent + a.bounced;
            a.add_rows(q.toText(1), q.toInt(2));
            if (a.sent + a.bounced > sentBefore && (!earliest.count(i) || *key < earliest[i]))
                earliest[i] = *key;
        }
        for (const auto& [i, account] : byOccurrence) {
            if (account.sent + account.bounced == 0)
                continue; // nothing of it went out
            // An occurrence is placed by its start and taken whole: one that began at 23:50
            // belongs to that day even if its mail left after midnight. Index -1 has no start of
            // its own and uses the earliest stamp found above.
            const DateTime at = i >= 0 ? begun[size_t(i)] : earliest[i];
            if (at < start || at > end)
                continue;
            RunMetrics r;
            r.account = account;
            r.metrics.campaign_id = cid;
            r.metrics.processed = account.sent + account.bounced;
            r.metrics.bounces = account.bounced;
            r.metrics.delivered = exclude_simulated ? 0 : account.delivered;
            // The occurrence's events: from its start to the next one's.
            SqlParams params{toSql(cid)};
            std::string range;
            // The windows are half-open, so an event at the exact moment the next occurrence
            // begins counts for that one alone. With two starts, index -1 covers everything before
            // the first, index 0 runs from the first up to the second, and index 1 has no upper
            // end. The values are pushed in the order of their placeholders, after the campaign
            // id.
            if (i >= 0) {
                range += " AND event_timestamp >= ?";
                params.push_back(toSql(begun[size_t(i)]));
            }
            if (size_t(i + 1) < begun.size()) {
                range += " AND event_timestamp < ?";
                params.push_back(toSql(begun[size_t(i + 1)]));
            }
            // A single campaign is asked for here, so one query grouped by type can return the
            // total and the distinct addresses together.
            const std::string sql = "SELECT event_type, count(*), count(DISTINCT email) FROM email_events WHERE "
                                    "campaign_id = ?" +
                                    range + (exclude_simulated ? NOT_SIMULATED : "") + " GROUP BY event_type";
            auto e = m_session.queryParams(sql.c_str(), params);
            while (e.next()) {
                const QString type = e.toText(0);
                applyEventCount(r.metrics, type, e.toInt(1));
                // The query returns all event types, and without this test a "bounce" group would
                // overwrite unique_clicks.
                if (type == QLatin1String("open") || type == QLatin1String("click"))
                    applyUniqueCount(r.metrics, type, e.toInt(2));
            }
            runs.push_back(std::move(r));
        }
    }
    return runs;
}

// Shared by the single-count methods. It applies no filter on simulated events, so they are
// included. The extra condition must begin with AND and hold exactly one placeholder, because its
// one value is pushed last, after those of the range.
qint64 EventAggregator::countEvents(qint64 campaign_id, EmailEventType type, bool distinctAddresses,
                                    const OptDateTime& start, const OptDateTime& end, const char* extra,
                                    const std::optional<QString>& extraValue) const {
    SqlParams params{toSql(campaign_id), toSql(toString(type))};
    std::string sql = std::string("SELECT ") + (distinctAddresses ? "count(DISTINCT email)" : "count(*)") +
                      " FROM email_events WHERE campaign_id = ? AND event_type = ?" +
                      rangeSql("event_timestamp", start, end, params);
    if (extra) {
        sql += extra;
        params.push_back(toSql(extraValue));
    }
    auto q = m_session.queryParams(sql.c_str(), params);
    // A count without GROUP BY returns one row even when nothing matches, so an empty result comes
    // back as 0 through the normal path.
    return q.next() ? q.toOptInt(0).value_or(0) : 0;
}

// Takes the larger of two counts, so 80 rows and 75 events give 80. Each side is limited by its
// own time column: the rows by timestamp, the events by event_timestamp.
qint64 EventAggregator::get_delivery_count(qint64 campaign_id, const OptDateTime& start_date,
                                           const OptDateTime& end_date) const {
    SqlParams params{toSql(campaign_id)};
    const std::string sql =
        "SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status IN ('delivered', 'opened', 'clicked')" +
        rangeSql("timestamp", start_date, end_date, params);
    auto q = m_session.queryParams(sql.c_str(), params);
    const qint64 rows = q.next() ? q.toInt(0) : 0;
    return std::max(rows, countEvents(campaign_id, EmailEventType::DELIVERED, false, start_date, end_date));
}

// With two addresses that opened three times each, unique gives 2 and otherwise the result is 6.
qint64 EventAggregator::get_open_count(qint64 campaign_id, bool unique, const OptDateTime& start_date,
                                       const OptDateTime& end_date) const {
    return countEvents(campaign_id, EmailEventType::OPEN, unique, start_date, end_date);
}

qint64 EventAggregator::get_click_count(qint64 campaign_id, bool unique, const OptDateTime& start_date,
                                        const OptDateTime& end_date) const {
    return countEvents(campaign_id, EmailEventType::CLICK, unique, start_date, end_date);
}

// Without a type, bounce events are counted whatever their bounce_type, null included; with one,
// events whose type is null drop out. Bounced delivery rows are not consulted, so the result can
// be lower than the bounces in get_campaign_metrics.
qint64 EventAggregator::get_bounce_count(qint64 campaign_id, std::optional<BounceType> bounce_type,
                                         const OptDateTime& start_date, const OptDateTime& end_date) const {
    if (bounce_type)
        return countEvents(campaign_id, EmailEventType::BOUNCE, false, start_date, end_date, " AND bounce_type = ?",
                           toString(*bounce_type));
    return countEvents(campaign_id, EmailEventType::BOUNCE, false, start_date, end_date);
}

qint64 EventAggregator::get_spam_report_count(qint64 campaign_id, const OptDateTime& start_date,
                                              const OptDateTime& end_date) const {
    return countEvents(campaign_id, EmailEventType::SPAM_REPORT, false, start_date, end_date);
}

// Counts events alone; a delivery row marked unsubscribed adds nothing without a matching event.
qint64 EventAggregator::get_unsubscribe_count(qint64 campaign_id, const OptDateTime& start_date,
                                              const OptDateTime& end_date) const {
    return countEvents(campaign_id, EmailEventType::UNSUBSCRIBE, false, start_date, end_date);
}

// Counts each click, so repeated clicks by one person raise a URL's place. URLs are grouped by
// their exact text, and the order between equal counts is not defined. A limit of 0 returns
// nothing, and SQLite treats a negative one as no limit.
std::vector<QPair<QString, qint64>> EventAggregator::get_click_urls(qint64 campaign_id, int limit,
                                                                    const OptDateTime& start_date,
                                                                    const OptDateTime& end_date) const {
    SqlParams params{toSql(campaign_id)};
    std::string sql = "SELECT url, count(*) AS n FROM email_events WHERE campaign_id = ? AND event_type = 'click' "
                      "AND url IS NOT NULL" +
                      rangeSql("event_timestamp", start_date, end_date, params) +
                      " GROUP BY url ORDER BY n DESC LIMIT ?";
    // LIMIT is the last placeholder, so its value must be pushed after those of the range.
    params.push_back(toSql(limit));
    std::vector<QPair<QString, qint64>> out;
    auto q = m_session.queryParams(sql.c_str(), params);
    while (q.next())
        out.emplace_back(q.toText(0), q.toInt(1));
    return out;
}

// Uses events alone, so the totals can differ from metrics that also weigh the delivery rows. The
// day is the first ten characters of the stored time. The range is compared with the full time, so
// the first and last day may be partial, and a day without events has no entry.
DateRangeMetrics EventAggregator::get_daily_metrics(qint64 campaign_id, const DateTime& start_date,
                                                    const DateTime& end_date) const {
    m_log->debug("Daily metrics for campaign {} from {} to {}", campaign_id, start_date.toIsoString(),
                 end_date.toIsoString());
    DateRangeMetrics metrics;
    metrics.start_date = start_date;
    metrics.end_date = end_date;
    auto q = m_session.query("SELECT substr(event_timestamp, 1, 10) AS day, event_type, count(*) FROM email_events "
                             "WHERE campaign_id = ? AND event_timestamp >= ? AND event_timestamp <= ? "
                             "GROUP BY day, event_type ORDER BY day",
                             campaign_id, start_date, end_date);
    while (q.next()) {
        const QString type = q.toText(1);
        const qint64 n = q.toInt(2);
        // add_daily_event assigns instead of adding, which works because the grouping returns each
        // pair of day and type once. Types without a total of their own still appear in the daily
        // map.
        metrics.add_daily_event(q.toText(0), type, n);
        if (type == QLatin1String("processed"))
            metrics.total_processed += n;
        else if (type == QLatin1String("delivered"))
            metrics.total_delivered += n;
        else if (type == QLatin1String("open"))
            metrics.total_opens += n;
        else if (type == QLatin1String("click"))
            metrics.total_clicks += n;
        else if (type == QLatin1String("bounce"))
            metrics.total_bounces += n;
    }
    m_log->info("Daily metrics for campaign {}: {} days of data", campaign_id, metrics.daily_metrics.size());
    return metrics;
}

// Covers the subscriber's whole history, simulated events included, narrowed to one campaign when
// an id is given. A missing key means that no such event is stored, so callers should read it as
// 0.
QMap<QString, qint64> EventAggregator::get_subscriber_engagement(qint64 subscriber_id,
                                                                 std::optional<qint64> campaign_id) const {
    SqlParams params{toSql(subscriber_id)};
    std::string sql = "SELECT event_type, count(*) FROM email_events WHERE subscriber_id = ?";
    if (campaign_id) {
        sql += " AND campaign_id = ?";
        params.push_back(toSql(*campaign_id));
    }
    sql += " GROUP BY event_type";
    QMap<QString, qint64> out;
    auto q = m_session.queryParams(sql.c_str(), params);
    while (q.next())
        out.insert(q.toText(0), q.toInt(1));
    return out;
}

} // namespace vonnel
