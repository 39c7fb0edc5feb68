#pragma once

#include "utils/date_time.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace vonnel {

class Session;

enum class TimeInterval { HOURLY, DAILY, WEEKLY, MONTHLY };
QString toString(TimeInterval interval);
// Throws InvalidArgument "Unknown interval: {text}".
TimeInterval time_interval_from_string(const QString& text);

struct TimeSeriesPoint {
    DateTime timestamp;
    qint64 value = 0;
    QString event_type;

    QString date_str() const;     // "%Y-%m-%d"
    QString datetime_str() const; // "%Y-%m-%d %H:%M:%S"
};

struct TimeSeries {
    TimeInterval interval = TimeInterval::DAILY;
    DateTime start_date;
    DateTime end_date;
    QString event_type;
    std::optional<qint64> campaign_id;
    std::vector<TimeSeriesPoint> points;

    void add_point(const DateTime& timestamp, qint64 value);
    qint64 total() const;
    double average() const;
    qint64 max_value() const;
    qint64 min_value() const;
    OrderedJson to_dict() const;
};

// Event type to series, in the order the types were asked for; a type asked twice keeps one entry.
using SeriesByType = std::vector<std::pair<QString, TimeSeries>>;

// Counts of one campaign's events of one type per hour, day, week ("%W" weeks, Monday first) or month,
// grouped by SQLite; read-only over the caller's session.
class TimeSeriesAggregator {
public:
    explicit TimeSeriesAggregator(Session& session);

    TimeSeries get_hourly_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                 const DateTime& end_date) const;
    TimeSeries get_daily_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                const DateTime& end_date) const;
    TimeSeries get_weekly_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                 const DateTime& end_date) const;
    TimeSeries get_monthly_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                  const DateTime& end_date) const;

    // Throws InvalidArgument "Unknown interval: {interval}" for a value outside the four.
    TimeSeries get_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                          const DateTime& end_date, TimeInterval interval = TimeInterval::DAILY) const;
    TimeSeries get_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                          const DateTime& end_date, const QString& interval) const;
    SeriesByType get_multi_event_series(qint64 campaign_id, const QStringList& event_types, const DateTime& start_date,
                                        const DateTime& end_date, TimeInterval interval = TimeInterval::DAILY) const;
    // Keys "open" and "click", in that order.
    SeriesByType get_engagement_trend(qint64 campaign_id, const DateTime& start_date, const DateTime& end_date,
                                      TimeInterval interval = TimeInterval::DAILY) const;

    // One point per step from the start of the start_date hour/day/month up to end_date.
    static TimeSeries fill_gaps(const TimeSeries& series, qint64 fill_value = 0);

private:
    TimeSeries runQuery(TimeInterval interval, qint64 campaign_id, const QString& event_type,
                        const DateTime& start_date, const DateTime& end_date) const;

    Session& m_session;
    Logger m_log;
};

} // namespace vonnel
