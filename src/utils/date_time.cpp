/*
 * Converts between a count of microseconds since the epoch and calendar fields, text and
 * QDateTime, all in UTC. Two helpers split a time point into its date and its time of day, and the
 * formatters and field getters build on them. Parsing first tries a quick reader for the fixed
 * stored layout, then a regular expression for looser input; both check their numbers before
 * calling fromParts(), which does not. The replaceable clock is shared by the whole process and
 * guarded by a mutex.
 */
#include "utils/date_time.h"

#include <QRegularExpression>
#include <mutex>

namespace vonnel {

namespace {
std::mutex g_clockMutex;
std::function<DateTime()> g_clock;

// floor rounds towards the past, also before 1970: one microsecond before the epoch belongs to
// 1969-12-31, where a truncating cast would give 1970-01-01.
std::chrono::year_month_day ymdOf(DateTime::TimePoint tp) {
    return std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(tp));
}
std::chrono::hh_mm_ss<DateTime::Micros> hmsOf(DateTime::TimePoint tp) {
    // The floored day is never later than tp, so the time of day cannot be negative: one
    // microsecond before the epoch gives 23:59:59.999999.
    auto day = std::chrono::floor<std::chrono::days>(tp);
    return std::chrono::hh_mm_ss<DateTime::Micros>(tp - day);
}
// The stored form, read without a regular expression: large listings parse millions of these.
std::optional<DateTime> parseStoredForm(const QString& text) {
    const qsizetype n = text.size();
    const QChar* c = text.constData();
    auto digits = [c](qsizetype from, qsizetype count, int& out) {
        int v = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            const char16_t ch = c[i].unicode();
            if (ch < u'0' || ch > u'9')
                return false;
            v = v * 10 + (ch - u'0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, s, us = 0;
    // The length is tested first, which keeps the fixed positions inside the text: 19 units
    // without a fraction, 26 with a point and six digits.
    const bool shaped = (n == 19 || n == 26) && c[4] == u'-' && c[7] == u'-' && c[10] == u' ' && c[13] == u':' &&
                        c[16] == u':' && (n == 19 || c[19] == u'.');
    if (shaped && digits(0, 4, y) && digits(5, 2, mo) && digits(8, 2, d) && digits(11, 2, h) && digits(14, 2, mi) &&
        digits(17, 2, s) && (n == 19 || digits(20, 6, us)) && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 &&
        mi < 60 && s < 60) {
        const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                              std::chrono::day(unsigned(d))};
        // Turns down days the month lacks, such as 30 February; the range test above lets any day
        // up to 31 through.
        if (ymd.ok())
            return DateTime::fromParts(y, mo, d, h, mi, s, us);
    }
    return std::nullopt;
}

} // namespace

DateTime DateTime::fromParts(int year, int month, int day, int hour, int minute, int second, int microsecond) {
    using namespace std::chrono;
    // Nothing is checked here: a day past the month's end runs on, so 30 February 2023 becomes 2
    // March 2023, and hour 24 becomes the next midnight.
    sys_days d = std::chrono::year(year) / std::chrono::month(unsigned(month)) / std::chrono::day(unsigned(day));
    return DateTime(TimePoint(d) + hours(hour) + minutes(minute) + seconds(second) + Micros(microsecond));
}

DateTime DateTime::fromQDateTime(const QDateTime& dt) {
    return fromMicrosSinceEpoch(dt.toMSecsSinceEpoch() * 1000);
}

DateTime DateTime::now() {
    {
        std::lock_guard lock(g_clockMutex);
        // The replacement runs with the lock held, so it must not call now() or
        // setClockForTesting() itself: the mutex is not recursive.
        if (g_clock)
            return g_clock();
    }
    return DateTime(std::chrono::floor<Micros>(std::chrono::system_clock::now()));
}

void DateTime::setClockForTesting(std::function<DateTime()> clock) {
    std::lock_guard lock(g_clockMutex);
    // An empty function brings the system clock back, since now() tests g_clock before calling it.
    g_clock = std::move(clock);
}

QString DateTime::toDbString() const {
    auto ymd = ymdOf(m_tp);
    auto hms = hmsOf(m_tp);
    char buf[40];
    const int year = int(ymd.year());
    if (year >= 0 && year <= 9999) {
        // Written by hand: every stored row carries two or three of these, and snprintf is most of an insert's
        // own cost in a large import.
        auto put = [](char* at, long value, int digits) {
            // Fills from the last digit backwards, so short values get leading zeros: 7 in two
            // places writes '7', then '0' before it.
            for (int i = digits - 1; i >= 0; --i, value /= 10)
                at[i] = char('0' + value % 10);
        };
        put(buf, year, 4);
        buf[4] = '-';
        put(buf + 5, long(unsigned(ymd.month())), 2);
        buf[7] = '-';
        put(buf + 8, long(unsigned(ymd.day())), 2);
        buf[10] = ' ';
        put(buf + 11, long(hms.hours().count()), 2);
        buf[13] = ':';
        put(buf + 14, long(hms.minutes().count()), 2);
        buf[16] = ':';
        put(buf + 17, long(hms.seconds().count()), 2);
        buf[19] = '.';
        put(buf + 20, long(hms.subseconds().count()), 6);
        // This path writes no terminating zero, so the length has to be given.
        return QString::fromLatin1(buf, 26);
    }
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld.%06ld", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()),
                  long(hms.seconds().count()), long(hms.subseconds().count()));
    return QString::fromLatin1(buf);
}

