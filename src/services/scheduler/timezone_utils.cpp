/*
 * Converts between a zone's wall clock and naive UTC, computes the runs of recurring schedules and
 * renders times and zone lists as text. Names are resolved by findZone or requireZone into a Zone,
 * on which infoAt, toLocal and toUtc do the arithmetic. Local and UTC values share the type
 * DateTime, so only parameter names and comments tell them apart. Recurrences are stepped on the
 * wall clock and converted to UTC last, which keeps the local hour when the offset changes.
 */
#include "services/scheduler/timezone_utils.h"

#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QTimeZone>
#include <algorithm>
#include <date/tz.h>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.scheduler.timezone_utils");
    return l;
}

using Micros = std::chrono::microseconds;

// A zone of the database, or plain UTC when the database itself cannot be read.
struct Zone {
    // Null stands for plain UTC, so code that uses the pointer has to test it first, as infoAt,
    // toUtc and read_local_time do.
    const date::time_zone* tz = nullptr;
};

std::optional<Zone> findZone(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    // locate_zone throws both for a name it does not have and for a database it cannot load. The
    // handler is empty so that control reaches the check below, where "UTC" is the one name that
    // works without a database.
    try {
        return Zone{date::locate_zone(name.toStdString())};
    } catch (const std::exception&) {
    }
    if (name == QLatin1String("UTC"))
        return Zone{nullptr};
    return std::nullopt;
}

Zone requireZone(const QString& name) {
    auto zone = findZone(name);
    if (!zone)
        throw InvalidArgument(QStringLiteral("Invalid timezone: %1").arg(name));
    return *zone;
}

// The default values are what infoAt returns for a Zone without a database entry.
struct InstantInfo {
    qint64 offsetSecs = 0;
    bool dst = false;
    QString abbrev = QStringLiteral("UTC");
};

InstantInfo infoAt(const Zone& zone, const DateTime& utc) {
    if (!zone.tz)
        return {};
    // The lookup works in whole seconds. Rounding down rather than toward zero keeps instants
    // before 1970 in their own second: half a second before the epoch belongs to second -1, not 0.
    const date::sys_info info = zone.tz->get_info(std::chrono::floor<std::chrono::seconds>(utc.timePoint()));
    // The offset already includes any daylight saving, so save serves only for the flag and must
    // not be added. New York in July gives -14400 and true.
    return {qint64(info.offset.count()), info.save.count() > 0, QString::fromStdString(info.abbrev)};
}

DateTime toLocal(const Zone& zone, const DateTime& utc) {
    return utc.addSecs(infoAt(zone, utc).offsetSecs);
}

// Not an exact inverse of toLocal around a clock change. In New York a skipped 02:30 is read with
// -18000 and becomes 07:30 UTC, which toLocal shows as 03:30. The second 01:30 of an autumn night,
// 06:30 UTC, comes back as 05:30 UTC, the first one.
DateTime toUtc(const Zone& zone, const DateTime& local) {
    if (!zone.tz)
        return local;
    const date::local_time<Micros> lt{local.timePoint().time_since_epoch()};
    const date::local_info info = zone.tz->get_info(std::chrono::floor<std::chrono::seconds>(lt));
    // For a repeated time `first` is the earlier (summer) reading; for a skipped one it is the offset
    // in force before the change. A unique time has only `first`.
    return local.addSecs(-qint64(info.first.offset.count()));
}

