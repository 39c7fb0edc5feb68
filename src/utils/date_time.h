#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <compare>
#include <functional>
#include <optional>

namespace vonnel {

// A naive UTC date-time with microsecond precision (QDateTime stops at milliseconds).
class DateTime {
public:
    using Micros = std::chrono::microseconds;
    using TimePoint = std::chrono::sys_time<Micros>;

    DateTime() = default;
    explicit DateTime(TimePoint tp) : m_tp(tp) {}
    static DateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int microsecond = 0);
    static DateTime fromMicrosSinceEpoch(qint64 us) { return DateTime(TimePoint(Micros(us))); }
    // QDateTime taken as UTC (its zone is honoured, then converted).
    static DateTime fromQDateTime(const QDateTime& dt);

    // The present UTC time; tests may replace the clock with setClockForTesting.
    static DateTime now();
    static void setClockForTesting(std::function<DateTime()> clock);

    // "YYYY-MM-DD HH:MM:SS.ffffff", the stored form.
    QString toDbString() const;
    // Accepts the stored form with or without fraction, and ISO 8601 with 'T' (optional trailing Z).
    static std::optional<DateTime> parse(const QString& text);
    // ISO 8601: YYYY-MM-DDTHH:MM:SS, with ".ffffff" only when microseconds are not zero.
    QString toIsoString() const;
    QDateTime toQDateTime() const; // UTC, milliseconds truncated

    TimePoint timePoint() const { return m_tp; }
    qint64 microsSinceEpoch() const { return m_tp.time_since_epoch().count(); }
    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;
    DateTime date() const; // midnight of the same day

    DateTime addMicros(qint64 us) const { return DateTime(m_tp + Micros(us)); }
    DateTime addSecs(qint64 s) const { return DateTime(m_tp + std::chrono::seconds(s)); }
    DateTime addDays(qint64 d) const { return DateTime(m_tp + std::chrono::days(d)); }
    qint64 secsTo(const DateTime& other) const;
    double secondsTo(const DateTime& other) const;

    auto operator<=>(const DateTime&) const = default;
    bool operator==(const DateTime&) const = default;

private:
    TimePoint m_tp{};
};

using OptDateTime = std::optional<DateTime>;

} // namespace vonnel
