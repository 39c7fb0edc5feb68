/*
 * Checks the conversion of wall-clock times to UTC and back, the text and zone lists shown to
 * users, and the dates on which recurring schedules fall. Most tests are table-driven: a data slot
 * fills rows, and the slot of the same name runs once for each row and fetches the columns by
 * name. Expected values are fixed literals, many placed on nights when the clocks change, so they
 * depend on the time zone rules installed on the machine. Tests whose result depends on the
 * present moment first install a fake clock, which has to outlive the calls that read it. The
 * recurrence tests feed one result into the next call, so an early mistake shows up in the later
 * runs too.
 */
#include "services/scheduler/timezone_utils.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
// The text has to be a time that DateTime::parse accepts, because the result is dereferenced
// without a check. Use it for literals written in this file.
DateTime dt(const char* text) {
    return *DateTime::parse(QString::fromLatin1(text));
}

// "a,b,c" as a list of times.
QStringList timeList(const char* commaSeparated) {
    // The split neither trims spaces nor drops empty parts, so the list must be written without
    // blanks after the commas and without a trailing comma. Otherwise the later parse would get a
    // different text.
    return QString::fromLatin1(commaSeparated).split(QLatin1Char(','));
}

// Keeps the zone names and drops the labels, in the order of the list, so that a test can compare
// the ordering on its own.
QStringList names(const ZoneChoiceList& list) {
    QStringList out;
    for (const auto& p : list)
        out << p.first;
    return out;
}
} // namespace

