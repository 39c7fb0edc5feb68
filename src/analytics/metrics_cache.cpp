/*
 * Keeps computed campaign metrics and the dashboard summary as JSON rows in the metrics_cache
 * table, and recomputes them when a row is absent, expired or bypassed. A getter looks up its key;
 * on a miss it calculates the value, stores it with an expiry time and returns the fresh value.
 * Row changes go through write, which chooses between a savepoint and a commit of its own.
 * CacheInvalidationHandler sits on top and turns email events and finished sends into deletions
 * and recalculations. Cache and aggregator share one Session.
 */
#include "analytics/metrics_cache.h"

#include "models/database.h"
#include "utils/json_writer.h"

#include <array>
#include <stdexcept>

namespace vonnel {

namespace {

// Reads, writes and deletions must build the key here, or they would miss each other's rows: id 42
// gives "campaign_42".
QString campaignKey(qint64 id) {
    return QStringLiteral("campaign_%1").arg(id);
}

const QString SUMMARY_KEY = QStringLiteral("dashboard_summary");

// Field order of the stored form.
using Field = qint64 CampaignMetrics::*;
// Drives both serializing and deserializing, so the two stay in step. A new metric needs an entry
// here and a larger array size; too large a size would leave a null name at the end. Rows stored
// before the addition lack the new field and make the read throw until they expire or are removed.
const std::array<std::pair<const char*, Field>, 12> METRIC_FIELDS = {{
    {"campaign_id", &CampaignMetrics::campaign_id},
    {"processed", &CampaignMetrics::processed},
    {"delivered", &CampaignMetrics::delivered},
    {"dropped", &CampaignMetrics::dropped},
    {"deferred", &CampaignMetrics::deferred},
    {"bounces", &CampaignMetrics::bounces},
    {"opens", &CampaignMetrics::opens},
    {"unique_opens", &CampaignMetrics::unique_opens},
    {"clicks", &CampaignMetrics::clicks},
    {"unique_clicks", &CampaignMetrics::unique_clicks},
    {"spam_reports", &CampaignMetrics::spam_reports},
    {"unsubscribes", &CampaignMetrics::unsubscribes},
}};

// Malformed text and valid JSON of another kind, such as "[1]", both end in the same exception.
OrderedJson parseObject(const QString& text) {
    auto json = OrderedJson::parse(text.toUtf8());
    if (!json || !json->isObject())
        throw std::runtime_error("Cached entry is not a JSON object");
    return *json;
}

} // namespace

// These texts are stored in the cache_type column and serve as keys in get_cache_stats, so
// changing one cuts off the rows already written under it.
QString toString(CacheType type) {
    switch (type) {
    case CacheType::CAMPAIGN_METRICS:
        return QStringLiteral("campaign_metrics");
    case CacheType::DASHBOARD_SUMMARY:
        return QStringLiteral("dashboard_summary");
    case CacheType::DATE_RANGE_METRICS:
        return QStringLiteral("date_range_metrics");
    }
    // Reached only by a value cast from outside the enumerators.
    return {};
}

MetricsCache::MetricsCache(Session& session, std::optional<CacheConfig> config)
    : m_session(session), m_config(config.value_or(CacheConfig{})), m_aggregator(session),
      m_log(get_logger("vonnel_app.analytics.metrics_cache")) {
    m_log->debug("MetricsCache initialized with TTL {} seconds", m_config.default_ttl_seconds);
}

// The indexes are not unique, so the table itself does not forbid two rows with the same type and
// key; lookups therefore order by id and take the first. As an INTEGER primary key, id is filled
// in by SQLite when an insert leaves it out.
void MetricsCache::ensureTable() {
    // Not among the start-up tables; a no-op once it exists. Inside a caller's transaction it is created there.
    m_session.execScript("CREATE TABLE IF NOT EXISTS metrics_cache (\n"
                         "\tcache_type VARCHAR(50) NOT NULL, \n"
                         "\tcache_key VARCHAR(100) NOT NULL, \n"
                         "\tcache_data TEXT NOT NULL, \n"
                         "\texpires_at DATETIME NOT NULL, \n"
                         "\tid INTEGER NOT NULL, \n"
                         "\tcreated_at DATETIME NOT NULL, \n"
                         "\tupdated_at DATETIME NOT NULL, \n"
                         "\tPRIMARY KEY (id)\n"
                         ");\n"
                         "CREATE INDEX IF NOT EXISTS ix_metrics_cache_cache_type ON metrics_cache (cache_type);\n"
                         "CREATE INDEX IF NOT EXISTS ix_metrics_cache_cache_key ON metrics_cache (cache_key);\n"
                         "CREATE INDEX IF NOT EXISTS ix_metrics_cache_expires_at ON metrics_cache (expires_at);");
}

// Being defined in this source file, the template can be instantiated only here. The fn passed in
// must not commit, since that would end the caller's transaction early.
template <typename F> void MetricsCache::write(F&& fn) {
    if (m_session.inTransaction()) {
        // The caller's pending work stays pending: the write joins it and lands with the caller's commit.
        Session::Savepoint sp(m_session);
        ensureTable();
        fn();
        // Reached only when the table exists and fn has returned; an exception skips the release
        // and goes on to the caller.
        sp.release();
        return;
    }
    try {
        ensureTable();
        fn();
        m_session.commit();
    } catch (...) {
        // A failure in table creation, in fn or in the commit undoes the lot, so the session is
        // not left with a half-done transaction of the cache's making.
        m_session.rollback();
        throw;
    }
}

// An expired row counts as absent but is not deleted here; it stays until it is overwritten,
// invalidated or cleaned up.
std::optional<QString> MetricsCache::_get_from_cache(CacheType type, const QString& key) {
    ensureTable();
    auto q = m_session.query("SELECT cache_data FROM metrics_cache WHERE cache_type = ? AND cache_key = ? "
                             "AND expires_at > ? ORDER BY id LIMIT 1",
                             toString(type), key, DateTime::now());
    if (!q.next())
        return std::nullopt;
    return q.toText(0);
}

void MetricsCache::_set_cache(CacheType type, const QString& key, const QString& data, std::optional<int> ttl) {
    // Zero means "use the default", not "do not cache": with the default of 300, a ttl of 0 or
    // none gives 300 seconds, while 60 stays 60. A negative ttl is kept and yields an entry that
    // has already expired.
    const int lifetime = ttl && *ttl != 0 ? *ttl : m_config.default_ttl_seconds;
    write([&] {
        // Taken once so that the stamps of one write agree: stored at 12:00:00 with a lifetime of
        // 60, the row expires at 12:01:00.
        const DateTime now = DateTime::now();
        const DateTime expires = now.addSecs(lifetime);
        // Looks for the row whether or not it has expired, so a refresh reuses it instead of
        // adding a second one for the same key.
        auto existing = m_session.scalarInt(
            "SELECT id FROM metrics_cache WHERE cache_type = ? AND cache_key = ? ORDER BY id LIMIT 1", toString(type),
            key);
        if (existing) {
            // created_at is reset as well, so it tells when the stored value was computed, not
            // when the row first appeared.
            m_session.exec("UPDATE metrics_cache SET cache_data = ?, created_at = ?, updated_at = ?, expires_at = ? "
                           "WHERE id = ?",
                           data, now, now, expires, *existing);
        } else {
            m_session.exec("INSERT INTO metrics_cache (cache_type, cache_key, cache_data, expires_at, created_at, "
                           "updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                           toString(type), key, data, expires, now, now);
        }
    });
}

// Has no LIMIT, so any duplicates of the type and key go too.
void MetricsCache::_delete_from_cache(CacheType type, const QString& key) {
    write([&] {
        m_session.exec("DELETE FROM metrics_cache WHERE cache_type = ? AND cache_key = ?", toString(type), key);
    });
}

QString MetricsCache::_serialize_campaign_metrics(const CampaignMetrics& metrics) {
    OrderedJson json = OrderedJson::object();
    for (const auto& [name, field] : METRIC_FIELDS)
        json.insert(QString::fromLatin1(name), metrics.*field);
    return JsonWriter::dumps(json);
}

CampaignMetrics MetricsCache::_deserialize_campaign_metrics(const QString& text) {
    const OrderedJson json = parseObject(text);
    CampaignMetrics m;
    for (const auto& [name, field] : METRIC_FIELDS) {
        const OrderedJson* v = json.find(QString::fromLatin1(name));
        // A missing or non-integer field rejects the whole entry rather than returning partly
        // filled metrics; unknown extra fields are ignored.
        if (!v || !v->isInteger())
            throw std::runtime_error(std::string("Cached campaign metrics lack the field ") + name);
        m.*field = v->toInteger();
    }
    return m;
}

OrderedJson MetricsCache::_calculate_dashboard_summary() {
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("total_subscribers"),
                m_session.scalarInt("SELECT count(*) FROM subscribers").value_or(0));
    json.insert(QStringLiteral("total_campaigns"), m_session.scalarInt("SELECT count(*) FROM campaigns").value_or(0));
    json.insert(QStringLiteral("active_campaigns"),
                m_session.scalarInt("SELECT count(*) FROM campaigns WHERE status IN ('draft', 'scheduled', 'sending')")
                    .value_or(0));
    // Stored with the counts, so a summary served from the cache still shows when it was
    // calculated.
    json.insert(QStringLiteral("calculated_at"), DateTime::now().toIsoString());
    return json;
}

// With force_refresh the lookup is skipped but the result is still stored, replacing the old
// entry. An unreadable cached entry throws out of this call and is not recalculated; a forced
// refresh overwrites it.
CampaignMetrics MetricsCache::get_campaign_metrics(qint64 campaign_id, bool force_refresh) {
    const QString key = campaignKey(campaign_id);
    if (!force_refresh) {
        if (auto cached = _get_from_cache(CacheType::CAMPAIGN_METRICS, key)) {
            m_log->debug("Cache hit for campaign {} metrics", campaign_id);
            return _deserialize_campaign_metrics(*cached);
        }
    }
    m_log->debug("Cache miss for campaign {} metrics, calculating", campaign_id);
    const CampaignMetrics metrics = m_aggregator.get_campaign_metrics(campaign_id);
    _set_cache(CacheType::CAMPAIGN_METRICS, key, _serialize_campaign_metrics(metrics),
               m_config.campaign_metrics_ttl_seconds);
    return metrics;
}

OrderedJson MetricsCache::get_dashboard_summary(bool force_refresh) {
    if (!force_refresh) {
        if (auto cached = _get_from_cache(CacheType::DASHBOARD_SUMMARY, SUMMARY_KEY)) {
            m_log->debug("Cache hit for dashboard summary");
            return parseObject(*cached);
        }
    }
    m_log->debug("Cache miss for dashboard summary, calculating");
    OrderedJson summary = _calculate_dashboard_summary();
    // The ttl from the config goes through the zero rule of _set_cache, so a setting of 0 here
    // means the default lifetime.
    _set_cache(CacheType::DASHBOARD_SUMMARY, SUMMARY_KEY, JsonWriter::dumps(summary),
               m_config.dashboard_summary_ttl_seconds);
    return summary;
}

void MetricsCache::invalidate_campaign(qint64 campaign_id) {
    _delete_from_cache(CacheType::CAMPAIGN_METRICS, campaignKey(campaign_id));
    m_log->info("Invalidated cache for campaign {}", campaign_id);
}

void MetricsCache::invalidate_dashboard() {
    _delete_from_cache(CacheType::DASHBOARD_SUMMARY, SUMMARY_KEY);
    m_log->info("Invalidated dashboard summary cache");
}

void MetricsCache::invalidate_all() {
    write([&] { m_session.exec("DELETE FROM metrics_cache"); });
    m_log->info("Invalidated all cached metrics");
}

CampaignMetrics MetricsCache::precalculate_campaign_metrics(qint64 campaign_id) {
    m_log->info("Pre-calculating metrics for campaign {}", campaign_id);
    return get_campaign_metrics(campaign_id, true);
}

int MetricsCache::cleanup_expired() {
    int removed = 0;
    // The lambda captures removed by reference to carry the row count out of write.
    write([&] { removed = m_session.exec("DELETE FROM metrics_cache WHERE expires_at < ?", DateTime::now()); });
    m_log->debug("Cleaned up {} expired cache entries", removed);
    return removed;
}

int MetricsCache::refresh_all() {
    cleanup_expired();
    return 0;
}

QMap<QString, qint64> MetricsCache::get_cache_stats() {
    ensureTable();
    QMap<QString, qint64> stats;
    const qint64 total = m_session.scalarInt("SELECT count(*) FROM metrics_cache").value_or(0);
    const qint64 expired =
        m_session.scalarInt("SELECT count(*) FROM metrics_cache WHERE expires_at < ?", DateTime::now()).value_or(0);
    stats.insert(QStringLiteral("total_entries"), total);
    stats.insert(QStringLiteral("expired_entries"), expired);
    // Derived rather than queried: 10 rows with 3 expired give 7 active.
    stats.insert(QStringLiteral("active_entries"), total - expired);
    // These counts include expired rows, so they add up towards total_entries, not active_entries.
    for (CacheType type : {CacheType::CAMPAIGN_METRICS, CacheType::DASHBOARD_SUMMARY, CacheType::DATE_RANGE_METRICS})
        stats.insert(
            toString(type),
            m_session.scalarInt("SELECT count(*) FROM metrics_cache WHERE cache_type = ?", toString(type)).value_or(0));
    return stats;
}

// Holds a reference to the cache, which must outlive the handler.
CacheInvalidationHandler::CacheInvalidationHandler(MetricsCache& cache)
    : m_cache(cache), m_log(get_logger("vonnel_app.analytics.metrics_cache")) {
    m_log->debug("CacheInvalidationHandler initialized");
}

// The campaign's entry is dropped for any event type, while the summary goes only on an exact,
// case-sensitive match with the three names below. An "open" event for campaign 7 thus removes
// "campaign_7" and keeps the summary.
void CacheInvalidationHandler::on_email_event(const QString& event_type, qint64 campaign_id) {
    m_cache.invalidate_campaign(campaign_id);
    if (event_type == QLatin1String("delivered") || event_type == QLatin1String("bounce") ||
        event_type == QLatin1String("unsubscribe"))
        m_cache.invalidate_dashboard();
    m_log->debug("Handled {} event for campaign {}", event_type, campaign_id);
}

// The metrics are recomputed at once, replacing a possibly unexpired entry, whereas the summary is
// just removed and calculated on its next request.
void CacheInvalidationHandler::on_campaign_sent(qint64 campaign_id) {
    m_cache.precalculate_campaign_metrics(campaign_id);
    m_cache.invalidate_dashboard();
    m_log->info("Pre-calculated metrics for completed campaign {}", campaign_id);
}

} // namespace vonnel
