#pragma once

#include "services/scheduler/timezone_info.h"
#include "utils/date_time.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// Conversions between a named zone's wall clock and the naive UTC in which every time is stored.
// Zone rules come from the system's IANA database (/usr/share/zoneinfo), read at each call.
namespace vonnel {

// (zone name, display text)
using ZoneChoice = QPair<QString, QString>;
using ZoneChoiceList = QList<ZoneChoice>;
// Region name to its zones, in region order.
using TimezoneGroups = QList<QPair<QString, ZoneChoiceList>>;
// Zone name to a formatted time, in the order asked.
using SendTimePreview = QList<QPair<QString, QString>>;

extern const QList<QPair<QString, QStringList>> TIMEZONE_GROUPS;
extern const QStringList COMMON_TIMEZONES;

bool is_valid_timezone(const QString& name);

// Throws InvalidArgument "Invalid timezone: {name}".
TimezoneInfo get_timezone_info(const QString& name);

// A naive wall-clock time in the zone to naive UTC. A time that occurs twice is taken at its first
// occurrence; a time skipped by the clocks is read with the offset in force before the change.
DateTime convert_to_utc(const DateTime& local, const QString& zone);
// A time that carries its own zone is converted directly; the zone argument is only checked.
DateTime convert_to_utc(const QDateTime& zoned, const QString& zone);

// Naive UTC (or a zoned time) to the naive wall-clock time in the zone.
DateTime convert_from_utc(const DateTime& utc, const QString& zone);
DateTime convert_from_utc(const QDateTime& zoned, const QString& zone);

// "2026-01-15 09:00 EST"; an unknown zone is shown as UTC.
QString format_datetime_for_display(const DateTime& utc, const QString& zone, bool include_timezone = true,
                                    bool include_seconds = false);

// The next run of a recurring schedule: the same local time of day one, seven or fourteen days later, or
// in the next month (clamped to its last day). Throws "Invalid recurrence type: {type}" for "once" and
// any other text, "Invalid timezone: {name}" for an unknown zone.
DateTime get_next_occurrence(const DateTime& base, const QString& recurrence_type, const QString& zone);

// The first run after `after` (and after the chosen one) of a recurring schedule whose first run was chosen at
// `anchor` (naive UTC) in the zone. Every run is counted from that choice, never from the run before it: a monthly
// schedule chosen on the 31st runs on 28 February and on 31 March again; a daily one at 02:30 runs at 03:30 on the day
// the clocks skip 02:30 and at 02:30 the day after. Throws as get_next_occurrence.
DateTime next_occurrence_after(const DateTime& anchor, const QString& recurrence_type, const QString& zone,
                               const DateTime& after);
// The same, counted from the wall-clock time the user chose (anchor_local, in the zone). Only this keeps a time the
// clocks skipped on the chosen day: 02:30 chosen for the spring-forward day runs at 03:30 that day and at 02:30 on
// every later one. Throws as get_next_occurrence.
DateTime next_local_occurrence_after(const DateTime& anchor_local, const QString& recurrence_type, const QString& zone,
                                     const DateTime& after);

// How a wall-clock time reads in a zone on its day: once, not at all (the clocks skipped it; it runs at `utc`, the
// same time read with the offset before the change) or twice (it runs at the first of the two, `utc`).
struct LocalTimeReading {
    enum class Kind { Unique, Skipped, Repeated };
    Kind kind = Kind::Unique;
    DateTime utc;
    QString abbrev;       // the zone's name at `utc` ("EDT")
    QString other_abbrev; // for a repeated time, the name of the second reading ("EST")
};
// Throws "Invalid timezone: {name}".
LocalTimeReading read_local_time(const DateTime& local, const QString& zone);

// The computer's own zone, as it names it (a name of three parts, or a link the zone database follows to another,
// included); nothing when it cannot be found.
std::optional<QString> computer_timezone();
// The zone in which times of no chosen zone are shown: the computer's own (an IANA name), "UTC" when it has none.
QString display_timezone();
// The zone as a list of zones shows it: "(UTC-05:00) America/Indiana/Petersburg"; empty for an unknown zone.
QString zone_choice_text(const QString& zone);
// Every planned or sent time on the screens: "2028-05-04 09:00 EDT (America/New_York)", in UTC "2028-05-04 09:00 UTC".
// An empty or unknown zone is the display zone.
QString format_zoned_time(const DateTime& utc, const QString& zone = QString());
// The calendar date of the instant in the zone ("2028-05-04"); an empty or unknown zone is the display zone.
QString format_zoned_date(const DateTime& utc, const QString& zone = QString());

ZoneChoiceList get_common_timezones(bool include_offset = true, bool sort_by_offset = true);
TimezoneGroups get_timezone_groups();

// The instant chosen as wall-clock time in zone, shown in each preview zone (unknown ones left out).
// Without preview zones: New York, Los Angeles, London, Tokyo.
SendTimePreview calculate_send_time_preview(const DateTime& local, const QString& zone,
                                            const std::optional<QStringList>& preview_zones = std::nullopt);

int days_in_month(int year, int month);

// The zone's UTC offset at an instant, in seconds; nullopt for an unknown zone.
std::optional<qint64> utc_offset_seconds_at(const QString& zone, const DateTime& utc);

} // namespace vonnel