// The sign is split off before dividing so that neither hours nor minutes carry a minus: -12600
// gives 12600 / 3600 = 3 and 1800 / 60 = 30, hence "UTC-03:30". Seconds beyond a whole minute are
// dropped.
QString offsetText(qint64 offsetSecs) {
    if (offsetSecs == 0)
        return QStringLiteral("UTC+00:00");
    const QChar sign = offsetSecs > 0 ? QLatin1Char('+') : QLatin1Char('-');
    const qint64 abs = offsetSecs < 0 ? -offsetSecs : offsetSecs;
    return QStringLiteral("UTC%1%2:%3")
        .arg(sign)
        .arg(abs / 3600, 2, 10, QLatin1Char('0'))
        .arg((abs % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString displayName(const QString& name) {
    QString out = name;
    out.replace(QLatin1Char('_'), QLatin1Char(' '));
    out.replace(QLatin1Char('/'), QStringLiteral(" - "));
    return out;
}

// The zero padding matters to callers: format_zoned_date cuts off the first ten characters as the
// date, which holds for years of up to four digits.
QString formatWallClock(const DateTime& local, bool withSeconds) {
    QString out = QStringLiteral("%1-%2-%3 %4:%5")
                      .arg(local.year(), 4, 10, QLatin1Char('0'))
                      .arg(local.month(), 2, 10, QLatin1Char('0'))
                      .arg(local.day(), 2, 10, QLatin1Char('0'))
                      .arg(local.hour(), 2, 10, QLatin1Char('0'))
                      .arg(local.minute(), 2, 10, QLatin1Char('0'));
    if (withSeconds)
        out += QStringLiteral(":%1").arg(local.second(), 2, 10, QLatin1Char('0'));
    return out;
}

// offsetMinutes is stored because offset_minutes() reads the clock on each call, and a sort needs
// keys that do not change while it runs.
struct Entry {
    QString name;
    QString text;
    int offsetMinutes;
};

// Entries of the names whose information can be had, in the names' order.
std::vector<Entry> entriesFor(const QStringList& names, bool includeOffset) {
    std::vector<Entry> out;
    for (const QString& name : names) {
        // Caught per name, so a zone that cannot be resolved shortens the list instead of losing
        // all of it.
        try {
            const TimezoneInfo info = get_timezone_info(name);
            QString text =
                includeOffset ? QStringLiteral("(%1) %2").arg(info.utc_offset, info.display_name) : info.display_name;
            out.push_back({name, text, info.offset_minutes()});
        } catch (const std::exception& e) {
            logger()->warn("Failed to get info for timezone {}: {}", name, e.what());
        }
    }
    return out;
}

} // namespace

const QList<QPair<QString, QStringList>> TIMEZONE_GROUPS = {
    {QStringLiteral("North America"),
     {QStringLiteral("America/New_York"), QStringLiteral("America/Chicago"), QStringLiteral("America/Denver"),
      QStringLiteral("America/Los_Angeles"), QStringLiteral("America/Phoenix"), QStringLiteral("America/Anchorage"),
      QStringLiteral("America/Toronto"), QStringLiteral("America/Vancouver"), QStringLiteral("Pacific/Honolulu")}},
    {QStringLiteral("Europe"),
     {QStringLiteral("Europe/London"), QStringLiteral("Europe/Paris"), QStringLiteral("Europe/Berlin"),
      QStringLiteral("Europe/Amsterdam"), QStringLiteral("Europe/Rome"), QStringLiteral("Europe/Madrid"),
      QStringLiteral("Europe/Stockholm"), QStringLiteral("Europe/Warsaw"), QStringLiteral("Europe/Moscow")}},
    {QStringLiteral("Asia"),
     {QStringLiteral("Asia/Tokyo"), QStringLiteral("Asia/Shanghai"), QStringLiteral("Asia/Hong_Kong"),
      QStringLiteral("Asia/Singapore"), QStringLiteral("Asia/Seoul"), QStringLiteral("Asia/Kolkata"),
      QStringLiteral("Asia/Dubai"), QStringLiteral("Asia/Bangkok"), QStringLiteral("Asia/Jakarta")}},
    {QStringLiteral("Australia/Pacific"),
     {QStringLiteral("Australia/Sydney"), QStringLiteral("Australia/Melbourne"), QStringLiteral("Australia/Brisbane"),
      QStringLiteral("Australia/Perth"), QStringLiteral("Pacific/Auckland"), QStringLiteral("Pacific/Fiji")}},
    {QStringLiteral("Other"),
     {QStringLiteral("UTC"), QStringLiteral("Africa/Cairo"), QStringLiteral("Africa/Johannesburg"),
      QStringLiteral("America/Sao_Paulo"), QStringLiteral("America/Mexico_City")}},
};

// Has to stay below TIMEZONE_GROUPS: objects in one source file are initialised in order of
// definition, and the lambda reads that list before main starts. Names are joined without a
// duplicate check, so one entered in two groups would appear twice.
const QStringList COMMON_TIMEZONES = [] {
    QStringList all;
    for (const auto& group : TIMEZONE_GROUPS)
        all += group.second;
    return all;
}();

bool is_valid_timezone(const QString& name) {
    return findZone(name).has_value();
}

std::optional<qint64> utc_offset_seconds_at(const QString& zone, const DateTime& utc) {
    auto z = findZone(zone);
    if (!z)
        return std::nullopt;
    return infoAt(*z, utc).offsetSecs;
}

TimezoneInfo get_timezone_info(const QString& name) {
    const Zone zone = requireZone(name);
    // Read once, so that the offset, the daylight flag and current_time describe the same instant.
    const DateTime now = DateTime::now();
    const InstantInfo info = infoAt(zone, now);

    TimezoneInfo out;
    out.name = name;
    out.display_name = displayName(name);
    out.utc_offset = offsetText(info.offsetSecs);
    out.is_dst = info.dst;
    QTimeZone qtz(name.toUtf8());
    // Qt does its own lookup and may not know a name that the date library found. A fixed offset
    // then still gives the right wall clock for this instant, though it knows no later clock
    // changes.
    if (!qtz.isValid())
        qtz = QTimeZone(int(info.offsetSecs));
    out.current_time = now.toQDateTime().toTimeZone(qtz);
    return out;
}

DateTime convert_to_utc(const DateTime& local, const QString& zone) {
    return toUtc(requireZone(zone), local);
}

DateTime convert_to_utc(const QDateTime& zoned, const QString& zone) {
    // Called only for the exception it throws; the returned Zone is not needed.
    requireZone(zone);
    return DateTime::fromQDateTime(zoned);
}

DateTime convert_from_utc(const DateTime& utc, const QString& zone) {
    return toLocal(requireZone(zone), utc);
}

DateTime convert_from_utc(const QDateTime& zoned, const QString& zone) {
    return toLocal(requireZone(zone), DateTime::fromQDateTime(zoned));
}

QString format_datetime_for_display(const DateTime& utc, const QString& zone, bool include_timezone,
                                    bool include_seconds) {
    std::optional<Zone> z = findZone(zone);
    if (!z)
        z = findZone(QStringLiteral("UTC")); // always found
    // One lookup supplies both the shift and the abbreviation, so the two agree even next to a
    // clock change.
    const InstantInfo info = infoAt(*z, utc);
    QString out = formatWallClock(utc.addSecs(info.offsetSecs), include_seconds);
    if (include_timezone)
        out += QLatin1Char(' ') + info.abbrev;
    return out;
}

int days_in_month(int year, int month) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        // Gregorian rule: 2028 and 2000 have 29 days, 1900 has 28.
        return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    // A month outside 1 to 12 yields 30 rather than an error. nthLocalRun does not get here, as
    // its month is always reduced to that range.
    default:
        return 30;
    }
}