// Qt Test finds the private slots through the meta-object and pairs a slot named x with x_data.
// Renaming one of the two without the other breaks that pairing, and the QFETCH calls then find no
// columns.
class TestTimezoneUtils : public QObject {
    Q_OBJECT

private slots:
    void validity_data() {
        // Literals streamed into a row are stored as QString, which has to match the type given
        // here. A bool column likewise needs a real bool.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("utc") << "UTC" << true;
        QTest::newRow("half-hour zone") << "Asia/Kolkata" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("unknown") << "Mars/Olympus_Mons" << false;
        // Zone names are matched with their case, so the right letters in lower case are still
        // refused.
        QTest::newRow("wrong case") << "europe/london" << false;
        // A zone name can look like a relative file path. This one climbs out of any zone
        // directory and must count as invalid even if the file it leads to exists.
        QTest::newRow("path outside the database") << "../../../etc/passwd" << false;
    }
    void validity() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_timezone(name), valid);
    }

    // Wall clock to UTC, including the nights the clocks change.
    void toUtc_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("utc");
        // The fraction of a second has to survive the conversion, even where the zone shifts
        // nothing.
        QTest::newRow("utc keeps microseconds") << "UTC"
                                                << "2026-05-01 10:00:00.123456"
                                                << "2026-05-01 10:00:00.123456";
        QTest::newRow("new york winter") << "America/New_York"
                                         << "2026-01-15 09:00:00"
                                         << "2026-01-15 14:00:00";
        QTest::newRow("new york summer") << "America/New_York"
                                         << "2026-07-15 09:00:00"
                                         << "2026-07-15 13:00:00";
        // 02:30 does not exist on this night, as the clocks jump from 02:00 to 03:00. The offset
        // before the change is used: 02:30 plus 5 hours is 07:30 UTC, which the clocks show as
        // 03:30.
        QTest::newRow("new york gap") << "America/New_York"
                                      << "2026-03-08 02:30:00"
                                      << "2026-03-08 07:30:00";
        // The first minute after the jump already uses the summer offset: 03:00 plus 4 hours is
        // 07:00 UTC. That is earlier than the result for the skipped 02:30 above, so the order of
        // local times is not kept inside a gap.
        QTest::newRow("new york after gap") << "America/New_York"
                                            << "2026-03-08 03:00:00"
                                            << "2026-03-08 07:00:00";
        // 01:30 occurs twice on this night, and the earlier one is taken, still on summer time:
        // 01:30 plus 4 hours is 05:30 UTC. The second reading would be 06:30 UTC.
        QTest::newRow("new york fold, first reading") << "America/New_York"
                                                      << "2026-11-01 01:30:00"
                                                      << "2026-11-01 05:30:00";
        QTest::newRow("new york after fold") << "America/New_York"
                                             << "2026-11-01 02:00:00"
                                             << "2026-11-01 07:00:00";
        // London is at UTC+0 before the jump, so the skipped 01:30 keeps its digits in UTC. It is
        // shown as 02:30 once the clocks have moved.
        QTest::newRow("london gap") << "Europe/London"
                                    << "2026-03-29 01:30:00"
                                    << "2026-03-29 01:30:00";
        QTest::newRow("london fold") << "Europe/London"
                                     << "2026-10-25 01:30:00"
                                     << "2026-10-25 00:30:00";
        QTest::newRow("berlin gap") << "Europe/Berlin"
                                    << "2026-03-29 02:30:00"
                                    << "2026-03-29 01:30:00";
        QTest::newRow("berlin fold") << "Europe/Berlin"
                                     << "2026-10-25 02:30:00"
                                     << "2026-10-25 00:30:00";
        // In the southern hemisphere the repeated hour falls in April. The first reading has the
        // summer offset of 11 hours, so 02:30 becomes 15:30 UTC on the day before.
        QTest::newRow("sydney fold") << "Australia/Sydney"
                                     << "2026-04-05 02:30:00"
                                     << "2026-04-04 15:30:00";
        // The gap comes in October here, and the offset before it is the winter one of 10 hours:
        // 02:30 becomes 16:30 UTC on the day before.
        QTest::newRow("sydney gap") << "Australia/Sydney"
                                    << "2026-10-04 02:30:00"
                                    << "2026-10-03 16:30:00";
        // Taking 5 hours 30 minutes from 00:15 leads back over midnight and into the previous
        // year.
        QTest::newRow("kolkata half hour") << "Asia/Kolkata"
                                           << "2026-01-01 00:15:00"
                                           << "2025-12-31 18:45:00";
    }
    void toUtc() {
        QFETCH(QString, zone);
        QFETCH(QString, local);
        QFETCH(QString, utc);
        QCOMPARE(convert_to_utc(*DateTime::parse(local), zone), *DateTime::parse(utc));
    }

    void fromUtc_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("local");
        QTest::newRow("new york summer") << "America/New_York"
                                         << "2026-07-15 13:00:00"
                                         << "2026-07-15 09:00:00";
        // This row and the next show that two instants an hour apart give the same local time. The
        // conversion therefore can't always be undone: 06:30 UTC becomes 01:30, and convert_to_utc
        // turns that into 05:30 UTC.
        QTest::newRow("both readings of the fold, first") << "America/New_York"
                                                          << "2026-11-01 05:30:00"
                                                          << "2026-11-01 01:30:00";
        QTest::newRow("both readings of the fold, second") << "America/New_York"
                                                           << "2026-11-01 06:30:00"
                                                           << "2026-11-01 01:30:00";
        // Adding 9 hours to 20:00 on 31 January moves the day and the month together.
        QTest::newRow("tokyo crosses the date") << "Asia/Tokyo"
                                                << "2026-01-31 20:00:00"
                                                << "2026-02-01 05:00:00";
        // A negative offset with a half hour: 12:00 less 3 hours 30 minutes is 08:30.
        QTest::newRow("st johns") << "America/St_Johns"
                                  << "2026-01-10 12:00:00"
                                  << "2026-01-10 08:30:00";
    }
    void fromUtc() {
        QFETCH(QString, zone);
        QFETCH(QString, utc);
        QFETCH(QString, local);
        QCOMPARE(convert_from_utc(*DateTime::parse(utc), zone), *DateTime::parse(local));
    }

    // A QDateTime that carries its own zone already fixes the instant, so the name passed along
    // must not reinterpret it. 09:00 in Tokyo is 00:00 UTC whatever the name says. In
    // convert_from_utc the name still chooses the zone of the result, which gives 01:00 in London
    // on summer time.
    void zonedArgumentsIgnoreTheZoneName() {
        const QDateTime tokyo(QDate(2026, 6, 1), QTime(9, 0), QTimeZone("Asia/Tokyo"));
        QCOMPARE(convert_to_utc(tokyo, QStringLiteral("America/New_York")), dt("2026-06-01 00:00:00"));
        QCOMPARE(convert_from_utc(tokyo, QStringLiteral("Europe/London")), dt("2026-06-01 01:00:00"));
    }

    // An unknown zone has to stop these calls with one and the same message that quotes the name,
    // since going on with a default zone would move a send time unnoticed. The display functions
    // tested further down are more lenient and fall back to another zone.
    void unknownZoneIsRefused() {
        const QString bad = QStringLiteral("Nowhere/City");
        const QString message = QStringLiteral("Invalid timezone: Nowhere/City");
        // One try block serves functions with different return types, because each call is wrapped
        // in a lambda. QFAIL and QCOMPARE return from the function they stand in, here this
        // lambda, so the calls after a failed one still run.
        auto expect = [&](auto fn) {
            try {
                fn();
                QFAIL("no error");
            } catch (const InvalidArgument& e) {
                QCOMPARE(e.message(), message);
            }
        };
        expect([&] { get_timezone_info(bad); });
        expect([&] { convert_to_utc(dt("2026-01-01 00:00:00"), bad); });
        expect([&] { convert_from_utc(dt("2026-01-01 00:00:00"), bad); });
        // The recurrence type is a valid one, so the zone is the only thing left to object to.
        expect([&] { get_next_occurrence(dt("2026-01-01 00:00:00"), QStringLiteral("daily"), bad); });
        expect([&] { calculate_send_time_preview(dt("2026-01-01 00:00:00"), bad); });
    }

    void info_data() {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("offset");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("dst");
        QTest::newRow("kolkata") << "2026-01-15 12:00:00"
                                 << "Asia/Kolkata"
                                 << "Asia - Kolkata"
                                 << "UTC+05:30" << 330 << false;
        // The sign covers hours and minutes together: UTC-03:30 is -(3 * 60 + 30) = -210 minutes,
        // not -180 + 30. The display name also turns the underscore of the zone name into a space.
        QTest::newRow("three and a half behind") << "2026-01-15 12:00:00"
                                                 << "America/St_Johns"
                                                 << "America - St Johns"
                                                 << "UTC-03:30" << -210 << false;
        // The two London rows differ only in the clock, so they show that offset and summer time
        // flag come from the present moment and not from the zone alone.
        QTest::newRow("london winter") << "2026-01-15 12:00:00"
                                       << "Europe/London"
                                       << "Europe - London"
                                       << "UTC+00:00" << 0 << false;
        QTest::newRow("london summer") << "2026-07-15 12:00:00"
                                       << "Europe/London"
                                       << "Europe - London"
                                       << "UTC+01:00" << 60 << true;
        QTest::newRow("new york") << "2026-01-15 12:00:00"
                                  << "America/New_York"
                                  << "America - New York"
                                  << "UTC-05:00" << -300 << false;
        QTest::newRow("utc") << "2026-07-15 12:00:00"
                             << "UTC"
                             << "UTC"
                             << "UTC+00:00" << 0 << false;
    }
    void info() {
        QFETCH(QString, now);
        QFETCH(QString, zone);
        // The clock must be set before get_timezone_info and stay alive to the end of the test,
        // because offset_minutes() reads the time again when it is called.
        test::FakeClock clock(*DateTime::parse(now));
        const TimezoneInfo info = get_timezone_info(zone);
        QCOMPARE(info.name, zone);
        QTEST(info.display_name, "display");
        QTEST(info.utc_offset, "offset");
        QTEST(info.offset_minutes(), "minutes");
        QTEST(info.is_dst, "dst");
        // Compares instants, whichever zone current_time is expressed in. The line after it checks
        // that this zone is the requested one, as far as the offset shows: 330 minutes for Kolkata
        // must equal 19800 seconds.
        QCOMPARE(DateTime::fromQDateTime(info.current_time), *DateTime::parse(now));
        QCOMPARE(info.current_time.offsetFromUtc(), info.offset_minutes() * 60);
    }

    // The text in utc_offset is fixed when the info is made, while offset_minutes() works out the
    // offset for the time of the call. An info kept from January into July therefore reports 60
    // minutes next to the text UTC+00:00, and callers that need both to agree have to fetch a new
    // one.
    void offsetMinutesIsAskedAfresh() {
        test::FakeClock clock(dt("2026-01-15 12:00:00"));
        const TimezoneInfo info = get_timezone_info(QStringLiteral("Europe/London"));
        QCOMPARE(info.offset_minutes(), 0);
        clock.set(dt("2026-07-15 12:00:00"));
        QCOMPARE(info.offset_minutes(), 60);
        QCOMPARE(info.utc_offset, QStringLiteral("UTC+00:00"));
    }

    void display_data() {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<bool>("withZone");
        QTest::addColumn<bool>("withSeconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("new york") << "2026-01-15 14:00:00"
                                  << "America/New_York" << true << false << "2026-01-15 09:00 EST";
        QTest::newRow("new york summer") << "2026-07-15 14:00:00"
                                         << "America/New_York" << true << false << "2026-07-15 10:00 EDT";
        QTest::newRow("seconds") << "2026-01-15 14:00:59.900000"
                                 << "Europe/Paris" << true << true << "2026-01-15 15:00:59 CET";
        // 59.9 seconds would round up to the next minute. Cutting gives 23:00, so a time is never
        // shown before it has been reached.
        QTest::newRow("seconds are cut, not rounded") << "2026-01-15 14:00:59.900000"
                                                      << "Asia/Tokyo" << false << false << "2026-01-15 23:00";
        // Some zones have no letter abbreviation in the zone database, and the signed number
        // stands in its place.
        QTest::newRow("numeric abbreviation") << "2026-01-15 14:00:00"
                                              << "Asia/Dubai" << true << false << "2026-01-15 18:00 +04";
        // Showing a time must not fail on a bad zone name. The time is left in UTC and labelled
        // so, which keeps the text true even though the requested zone is ignored.
        QTest::newRow("unknown zone shown as utc") << "2026-01-15 14:00:00"
                                                   << "Nowhere/City" << true << false << "2026-01-15 14:00 UTC";
        QTest::newRow("empty zone shown as utc") << "2026-01-15 14:00:00"
                                                 << "" << true << true << "2026-01-15 14:00:00 UTC";
    }
    void display() {
        QFETCH(QString, utc);
        QFETCH(QString, zone);
        QFETCH(bool, withZone);
        QFETCH(bool, withSeconds);
        QTEST(format_datetime_for_display(*DateTime::parse(utc), zone, withZone, withSeconds), "text");
    }

    // Recurrences keep the local time of day in the schedule's zone.
    void nextOccurrence_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("next");
        // February has no 31st, so the day is cut to the last one of the month. It does not run
        // over into March.
        QTest::newRow("monthly from the 31st") << "2026-01-31 14:00:00"
                                               << "monthly"
                                               << "UTC"
                                               << "2026-02-28 14:00:00";
        QTest::newRow("monthly into a leap february") << "2028-01-31 14:00:00"
                                                      << "monthly"
                                                      << "UTC"
                                                      << "2028-02-29 14:00:00";
        QTest::newRow("monthly 31 march to 30 april") << "2026-03-31 08:00:00"
                                                      << "monthly"
                                                      << "UTC"
                                                      << "2026-04-30 08:00:00";
        QTest::newRow("monthly over the new year") << "2027-12-15 10:00:00"
                                                   << "monthly"
                                                   << "UTC"
                                                   << "2028-01-15 10:00:00";
        // 23:00 UTC on 30 January is 08:00 on 31 January in Tokyo. A month later that is 28
        // February 08:00 local, or 27 February 23:00 UTC. Counting in UTC would have kept the 30th
        // as the day and landed on 28 February instead.
        QTest::newRow("monthly counts local days") << "2026-01-30 23:00:00"
                                                   << "monthly"
                                                   << "Asia/Tokyo"
                                                   << "2026-02-27 23:00:00";
        // 22:00 UTC is 09:00 the next morning in Sydney at 11 hours ahead. On 15 April the offset
        // is 10 hours, so the same 09:00 is 23:00 UTC.
        QTest::newRow("monthly across sydney autumn") << "2026-03-14 22:00:00"
                                                      << "monthly"
                                                      << "Australia/Sydney"
                                                      << "2026-04-14 23:00:00";
        // 14:00 UTC is 09:00 in New York in winter. A week later 09:00 is on summer time and comes
        // at 13:00 UTC, so the two runs are an hour less than seven days apart.
        QTest::newRow("weekly across spring forward") << "2026-03-03 14:00:00"
                                                      << "weekly"
                                                      << "America/New_York"
                                                      << "2026-03-10 13:00:00";
        QTest::newRow("daily across spring forward") << "2026-03-07 14:00:00"
                                                     << "daily"
                                                     << "America/New_York"
                                                     << "2026-03-08 13:00:00";
        // The opposite case: 09:00 local moves from 13:00 to 14:00 UTC, and the runs are 25 hours
        // apart.
        QTest::newRow("daily across fall back") << "2026-10-31 13:00:00"
                                                << "daily"
                                                << "America/New_York"
                                                << "2026-11-01 14:00:00";
        // The base is 01:30 local, a time that occurs twice on the next day. The first reading is
        // taken, as in convert_to_utc, so the run comes exactly 24 hours later.
        QTest::newRow("daily into the fold") << "2026-10-31 05:30:00"
                                             << "daily"
                                             << "America/New_York"
                                             << "2026-11-01 05:30:00";
        // Two weeks are counted as 14 local days: 09:00 London time is 08:00 UTC before the change
        // and 09:00 UTC after it.
        QTest::newRow("biweekly across london autumn") << "2026-10-20 08:00:00"
                                                       << "biweekly"
                                                       << "Europe/London"
                                                       << "2026-11-03 09:00:00";
        QTest::newRow("daily keeps microseconds") << "2026-05-01 10:00:00.000001"
                                                  << "daily"
                                                  << "UTC"
                                                  << "2026-05-02 10:00:00.000001";
    }
    void nextOccurrence() {
        QFETCH(QString, base);
        QFETCH(QString, type);
        QFETCH(QString, zone);
        QFETCH(QString, next);
        QCOMPARE(get_next_occurrence(*DateTime::parse(base), type, zone), *DateTime::parse(next));
    }

    // Every run counts from the run the user chose, never from the run before it: a short month or a skipped
    // hour moves that one run only.
    void runsCountFromTheChosenRun_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QStringList>("runs");
        // The cut to 28 February must not stick. Counted from the run before, March would fall on
        // the 28th as well; counted from 31 January it returns to the 31st.
        QTest::newRow("monthly on the 31st")
            << "2027-01-31 10:00:00"
            << "monthly"
            << "UTC" << timeList("2027-02-28 10:00:00,2027-03-31 10:00:00,2027-04-30 10:00:00,2027-05-31 10:00:00");
        QTest::newRow("monthly on the 30th over a leap february")
            << "2028-01-30 09:00:00"
            << "monthly"
            << "UTC" << timeList("2028-02-29 09:00:00,2028-03-30 09:00:00");
        QTest::newRow("monthly on the 31st in tokyo")
            << "2027-01-31 01:00:00"
            << "monthly"
            << "Asia/Tokyo" << timeList("2027-02-28 01:00:00,2027-03-31 01:00:00");
        // 02:30 does not exist in Berlin on 28 March 2027: that day it goes at 03:30, the next at 02:30 again.
        QTest::newRow("daily 02:30 berlin over spring forward")
            << "2027-03-26 01:30:00"
            << "daily"
            << "Europe/Berlin"
            << timeList("2027-03-27 01:30:00,2027-03-28 01:30:00,2027-03-29 00:30:00,2027-03-30 00:30:00");
        // The chosen run is 02:30 local at 5 hours behind UTC. On 14 March that time is skipped
        // and the old offset gives 07:30 UTC again; on 15 March 02:30 exists on summer time and is
        // 06:30 UTC.
        QTest::newRow("daily 02:30 new york over spring forward")
            << "2027-03-12 07:30:00"
            << "daily"
            << "America/New_York" << timeList("2027-03-13 07:30:00,2027-03-14 07:30:00,2027-03-15 06:30:00");
        // 02:30 occurs twice on 31 October and the first reading, 2 hours ahead, is 00:30 UTC.
        // From 1 November the zone is 1 hour ahead and the same local time is 01:30 UTC.
        QTest::newRow("daily 02:30 berlin back in winter")
            << "2027-10-29 00:30:00"
            << "daily"
            << "Europe/Berlin" << timeList("2027-10-30 00:30:00,2027-10-31 00:30:00,2027-11-01 01:30:00");
        QTest::newRow("weekly 02:30 berlin over spring forward")
            << "2027-03-21 01:30:00"
            << "weekly"
            << "Europe/Berlin" << timeList("2027-03-28 01:30:00,2027-04-04 00:30:00");
    }
    void runsCountFromTheChosenRun() {
        QFETCH(QString, chosen);
        QFETCH(QString, type);
        QFETCH(QString, zone);
        QFETCH(QStringList, runs);
        DateTime after = *DateTime::parse(chosen);
        // The chosen time is passed unchanged on each round and only the lower bound moves on to
        // the run just found. Passing the last run as the chosen time would make a shortened month
        // or a shifted hour permanent.
        for (const QString& expected : runs) {
            const DateTime next = next_occurrence_after(*DateTime::parse(chosen), type, zone, after);
            QCOMPARE(next.toDbString(), DateTime::parse(expected)->toDbString());
            after = next;
        }
    }

    // Missed runs are skipped to the first one after the given time, still on the chosen day and hour.
    void catchUpKeepsTheChosenRun_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("next");
        QTest::newRow("monthly 31st, months later") << "2027-01-31 10:00:00"
                                                    << "monthly"
                                                    << "UTC"
                                                    << "2027-12-05 00:00:00"
                                                    << "2027-12-31 10:00:00";
        // The bound itself is excluded: a time equal to a run gives the run after it. A caller can
        // therefore pass the run just done without getting it back.
        QTest::newRow("exactly at a run") << "2027-01-31 10:00:00"
                                          << "monthly"
                                          << "UTC"
                                          << "2027-03-31 10:00:00"
                                          << "2027-04-30 10:00:00";
        // The choice is 02:30 local on winter time. By 12:00 UTC on 1 June that day's run is past,
        // so the next is 2 June at 02:30 on summer time, or 00:30 UTC.
        QTest::newRow("daily berlin, winter choice in summer") << "2027-01-10 01:30:00"
                                                               << "daily"
                                                               << "Europe/Berlin"
                                                               << "2027-06-01 12:00:00"
                                                               << "2027-06-02 00:30:00";
        // The 14-day rhythm holds over the years: 183 steps from 1 January 2020 are 2562 days and
        // end on 6 January 2027. The step before ends on 23 December 2026, ahead of the bound.
        QTest::newRow("biweekly, years later") << "2020-01-01 09:00:00"
                                               << "biweekly"
                                               << "UTC"
                                               << "2027-01-01 09:00:00"
                                               << "2027-01-06 09:00:00";
    }
    void catchUpKeepsTheChosenRun() {
        QFETCH(QString, chosen);
        QFETCH(QString, type);
        QFETCH(QString, zone);
        QFETCH(QString, after);
        QFETCH(QString, next);
        QCOMPARE(next_occurrence_after(*DateTime::parse(chosen), type, zone, *DateTime::parse(after)).toDbString(),
                 DateTime::parse(next)->toDbString());
    }

    // A daily run counted from the wall-clock time chosen on the day of a clock change, in each kind of zone: a time
    // the clocks skip runs once with the offset before the change and at the chosen time every day after; a time
    // that occurs twice runs at its first reading; a zone without changes keeps its time (Kolkata).
    void chosenTimeOfDayOutlivesTheChange_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("chosen");   // local
        QTest::addColumn<QStringList>("runs"); // UTC, the chosen day's first
        // The skipped 02:30 first runs at 07:30 UTC, which is 03:30 on the new clocks. The next
        // day 02:30 exists at 4 hours behind, hence 06:30 UTC.
        QTest::newRow("new york spring gap")
            << "America/New_York"
            << "2028-03-12 02:30:00" << timeList("2028-03-12 07:30:00,2028-03-13 06:30:00,2028-03-14 06:30:00");
        QTest::newRow("new york autumn fold")
            << "America/New_York"
            << "2028-11-05 01:30:00" << timeList("2028-11-05 05:30:00,2028-11-06 06:30:00,2028-11-07 06:30:00");
        QTest::newRow("london spring gap")
            << "Europe/London"
            << "2028-03-26 01:30:00" << timeList("2028-03-26 01:30:00,2028-03-27 00:30:00,2028-03-28 00:30:00");
        QTest::newRow("london autumn fold")
            << "Europe/London"
            << "2028-10-29 01:30:00" << timeList("2028-10-29 00:30:00,2028-10-30 01:30:00");
        QTest::newRow("sydney spring gap")
            << "Australia/Sydney"
            << "2028-10-01 02:30:00" << timeList("2028-09-30 16:30:00,2028-10-01 15:30:00,2028-10-02 15:30:00");
        QTest::newRow("sydney autumn fold")
            << "Australia/Sydney"
            << "2028-04-02 02:30:00" << timeList("2028-04-01 15:30:00,2028-04-02 16:30:00");
        QTest::newRow("kolkata has no change")
            << "Asia/Kolkata"
            << "2028-03-12 02:30:00" << timeList("2028-03-11 21:00:00,2028-03-12 21:00:00");
        // Offsets here include quarter hours: 03:00 less 12:45 is 14:15 UTC the day before, and
        // from the next day 03:00 less 13:45 is 13:15 UTC. This catches code that assumes changes
        // at a full hour or offsets of whole hours.
        QTest::newRow("chatham spring gap")
            << "Pacific/Chatham"
            << "2028-09-24 03:00:00" << timeList("2028-09-23 14:15:00,2028-09-24 13:15:00,2028-09-25 13:15:00");
        QTest::newRow("chatham autumn fold")
            << "Pacific/Chatham"
            << "2028-04-02 03:00:00" << timeList("2028-04-01 13:15:00,2028-04-02 14:15:00");
    }
    void chosenTimeOfDayOutlivesTheChange() {
        QFETCH(QString, zone);
        QFETCH(QString, chosen);
        QFETCH(QStringList, runs);
        // Holds a wall-clock time although the type is also used for UTC; the zone given with it
        // in each call supplies the meaning.
        const DateTime local = dt(chosen.toLatin1().constData());
        QCOMPARE(convert_to_utc(local, zone).toDbString(), dt(runs[0].toLatin1().constData()).toDbString());
        DateTime after = convert_to_utc(local, zone);
        for (qsizetype i = 1; i < runs.size(); ++i) {
            // The local time is passed on rather than its UTC value. Once a skipped 02:30 has
            // become an instant it reads back as 03:30, and the later days would then run an hour
            // late.
            after = next_local_occurrence_after(local, QStringLiteral("daily"), zone, after);
            QCOMPARE(after.toDbString(), dt(runs[i].toLatin1().constData()).toDbString());
        }
    }

    void readingOfAChosenTime_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("abbrev");
        QTest::addColumn<QString>("other");
        using K = LocalTimeReading::Kind;
        // The abbreviation is the one in force at the resulting instant, not the one whose offset
        // was used. 02:30 taken at the winter offset is 07:30 UTC, when the clocks already show
        // 03:30 EDT.
        QTest::newRow("new york skipped") << "America/New_York"
                                          << "2028-03-12 02:30:00" << int(K::Skipped) << "EDT"
                                          << "";
        // For a time that occurs twice, the first reading supplies the abbreviation and the second
        // one goes into the other field. That field stays empty for the other kinds.
        QTest::newRow("new york repeated") << "America/New_York"
                                           << "2028-11-05 01:30:00" << int(K::Repeated) << "EDT"
                                           << "EST";
        QTest::newRow("new york plain") << "America/New_York"
                                        << "2028-11-05 03:30:00" << int(K::Unique) << "EST"
                                        << "";
        QTest::newRow("chatham skipped") << "Pacific/Chatham"
                                         << "2028-09-24 03:00:00" << int(K::Skipped) << "+1345"
                                         << "";
        QTest::newRow("sydney repeated") << "Australia/Sydney"
                                         << "2028-04-02 02:30:00" << int(K::Repeated) << "AEDT"
                                         << "AEST";
        QTest::newRow("utc") << "UTC"
                             << "2028-03-12 02:30:00" << int(K::Unique) << "UTC"
                             << "";
    }
    void readingOfAChosenTime() {
        QFETCH(QString, zone);
        QFETCH(QString, local);
        const LocalTimeReading r = read_local_time(dt(local.toLatin1().constData()), zone);
        // The column holds the kind as an int, so the result is converted the same way before the
        // two are compared.
        QTEST(int(r.kind), "kind");
        QTEST(r.abbrev, "abbrev");
        QTEST(r.other_abbrev, "other");
        // Both functions must settle on the same instant, or the user would be told of a different
        // time than the one scheduled.
        QCOMPARE(r.utc, convert_to_utc(dt(local.toLatin1().constData()), zone));
    }

    // One text for every planned or sent time: in the zone chosen, named; the date alone is that zone's date.
    void zonedTimes_data() {
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("date");
        QTest::newRow("new york summer") << "2028-05-04 13:00:00"
                                         << "America/New_York"
                                         << "2028-05-04 09:00 EDT (America/New_York)"
                                         << "2028-05-04";
        // 13:00 plus 12 hours 45 minutes is 01:45 on the next day, so the date alone has to move
        // as well. Taking the date from the UTC value would give the 4th.
        QTest::newRow("chatham, the next day") << "2028-05-04 13:00:00"
                                               << "Pacific/Chatham"
                                               << "2028-05-05 01:45 +1245 (Pacific/Chatham)"
                                               << "2028-05-05";
        QTest::newRow("kolkata") << "2028-05-04 20:00:00"
                                 << "Asia/Kolkata"
                                 << "2028-05-05 01:30 IST (Asia/Kolkata)"
                                 << "2028-05-05";
        QTest::newRow("sydney") << "2028-01-30 14:00:00"
                                << "Australia/Sydney"
                                << "2028-01-31 01:00 AEDT (Australia/Sydney)"
                                << "2028-01-31";
        QTest::newRow("london") << "2028-07-01 23:30:00"
                                << "Europe/London"
                                << "2028-07-02 00:30 BST (Europe/London)"
                                << "2028-07-02";
        // For UTC the abbreviation and the zone name are the same, so the name in brackets is left
        // out.
        QTest::newRow("utc names itself") << "2028-05-04 13:00:00"
                                          << "UTC"
                                          << "2028-05-04 13:00 UTC"
                                          << "2028-05-04";
    }
    void zonedTimes() {
        QFETCH(QString, utc);
        QFETCH(QString, zone);
        QTEST(format_zoned_time(*DateTime::parse(utc), zone), "text");
        QTEST(format_zoned_date(*DateTime::parse(utc), zone), "date");
    }

    // Times of no chosen zone are shown in the computer's zone, named.
    void displayZoneIsTheComputers() {
        const QByteArray old = qgetenv("TZ");
        // TZ applies to the whole process and stands in for the computer's own zone setting, so
        // the old value is saved first and put back at the end for the tests that follow.
        qputenv("TZ", "Australia/Sydney");
        QCOMPARE(display_timezone(), QStringLiteral("Australia/Sydney"));
        QCOMPARE(format_zoned_time(dt("2028-01-30 14:00:00")),
                 QStringLiteral("2028-01-31 01:00 AEDT (Australia/Sydney)"));
        // An unknown zone falls back to the computer's zone here, whereas
        // format_datetime_for_display falls back to UTC. The chosen instant tells them apart: UTC
        // would give 30 January.
        QCOMPARE(format_zoned_date(dt("2028-01-30 14:00:00"), QStringLiteral("Nowhere/City")),
                 QStringLiteral("2028-01-31"));
        // A null value means that TZ was not set at all. It is then removed again, since an empty
        // TZ is a setting of its own and not the same as none.
        if (old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
    }

    // A type without a next run, an unsupported one and one with the wrong case are each refused
    // with the type quoted. Types are matched exactly, as zone names are.
    void nextOccurrenceRefusesOtherTypes_data() {
        QTest::addColumn<QString>("type");
        QTest::newRow("once") << "once";
        QTest::newRow("yearly") << "yearly";
        QTest::newRow("capitalised") << "Daily";
    }
    void nextOccurrenceRefusesOtherTypes() {
        QFETCH(QString, type);
        try {
            get_next_occurrence(dt("2026-01-01 00:00:00"), type, QStringLiteral("UTC"));
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid recurrence type: ") + type);
        }
    }

    void daysInMonth_data() {
        QTest::addColumn<int>("year");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("days");
        QTest::newRow("leap") << 2024 << 2 << 29;
        QTest::newRow("common") << 2026 << 2 << 28;
        // 1900 can be divided by 4 and by 100 but not by 400, so it is no leap year; 2000 can be
        // divided by 400 and is one.
        QTest::newRow("century") << 1900 << 2 << 28;
        QTest::newRow("fourth century") << 2000 << 2 << 29;
        QTest::newRow("april") << 2026 << 4 << 30;
        QTest::newRow("december") << 2026 << 12 << 31;
        // A month outside the calendar gives 30 instead of an error.
        QTest::newRow("no such month") << 2026 << 13 << 30;
    }
    void daysInMonth() {
        QFETCH(int, year);
        QFETCH(int, month);
        QTEST(days_in_month(year, month), "days");
    }

    // Order and labels inside a region depend on the offsets at the time of the call, so the
    // groups are fetched again after the clock moves. The order of the regions themselves is
    // fixed.
    void groupsFollowTheSeason() {
        test::FakeClock clock(dt("2026-01-15 12:00:00"));
        TimezoneGroups groups = get_timezone_groups();
        QStringList regions;
        for (const auto& g : groups)
            regions << g.first;
        QCOMPARE(regions,
                 (QStringList{QStringLiteral("North America"), QStringLiteral("Europe"), QStringLiteral("Asia"),
                              QStringLiteral("Australia/Pacific"), QStringLiteral("Other")}));
        // The January offsets run -6, -3, 0, +2 and +2 hours. Cairo and Johannesburg tie, and
        // Cairo stands first.
        QCOMPARE(names(groups.last().second),
                 (QStringList{QStringLiteral("America/Mexico_City"), QStringLiteral("America/Sao_Paulo"),
                              QStringLiteral("UTC"), QStringLiteral("Africa/Cairo"),
                              QStringLiteral("Africa/Johannesburg")}));
        // Index 2 relies on the order just checked. UTC has no region part, so its label ends in
        // the bare name.
        QCOMPARE(groups.last().second.at(2).second, QStringLiteral("(UTC+00:00) UTC"));
        // Equal offsets keep the region's own order: New York before Toronto.
        const QStringList northAmerica = names(groups.first().second);
        QCOMPARE(northAmerica.first(), QStringLiteral("Pacific/Honolulu"));
        QVERIFY(northAmerica.indexOf(QStringLiteral("America/New_York")) <
                northAmerica.indexOf(QStringLiteral("America/Toronto")));

        // In July Cairo keeps summer time and moves ahead of Johannesburg.
        clock.set(dt("2026-07-15 12:00:00"));
        groups = get_timezone_groups();
        // Skips the three zones ahead of the African pair. Cairo is now at +3 hours and
        // Johannesburg still at +2, so the pair changes places.
        QCOMPARE(names(groups.last().second).mid(3),
                 (QStringList{QStringLiteral("Africa/Johannesburg"), QStringLiteral("Africa/Cairo")}));
        QCOMPARE(groups[1].second.first(),
                 ZoneChoice(QStringLiteral("Europe/London"), QStringLiteral("(UTC+01:00) Europe - London")));
    }

    void commonZones() {
        test::FakeClock clock(dt("2026-01-15 12:00:00"));
        // Adding or removing a common zone means changing this count and the one below.
        QCOMPARE(COMMON_TIMEZONES.size(), 38);

        const ZoneChoiceList byOffset = get_common_timezones();
        QCOMPARE(byOffset.size(), 38);
        QCOMPARE(byOffset.first(),
                 ZoneChoice(QStringLiteral("Pacific/Honolulu"), QStringLiteral("(UTC-10:00) Pacific - Honolulu")));
        // Compares each neighbouring pair: the offset must rise, or be equal with the names in
        // ascending order. The names break ties here, unlike in the groups. The offsets are read
        // under the same fake clock as the list, so both describe the same moment.
        for (int i = 1; i < byOffset.size(); ++i) {
            const int a = get_timezone_info(byOffset[i - 1].first).offset_minutes();
            const int b = get_timezone_info(byOffset[i].first).offset_minutes();
            QVERIFY2(a < b || (a == b && byOffset[i - 1].first < byOffset[i].first),
                     qPrintable(byOffset[i - 1].first + QLatin1Char(' ') + byOffset[i].first));
        }

        // With both flags off the list is sorted by zone name and the labels carry no offset. UTC
        // comes last because its first letter follows those of the region names.
        const ZoneChoiceList byName = get_common_timezones(false, false);
        QCOMPARE(byName.first(), ZoneChoice(QStringLiteral("Africa/Cairo"), QStringLiteral("Africa - Cairo")));
        QCOMPARE(byName.last(), ZoneChoice(QStringLiteral("UTC"), QStringLiteral("UTC")));
        QStringList sorted = names(byName);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(names(byName), sorted);
    }

    void preview() {
        const DateTime local = dt("2026-01-15 09:00:00");
        // The time is read as 09:00 in New York, which is 14:00 UTC, and then shown in each zone:
        // 06:00 in Los Angeles, 14:00 in London and 23:00 in Tokyo.
        const SendTimePreview defaults = calculate_send_time_preview(local, QStringLiteral("America/New_York"));
        QCOMPARE(defaults, (SendTimePreview{
                               {QStringLiteral("America/New_York"), QStringLiteral("2026-01-15 09:00 EST")},
                               {QStringLiteral("America/Los_Angeles"), QStringLiteral("2026-01-15 06:00 PST")},
                               {QStringLiteral("Europe/London"), QStringLiteral("2026-01-15 14:00 GMT")},
                               {QStringLiteral("Asia/Tokyo"), QStringLiteral("2026-01-15 23:00 JST")},
                           }));

        // A list given by the caller replaces the default zones, and the sender's own zone is not
        // added to it. Unknown names in the list are left out without an error, while an unknown
        // sender's zone is refused, as tested above.
        const SendTimePreview chosen = calculate_send_time_preview(
            local, QStringLiteral("UTC"), QStringList{QStringLiteral("Europe/Paris"), QStringLiteral("Nowhere/City")});
        QCOMPARE(chosen, (SendTimePreview{{QStringLiteral("Europe/Paris"), QStringLiteral("2026-01-15 10:00 CET")}}));

        // An empty list is a choice of no zones and gives an empty preview. It is not the same as
        // leaving the argument out, which brings in the defaults.
        QVERIFY(calculate_send_time_preview(local, QStringLiteral("UTC"), QStringList{}).isEmpty());
    }
};

// Runs with a core application only, so no display is needed. The moc file has to be included
// after the class, because a Q_OBJECT class defined in a source file gets its meta-object code
// from there.
QTEST_GUILESS_MAIN(TestTimezoneUtils)
#include "test_timezone_utils.moc"
