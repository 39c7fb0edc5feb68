/*
 * Counts a campaign's email events per hour, day, week or month and returns them as time series.
 * The get_ methods end in runQuery, which lets SQLite group the events and turns each readable
 * bucket into a point stamped with a date. Buckets without events give no point; fill_gaps is a
 * separate step that lays the points on an even grid and puts a fill value in the holes. The
 * totals and averages of a TimeSeries are worked out from its points on request, so they differ
 * between a raw and a filled series.
 */
#include "analytics/time_series.h"

#include "models/database.h"
#include "utils/invalid_argument.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace vonnel {

namespace {

// What varies between intervals in the shared query and its log lines; the pointers refer to
// string literals, so copies need no ownership.
struct IntervalSql {
    const char* bucket; // grouped SQLite expression
    const char* label;  // "Hourly" ...
    const char* unit;   // "hours" ...
};

IntervalSql sqlOf(TimeInterval interval) {
    switch (interval) {
    case TimeInterval::HOURLY:
        return {"strftime('%Y-%m-%d %H:00:00', event_timestamp)", "Hourly", "hours"};
    case TimeInterval::DAILY:
        return {"date(event_timestamp)", "Daily", "days"};
    case TimeInterval::WEEKLY:
        // "%W" numbers weeks from Monday, and days before the year's first Monday fall in week 00.
        // The week of 2024-12-30 therefore splits into "2024-W53" and "2025-W00".
        return {"strftime('%Y-W%W', event_timestamp)", "Weekly", "weeks"};
    case TimeInterval::MONTHLY:
        return {"strftime('%Y-%m', event_timestamp)", "Monthly", "months"};
    }
    // Reached only by a value cast from outside the enumerators; throwing keeps a null bucket text
    // out of the query.
    throw InvalidArgument(QStringLiteral("Unknown interval: %1").arg(int(interval)));
}

// "YYYY-MM-DD[ HH[:...]]" as written by SQLite's date functions; nullopt for anything else.
std::optional<DateTime> readBucket(const QString& text, bool withHour) {
    if (text.size() < 10)
        return std::nullopt;
    // ok4 starts true because the hour is not parsed for day-based buckets and must not make them
    // fail.
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = true;
    const int y = text.mid(0, 4).toInt(&ok1);
    const int m = text.mid(5, 2).toInt(&ok2);
    const int d = text.mid(8, 2).toInt(&ok3);
    // A text of just ten characters has nothing at position 11, so the conversion fails and the
    // bucket is rejected when an hour is wanted.
    const int h = withHour ? text.mid(11, 2).toInt(&ok4) : 0;
    if (!ok1 || !ok2 || !ok3 || !ok4)
        return std::nullopt;
    return DateTime::fromParts(y, m, d, h);
}

// Drops minutes and seconds, so 10:45 becomes 10:00, the same form the hourly bucket has.
DateTime startOfHour(const DateTime& t) {
    return DateTime::fromParts(t.year(), t.month(), t.day(), t.hour());
}

// Lands on the first of the following month, whatever the day of t: 2024-12-15 gives 2025-01-01.
// Going by day 1 avoids dates such as 31 February.
DateTime addMonth(const DateTime& t) {
    return t.month() == 12 ? DateTime::fromParts(t.year() + 1, 1, 1) : DateTime::fromParts(t.year(), t.month() + 1, 1);
}

} // namespace

QString toString(TimeInterval interval) {
    switch (interval) {
    case TimeInterval::HOURLY:
        return QStringLiteral("hourly");
    case TimeInterval::DAILY:
        return QStringLiteral("daily");
    case TimeInterval::WEEKLY:
        return QStringLiteral("weekly");
    case TimeInterval::MONTHLY:
        return QStringLiteral("monthly");
    }
    return QString::number(int(interval));
}

// Inverts toString by comparing with its results, so the accepted words cannot drift from the
// printed ones. The match is exact and case-sensitive: "daily" works and "Daily" throws.
TimeInterval time_interval_from_string(const QString& text) {
    for (TimeInterval i : {TimeInterval::HOURLY, TimeInterval::DAILY, TimeInterval::WEEKLY, TimeInterval::MONTHLY})
        if (toString(i) == text)
            return i;
    throw InvalidArgument(QStringLiteral("Unknown interval: %1").arg(text));
}