QString DateTime::toIsoString() const {
    auto ymd = ymdOf(m_tp);
    auto hms = hmsOf(m_tp);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), long(hms.hours().count()), long(hms.minutes().count()),
                  long(hms.seconds().count()));
    QString out = QString::fromLatin1(buf);
    // Padded to six places, so 1500 microseconds is written as .001500.
    if (hms.subseconds().count() != 0)
        out += QStringLiteral(".%1").arg(long(hms.subseconds().count()), 6, 10, QLatin1Char('0'));
    return out;
}

std::optional<DateTime> DateTime::parse(const QString& text) {
    // An empty result here is not yet a refusal: a bare date, a 'T', a missing seconds part or a
    // short fraction is left to the expression below.
    if (auto fast = parseStoredForm(text))
        return fast;
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[ T](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,6}))?)?)?(?:Z|\\+00:00)?\\s*$"));
    auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    // A group that took no part in the match is empty and toInt() turns it into 0, so a bare date
    // means midnight.
    int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    QString frac = m.captured(7);
    // The fraction is filled up on the right: .5 becomes 500000 microseconds and .25 becomes
    // 250000.
    int us = frac.isEmpty() ? 0 : frac.leftJustified(6, QLatin1Char('0')).toInt();
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(unsigned(mo)),
                                    std::chrono::day(unsigned(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return fromParts(y, mo, d, h, mi, s, us);
}

QDateTime DateTime::toQDateTime() const {
    return QDateTime::fromMSecsSinceEpoch(std::chrono::floor<std::chrono::milliseconds>(m_tp).time_since_epoch().count(),
                                          Qt::UTC);
}

int DateTime::year() const { return int(ymdOf(m_tp).year()); }
int DateTime::month() const { return int(unsigned(ymdOf(m_tp).month())); }
int DateTime::day() const { return int(unsigned(ymdOf(m_tp).day())); }
int DateTime::hour() const { return int(hmsOf(m_tp).hours().count()); }
int DateTime::minute() const { return int(hmsOf(m_tp).minutes().count()); }
int DateTime::second() const { return int(hmsOf(m_tp).seconds().count()); }
int DateTime::microsecond() const { return int(hmsOf(m_tp).subseconds().count()); }
DateTime DateTime::date() const { return DateTime(TimePoint(std::chrono::floor<std::chrono::days>(m_tp))); }

qint64 DateTime::secsTo(const DateTime& other) const {
    // Whole seconds, cut towards zero: 1.9 s gives 1 and -1.9 s gives -1. Negative when other is
    // the earlier one.
    return std::chrono::duration_cast<std::chrono::seconds>(other.m_tp - m_tp).count();
}
double DateTime::secondsTo(const DateTime& other) const {
    return double((other.m_tp - m_tp).count()) / 1e6;
}

} // namespace vonnel
