/*
 * Turns a chosen wall-clock time into a sentence for the user when a clock change affects it.
 * read_local_time classifies the reading, the switch words the skipped and repeated cases, and a
 * time that reads once, or a failed reading, gives an empty string.
 */
#include "services/scheduler/clock_change_note.h"

#include "services/scheduler/timezone_utils.h"

namespace vonnel {

QString clock_change_note(const DateTime& local, const QString& zone, bool recurring) {
    LocalTimeReading reading;
    try {
        reading = read_local_time(local, zone);
    } catch (const std::exception&) {
        return {};
    }
    const QString chosen =
        QStringLiteral("%1:%2").arg(local.hour(), 2, 10, QLatin1Char('0')).arg(local.minute(), 2, 10, QLatin1Char('0'));
    // The local value is formatted as if it were UTC so that no offset can move it to another day;
    // the first ten characters are the date.
    const QString day = format_datetime_for_display(local, QStringLiteral("UTC"), false).left(10);
    switch (reading.kind) {
    case LocalTimeReading::Kind::Skipped: {
        const QString goes = format_datetime_for_display(reading.utc, zone, true).mid(11);
        return QStringLiteral("%1 does not exist on %2 in %3: the clocks skip it. That run goes at %4")
                   .arg(chosen, day, zone, goes) +
               (recurring ? QStringLiteral(", and the later runs at %1.").arg(chosen) : QStringLiteral("."));
    }
    case LocalTimeReading::Kind::Repeated:
        return QStringLiteral("%1 occurs twice on %2 in %3: the run goes at the first, %1 %4 (not %1 %5).")
            .arg(chosen, day, zone, reading.abbrev, reading.other_abbrev);
    case LocalTimeReading::Kind::Unique:
        break;
    }
    return {};
}

} // namespace vonnel