namespace {

// Days between runs, or 0 for "monthly"; throws for any other type.
int periodDays(const QString& recurrence_type) {
    if (recurrence_type == QLatin1String("daily"))
        return 1;
    if (recurrence_type == QLatin1String("weekly"))
        return 7;
    if (recurrence_type == QLatin1String("biweekly"))
        return 14;
    // Zero marks the period whose length varies. Callers test period > 0 before using it, which
    // also keeps it out of the division in next_local_occurrence_after.
    if (recurrence_type == QLatin1String("monthly"))
        return 0;
    throw InvalidArgument(QStringLiteral("Invalid recurrence type: %1").arg(recurrence_type));
}

// Run n of the chosen wall-clock time: n periods on, or n calendar months on with the chosen day clamped to the
// month's length.
DateTime nthLocalRun(const DateTime& chosen, int period, qint64 n) {
    // Days are added to the naive wall clock, so 09:00 stays 09:00 across a clock change although
    // the UTC time moves.
    if (period > 0)
        return chosen.addDays(n * period);
    // Counting months from zero lets / and % carry the year: November with n = 3 gives 10 + 3 =
    // 13, so one year on and month 2. The day is clamped from the chosen day each time: 31 January
    // 2027 gives 28 February for n = 1 and 31 March for n = 2.
    const qint64 months = qint64(chosen.month() - 1) + n;
    const int year = int(chosen.year() + months / 12);
    const int month = int(months % 12) + 1;
    const int day = std::min(chosen.day(), days_in_month(year, month));
    return DateTime::fromParts(year, month, day, chosen.hour(), chosen.minute(), chosen.second(), chosen.microsecond());
}

} // namespace