QString TimeSeriesPoint::date_str() const {
    return timestamp.toDbString().left(10);
}

QString TimeSeriesPoint::datetime_str() const {
    return timestamp.toDbString().left(19);
}

// Appends without sorting or merging; the order of the points is the order of the calls.
void TimeSeries::add_point(const DateTime& timestamp, qint64 value) {
    points.push_back(TimeSeriesPoint{timestamp, value, event_type});
}

qint64 TimeSeries::total() const {
    qint64 sum = 0;
    for (const auto& p : points)
        sum += p.value;
    return sum;
}

// Averages over the points present, not over the length of the range. Values 4 and 6 give 5.0;
// after fill_gaps adds two zeros the result is 2.5. An empty series gives 0.0 instead of dividing
// by zero.
double TimeSeries::average() const {
    return points.empty() ? 0.0 : double(total()) / double(points.size());
}

// Starts from the first point rather than from 0, so a series of negative values would give its
// true maximum. An empty series gives 0, the same as a series of zeros.
qint64 TimeSeries::max_value() const {
    qint64 best = 0;
    for (size_t i = 0; i < points.size(); ++i)
        best = i == 0 ? points[i].value : std::max(best, points[i].value);
    return best;
}

// Taking the first point as the start matters here: starting from 0 would hide a minimum of, say,
// 3.
qint64 TimeSeries::min_value() const {
    qint64 best = 0;
    for (size_t i = 0; i < points.size(); ++i)
        best = i == 0 ? points[i].value : std::min(best, points[i].value);
    return best;
}

OrderedJson TimeSeries::to_dict() const {
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("interval"), toString(interval));
    json.insert(QStringLiteral("start_date"), start_date.toIsoString());
    json.insert(QStringLiteral("end_date"), end_date.toIsoString());
    // An empty event type and an absent campaign id are written as a default OrderedJson value, so
    // both keys are present in every result.
    json.insert(QStringLiteral("event_type"), event_type.isEmpty() ? OrderedJson() : OrderedJson(event_type));
    json.insert(QStringLiteral("campaign_id"), campaign_id ? OrderedJson(*campaign_id) : OrderedJson());
    json.insert(QStringLiteral("total"), total());
    json.insert(QStringLiteral("average"), average());
    OrderedJson list = OrderedJson::array();
    for (const auto& p : points) {
        OrderedJson point = OrderedJson::object();
        // Points carry whole seconds in the database's text form, while start_date and end_date
        // above use the ISO form.
        point.insert(QStringLiteral("timestamp"), p.datetime_str());
        point.insert(QStringLiteral("value"), p.value);
        list.append(std::move(point));
    }
    json.insert(QStringLiteral("points"), std::move(list));
    return json;
}

TimeSeriesAggregator::TimeSeriesAggregator(Session& session)
    : m_session(session), m_log(get_logger("vonnel_app.analytics.time_series")) {
    m_log->debug("TimeSeriesAggregator initialized");
}

