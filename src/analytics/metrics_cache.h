#pragma once

#include "analytics/campaign_metrics.h"
#include "analytics/event_aggregator.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QMap>
#include <QString>
#include <optional>

namespace vonnel {

class Session;

enum class CacheType { CAMPAIGN_METRICS, DASHBOARD_SUMMARY, DATE_RANGE_METRICS };
QString toString(CacheType type);

struct CacheConfig {
    int default_ttl_seconds = 300;
    int campaign_metrics_ttl_seconds = 300;
    int dashboard_summary_ttl_seconds = 60;
    int max_entries = 1000;
    int cleanup_interval_seconds = 3600;
};

// Computed metrics kept in the metrics_cache table for a short while. The table is created on first use.
//
// Writes never commit the caller's pending work: with a transaction open they go into a savepoint of it (and
// become durable with the caller's commit); otherwise they are committed on their own.
class MetricsCache {
public:
    explicit MetricsCache(Session& session, std::optional<CacheConfig> config = std::nullopt);

    const CacheConfig& config() const { return m_config; }

    CampaignMetrics get_campaign_metrics(qint64 campaign_id, bool force_refresh = false);
    // "total_subscribers", "total_campaigns", "active_campaigns", "calculated_at", in that order.
    OrderedJson get_dashboard_summary(bool force_refresh = false);
    void invalidate_campaign(qint64 campaign_id);
    void invalidate_dashboard();
    void invalidate_all();
    CampaignMetrics precalculate_campaign_metrics(qint64 campaign_id);
    int refresh_all();
    int cleanup_expired();
    // "total_entries", "expired_entries", "active_entries" and one count per cache type.
    QMap<QString, qint64> get_cache_stats();

    // Exposed for tests and the invalidation handler.
    std::optional<QString> _get_from_cache(CacheType type, const QString& key);
    void _set_cache(CacheType type, const QString& key, const QString& data, std::optional<int> ttl = std::nullopt);
    void _delete_from_cache(CacheType type, const QString& key);
    OrderedJson _calculate_dashboard_summary();
    static QString _serialize_campaign_metrics(const CampaignMetrics& metrics);
    // Throws std::runtime_error for text that is not a JSON object or lacks a field.
    static CampaignMetrics _deserialize_campaign_metrics(const QString& text);

private:
    void ensureTable();
    // Runs fn inside a savepoint of an open transaction, or commits it alone.
    template <typename F> void write(F&& fn);

    Session& m_session;
    CacheConfig m_config;
    EventAggregator m_aggregator;
    Logger m_log;
};

// Maps arriving events and finished sends onto cache removals and recomputations.
class CacheInvalidationHandler {
public:
    explicit CacheInvalidationHandler(MetricsCache& cache);

    void on_email_event(const QString& event_type, qint64 campaign_id);
    void on_campaign_sent(qint64 campaign_id);

private:
    MetricsCache& m_cache;
    Logger m_log;
};

} // namespace vonnel