// Takes a single step from base and remembers no original day. Feeding results back in would turn
// 31 January into 28 February and then 28 March; next_occurrence_after avoids that by counting
// from the anchor.
DateTime get_next_occurrence(const DateTime& base, const QString& recurrence_type, const QString& zone) {
    const Zone z = requireZone(zone);
    const int period = periodDays(recurrence_type);
    return toUtc(z, nthLocalRun(toLocal(z, base), period, 1));
}

DateTime next_occurrence_after(const DateTime& anchor, const QString& recurrence_type, const QString& zone,
                               const DateTime& after) {
    // The wall clock is recovered from UTC here, so a chosen 02:30 that was skipped arrives as
    // 03:30, and the later runs follow 03:30.
    return next_local_occurrence_after(convert_from_utc(anchor, zone), recurrence_type, zone, after);
}

DateTime next_local_occurrence_after(const DateTime& chosen, const QString& recurrence_type, const QString& zone,
                                     const DateTime& after) {
    const Zone z = requireZone(zone);
    const int period = periodDays(recurrence_type);
    const DateTime anchor = toUtc(z, chosen);
    // Start a little short of the answer (an offset change moves a run by hours, never by two periods) and step
    // on: a schedule missed for years costs a few steps, not one per missed run.
    qint64 n = 1;
    // If `after` is not past the chosen run, n stays 1: the chosen run itself is n = 0 and is not
    // returned.
    if (anchor < after) {
        const DateTime afterLocal = toLocal(z, after);
        // Counts whole periods between the two local dates, ignoring the time of day. Daily from 1
        // March 09:00 with `after` at 20 March 12:00 gives 19.
        const qint64 spans =
            period > 0 ? chosen.date().secsTo(afterLocal.date()) / 86400 / period
                       : qint64(afterLocal.year() - chosen.year()) * 12 + (afterLocal.month() - chosen.month());
        // The loop below only moves forward, so the start must not lie beyond the answer; the
        // lower bound keeps it off the chosen run. With 19 spans n starts at 17 (18 March), and
        // three steps lead to n = 20, 21 March 09:00.
        n = std::max<qint64>(1, spans - 2);
    }
    DateTime next = toUtc(z, nthLocalRun(chosen, period, n));
    // A run exactly at `after` is passed over, so a caller may hand in the time of the last run
    // and get the one that follows it.
    while (next <= after)
        next = toUtc(z, nthLocalRun(chosen, period, ++n));
    return next;
}

LocalTimeReading read_local_time(const DateTime& local, const QString& zone) {
    const Zone z = requireZone(zone);
    LocalTimeReading out;
    out.utc = toUtc(z, local);
    // Taken at the resulting instant, not from the reading that produced it: New York's skipped
    // 02:30 is converted with the EST offset but lands at 07:30 UTC, where the name is already
    // "EDT".
    out.abbrev = infoAt(z, out.utc).abbrev;
    if (!z.tz)
        return out;
    const date::local_time<Micros> lt{local.timePoint().time_since_epoch()};
    const date::local_info info = z.tz->get_info(std::chrono::floor<std::chrono::seconds>(lt));
    // toUtc returns only a time, so the lookup is repeated here to learn whether that time was
    // skipped or repeated.
    if (info.result == date::local_info::nonexistent) {
        out.kind = LocalTimeReading::Kind::Skipped;
    } else if (info.result == date::local_info::ambiguous) {
        out.kind = LocalTimeReading::Kind::Repeated;
        out.other_abbrev = QString::fromStdString(info.second.abbrev);
    }
    return out;
}