// Both ends of the range are inclusive. Events are filtered before grouping, so the first and last
// buckets may be partly covered: with a start of 10:30, the 10:00 bucket counts from 10:30 on, yet
// its point is stamped 10:00, before start_date.
TimeSeries TimeSeriesAggregator::runQuery(TimeInterval interval, qint64 campaign_id, const QString& event_type,
                                          const DateTime& start_date, const DateTime& end_date) const {
    const IntervalSql sql = sqlOf(interval);
    TimeSeries series;
    series.interval = interval;
    series.start_date = start_date;
    series.end_date = end_date;
    series.event_type = event_type;
    series.campaign_id = campaign_id;

    m_log->debug("{} series query for campaign {}, event {}, from {} to {}", sql.label, campaign_id, event_type,
                 start_date.toIsoString(), end_date.toIsoString());
    // The bucket expression is one of four fixed texts; every outside value is bound.
    const std::string text = std::string("SELECT ") + sql.bucket +
                             " AS bucket, count(id), min(date(event_timestamp)) "
                             "FROM email_events WHERE campaign_id = ? AND event_type = ? AND event_timestamp >= ? "
                             "AND event_timestamp <= ? GROUP BY bucket ORDER BY bucket";
    auto q = m_session.query(text.c_str(), campaign_id, event_type, start_date, end_date);
    while (q.next()) {
        if (q.isNull(0))
            continue; // a stored time SQLite cannot read falls in no bucket
        const QString bucket = q.toText(0);
        std::optional<DateTime> stamp;
        switch (interval) {
        case TimeInterval::HOURLY:
            stamp = readBucket(bucket, true);
            break;
        case TimeInterval::DAILY:
            stamp = readBucket(bucket, false);
            break;
        case TimeInterval::WEEKLY:
            // A label such as "2024-W09" holds no date to parse, so the point takes the earliest
            // event date in the group, the third column of the query.
            stamp = readBucket(q.toText(2), false);
            break;
        case TimeInterval::MONTHLY:
            // "2024-05" is completed to "2024-05-01" so that it passes the ten-character check and
            // stamps the point with the first of the month.
            stamp = readBucket(bucket + QStringLiteral("-01"), false);
            break;
        }
        // A bucket that cannot be parsed is left out, and its events are then missing from the
        // total as well.
        if (stamp)
            series.add_point(*stamp, q.toInt(1));
    }
    m_log->info("{} series for campaign {}: {} {}, total {}", sql.label, campaign_id, series.points.size(), sql.unit,
                series.total());
    return series;
}

TimeSeries TimeSeriesAggregator::get_hourly_series(qint64 campaign_id, const QString& event_type,
                                                   const DateTime& start_date, const DateTime& end_date) const {
    return runQuery(TimeInterval::HOURLY, campaign_id, event_type, start_date, end_date);
}

TimeSeries TimeSeriesAggregator::get_daily_series(qint64 campaign_id, const QString& event_type,
                                                  const DateTime& start_date, const DateTime& end_date) const {
    return runQuery(TimeInterval::DAILY, campaign_id, event_type, start_date, end_date);
}

TimeSeries TimeSeriesAggregator::get_weekly_series(qint64 campaign_id, const QString& event_type,
                                                   const DateTime& start_date, const DateTime& end_date) const {
    return runQuery(TimeInterval::WEEKLY, campaign_id, event_type, start_date, end_date);
}

TimeSeries TimeSeriesAggregator::get_monthly_series(qint64 campaign_id, const QString& event_type,
                                                    const DateTime& start_date, const DateTime& end_date) const {
    return runQuery(TimeInterval::MONTHLY, campaign_id, event_type, start_date, end_date);
}

// Picks the method by interval; the overload taking text converts it and ends here, so both give
// the same results.
TimeSeries TimeSeriesAggregator::get_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                            const DateTime& end_date, TimeInterval interval) const {
    switch (interval) {
    case TimeInterval::HOURLY:
        return get_hourly_series(campaign_id, event_type, start_date, end_date);
    case TimeInterval::DAILY:
        return get_daily_series(campaign_id, event_type, start_date, end_date);
    case TimeInterval::WEEKLY:
        return get_weekly_series(campaign_id, event_type, start_date, end_date);
    case TimeInterval::MONTHLY:
        return get_monthly_series(campaign_id, event_type, start_date, end_date);
    }
    throw InvalidArgument(QStringLiteral("Unknown interval: %1").arg(int(interval)));
}

TimeSeries TimeSeriesAggregator::get_series(qint64 campaign_id, const QString& event_type, const DateTime& start_date,
                                            const DateTime& end_date, const QString& interval) const {
    return get_series(campaign_id, event_type, start_date, end_date, time_interval_from_string(interval));
}

// Runs one query per requested type and keeps the order of event_types. A type without events
// still gets an entry, with an empty series.
SeriesByType TimeSeriesAggregator::get_multi_event_series(qint64 campaign_id, const QStringList& event_types,
                                                          const DateTime& start_date, const DateTime& end_date,
                                                          TimeInterval interval) const {
    SeriesByType out;
    for (const QString& type : event_types) {
        TimeSeries series = get_series(campaign_id, type, start_date, end_date, interval);
        // A type listed twice is queried twice, but the later series replaces the earlier one in
        // its place, so the result holds one entry per type.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == type; });
        if (it != out.end())
            it->second = std::move(series);
        else
            out.emplace_back(type, std::move(series));
    }
    return out;
}

SeriesByType TimeSeriesAggregator::get_engagement_trend(qint64 campaign_id, const DateTime& start_date,
                                                        const DateTime& end_date, TimeInterval interval) const {
    return get_multi_event_series(campaign_id, {QStringLiteral("open"), QStringLiteral("click")}, start_date, end_date,
                                  interval);
}

// Returns a new series with one point per step from start_date to end_date and leaves the input
// unchanged. A series without points comes back as it is, so an empty result is not turned into a
// row of fill values.
TimeSeries TimeSeriesAggregator::fill_gaps(const TimeSeries& series, qint64 fill_value) {
    if (series.points.empty())
        return series;
    TimeSeries filled;
    filled.interval = series.interval;
    filled.start_date = series.start_date;
    filled.end_date = series.end_date;
    filled.event_type = series.event_type;
    filled.campaign_id = series.campaign_id;

    if (series.interval == TimeInterval::WEEKLY) {
        // A weekly point is stamped with the first day of its week that had an event, which need not be the
        // weekday of start_date: each point goes to the seven-day step holding it, and a "%W" week split by New
        // Year adds both halves to one step.
        const DateTime first = series.start_date.date();
        std::map<qint64, qint64> byStep;
        for (const auto& p : series.points) {
            const qint64 days =
                std::chrono::floor<std::chrono::days>(p.timestamp.timePoint() - first.timePoint()).count();
            // Days before the start go to step -1, which the loop below never asks for; plain
            // division would round -3 / 7 to 0 and count them in the first step. Starting on
            // 2024-12-30, points stamped 2024-12-30 and 2025-01-01 are 0 and 2 days in, so both
            // add to step 0, while one 12 days in goes to step 1.
            byStep[days >= 0 ? days / 7 : -1] += p.value;
        }
        qint64 step = 0;
        // Steps start on the weekday of start_date. From 2024-01-01 to 2024-01-20 they are the
        // 1st, 8th and 15th; the 22nd lies past the end.
        for (DateTime t = first; t <= series.end_date; t = t.addDays(7), ++step) {
            auto it = byStep.find(step);
            filled.add_point(t, it != byStep.end() ? it->second : fill_value);
        }
        return filled;
    }

    // Keyed by the text of the stamp to the second. If two points share a stamp the later one
    // wins, unlike the weekly branch, which adds them.
    std::map<QString, qint64> existing;
    for (const auto& p : series.points)
        existing[p.datetime_str()] = p.value;
    DateTime t;
    // The walk must begin on a bucket boundary, not at start_date itself: from 10:30 the steps
    // would be 10:30, 11:30 and so on, and none would match points stamped on the hour. A monthly
    // range from 2024-03-15 likewise begins at 2024-03-01.
    switch (series.interval) {
    case TimeInterval::HOURLY:
        t = startOfHour(series.start_date);
        break;
    case TimeInterval::MONTHLY:
        t = DateTime::fromParts(series.start_date.year(), series.start_date.month(), 1);
        break;
    default:
        t = series.start_date.date();
        break;
    }
    while (t <= series.end_date) {
        // Must be cut exactly as datetime_str does it, since the lookup compares texts.
        const QString key = t.toDbString().left(19);
        auto it = existing.find(key);
        filled.add_point(t, it != existing.end() ? it->second : fill_value);
        switch (series.interval) {
        case TimeInterval::HOURLY:
            t = t.addSecs(3600);
            break;
        case TimeInterval::MONTHLY:
            t = addMonth(t);
            break;
        default:
            t = t.addDays(1);
            break;
        }
    }
    return filled;
}

} // namespace vonnel