std::optional<QString> computer_timezone() {
    const QString system = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // Qt's answer counts only if the zone lookup used for conversions knows it as well. An empty
    // id fails this test too and leads on to the date library, whose current_zone throws when it
    // cannot tell.
    if (findZone(system))
        return system;
    try {
        if (const date::time_zone* tz = date::current_zone())
            return QString::fromStdString(std::string(tz->name()));
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QString display_timezone() {
    return computer_timezone().value_or(QStringLiteral("UTC"));
}

QString zone_choice_text(const QString& zone) {
    // entriesFor turns the exception for an unknown zone into a logged warning and an empty list,
    // which becomes the empty string.
    const std::vector<Entry> entries = entriesFor({zone}, true);
    return entries.empty() ? QString() : entries.front().text;
}

namespace {

// Replaces an unusable name before format_datetime_for_display sees it, since that would fall back
// to UTC and not to the computer's zone. It also gives format_zoned_time the name to print in
// brackets.
QString shownZone(const QString& zone) {
    return !zone.isEmpty() && findZone(zone) ? zone : display_timezone();
}

} // namespace

QString format_zoned_time(const DateTime& utc, const QString& zone) {
    const QString name = shownZone(zone);
    const QString text = format_datetime_for_display(utc, name, true, false);
    // "UTC" names itself; a zone's abbreviation ("IST", "+1345") alone is not enough to tell which zone it is.
    if (name == QLatin1String("UTC") || name == QLatin1String("Etc/UTC"))
        return text;
    return QStringLiteral("%1 (%2)").arg(text, name);
}

QString format_zoned_date(const DateTime& utc, const QString& zone) {
    // The date is cut from text already shifted to the zone: 2028-05-05 02:00 UTC is 22:00 the
    // evening before in New York and gives "2028-05-04".
    return format_datetime_for_display(utc, shownZone(zone), false, false).left(10);
}

ZoneChoiceList get_common_timezones(bool include_offset, bool sort_by_offset) {
    std::vector<Entry> entries = entriesFor(COMMON_TIMEZONES, include_offset);
    if (sort_by_offset) {
        // Compares the numeric offset because the text would sort wrongly: '+' comes before '-' in
        // character order. Zones with equal offsets, such as New York and Toronto, are ordered by
        // name.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.offsetMinutes != b.offsetMinutes ? a.offsetMinutes < b.offsetMinutes : a.name < b.name;
        });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.name < b.name; });
    }
    ZoneChoiceList out;
    for (const Entry& e : entries)
        out.append({e.name, e.text});
    return out;
}

TimezoneGroups get_timezone_groups() {
    TimezoneGroups out;
    for (const auto& [region, names] : TIMEZONE_GROUPS) {
        std::vector<Entry> entries = entriesFor(names, true);
        // Only the offset is compared, and the sort is stable, so zones with equal offsets keep
        // their order from TIMEZONE_GROUPS: Paris stays ahead of Berlin. A region with no
        // resolvable zone is still appended, with an empty list.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.offsetMinutes < b.offsetMinutes; });
        ZoneChoiceList list;
        for (const Entry& e : entries)
            list.append({e.name, e.text});
        out.append({region, list});
    }
    return out;
}

SendTimePreview calculate_send_time_preview(const DateTime& local, const QString& zone,
                                            const std::optional<QStringList>& preview_zones) {
    static const QStringList defaults = {QStringLiteral("America/New_York"), QStringLiteral("America/Los_Angeles"),
                                         QStringLiteral("Europe/London"), QStringLiteral("Asia/Tokyo")};
    // An unknown source zone throws here, while unknown preview zones are merely skipped below.
    const DateTime utc = convert_to_utc(local, zone);
    SendTimePreview out;
    // The defaults apply only when no list was given; an empty list gives an empty preview.
    for (const QString& name : preview_zones ? *preview_zones : defaults) {
        if (!is_valid_timezone(name))
            continue;
        const QString text = format_datetime_for_display(utc, name, true, false);
        // A name asked for twice is shown once, at its first position.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
        if (it == out.end())
            out.append({name, text});
    }
    return out;
}

} // namespace vonnel
