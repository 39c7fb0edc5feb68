/*
 * Checks the widget that turns a date, a time and a zone into one UTC instant a minimum lead ahead
 * of now. The fake clock has to exist before the widget, because the opening value is worked out
 * at construction. Input goes in through the zone selector and edit fields or through
 * set_datetime; results are read from the validity state, the UTC value, the labels and the
 * signals. The process runs on UTC, and the case that changes this restores it before checking
 * anything.
 */
#include "support/temp_database.h"
#include "ui/scheduling/schedule_date_time_widget.h"
#include "ui/scheduling/timezone_selector.h"
#include "utils/invalid_argument.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QTimeEdit>
#include <QtTest>
#include <ctime>

using namespace vonnel;

namespace {

// The earliest date of the date field is the computer's own date: pin the computer to UTC.
const bool g_utcZone = [] {
    // Run for its effect before main starts; the value itself is not read. tzset makes the C
    // library take up the new TZ, which setting the variable alone does not do.
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

// With the five-minute lead this gives 10:08:20, so the widget opens at 10:10. New York changes
// its clocks the next day and is still five hours behind here.
const DateTime NOW = DateTime::fromParts(2031, 3, 8, 10, 3, 20);

// Counts signals only from the call to listen, so nothing emitted by the constructor is included.
// The connection holds this, so the object must stay at its address while the widget can emit.
struct Emitted {
    QList<QPair<DateTime, QString>> changes;
    void listen(ScheduleDateTimeWidget& w) {
        QObject::connect(&w, &ScheduleDateTimeWidget::datetime_changed, &w,
                         [this](const DateTime& utc, const QString& zone) {
                             changes.append({utc, zone});
                         });
    }
};

// Uses the widget's own controls as a user would. The value is half-entered between the calls, so
// only the state after the last one means anything.
void choose(ScheduleDateTimeWidget& w, int y, int mo, int d, int h, int mi, const QString& zone) {
    w.timezone_selector()->set_timezone(zone);
    w.date_edit()->setDate(QDate(y, mo, d));
    w.time_edit()->setTime(QTime(h, mi));
}

QStringList previews(const ScheduleDateTimeWidget& w) {
    QStringList out;
    for (const auto& [zone, label] : w.preview_labels())
        out << label->text();
    return out;
}

} // namespace

class TestScheduleDateTimeWidget : public QObject {
    Q_OBJECT
private slots:
    // The widget opens on the computer's zone whatever its name: three parts, or an older name the zone database
    // links to another; its clock and fields read that zone's wall-clock time, not UTC's.
    void opensOnTheComputersZoneWhateverItsName_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<int>("offsetHours"); // at NOW, 2031-03-08 (standard time everywhere here)
        QTest::newRow("three parts") << QByteArray("America/Indiana/Petersburg") << -5;
        QTest::newRow("an older name, linked") << QByteArray("America/Argentina/ComodRivadavia") << -3;
        QTest::newRow("two parts") << QByteArray("Europe/Berlin") << 1;
    }
    void opensOnTheComputersZoneWhateverItsName() {
        QFETCH(QByteArray, tz);
        QFETCH(int, offsetHours);
        qputenv("TZ", tz);
        tzset();
        const test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w;
        // Back to UTC before the first check: a failing QCOMPARE returns at once and would leave
        // the later cases in this row's zone.
        qputenv("TZ", "UTC");
        tzset();
        QCOMPARE(w.timezone(), QString::fromLatin1(tz));
        QCOMPARE(w.timezone_selector()->combo()->currentData().toString(), QString::fromLatin1(tz));
        QVERIFY(!w.findChild<QLabel*>(QStringLiteral("unknownZoneNote")));
        // The next five-minute mark past the lead, in that zone's own time.
        const QDateTime wall = NOW.toQDateTime().addSecs(qint64(offsetHours) * 3600);
        // NOW plus seven minutes is 10:10:20, in the same hour as the opening mark. For Berlin
        // that makes 11, where a field reading UTC would show 10.
        QCOMPARE(w.time_edit()->time().hour(), wall.time().addSecs(7 * 60).hour());
    }

    void initial_value_is_the_next_five_minute_mark_past_the_lead_data() {
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::newRow("10:03:20") << NOW << QDate(2031, 3, 8) << QTime(10, 10);
        QTest::newRow("09:58:30") << DateTime::fromParts(2031, 3, 8, 9, 58, 30) << QDate(2031, 3, 8) << QTime(10, 5);
        // A sum that already sits on a mark moves on to the next one: 10:05:00 gives 10:10, not
        // 10:05.
        QTest::newRow("10:00:00") << DateTime::fromParts(2031, 3, 8, 10, 0, 0) << QDate(2031, 3, 8) << QTime(10, 10);
        QTest::newRow("10:04:59") << DateTime::fromParts(2031, 3, 8, 10, 4, 59) << QDate(2031, 3, 8) << QTime(10, 10);
        // Adding the lead gives 00:02:10, so the mark falls on the next day and the date has to
        // move with the time.
        QTest::newRow("23:57:10") << DateTime::fromParts(2031, 3, 8, 23, 57, 10) << QDate(2031, 3, 9) << QTime(0, 5);
    }
    void initial_value_is_the_next_five_minute_mark_past_the_lead() {
        QFETCH(DateTime, now);
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        test::FakeClock clock(now);
        ScheduleDateTimeWidget w;
        QCOMPARE(w.date_edit()->date(), date);
        QCOMPARE(w.time_edit()->time(), time);
        QCOMPARE(w.timezone(), QStringLiteral("UTC"));
        QVERIFY(w.is_valid());
        QCOMPARE(w.validation_label()->text(), QString());
        const DateTime expected =
            DateTime::fromParts(date.year(), date.month(), date.day(), time.hour(), time.minute());
        QCOMPARE(*w.utc_datetime(), expected);
        QCOMPARE(w.utc_label()->text(),
                 date.toString(u"yyyy-MM-dd") + time.toString(u" HH:mm") + QStringLiteral(" UTC"));
        // The earliest date comes from now, not from the opening value: in the 23:57:10 row the
        // field shows 9 March, but its minimum is 8 March.
        QCOMPARE(w.date_edit()->minimumDate(), now.toQDateTime().date());
    }

    // The bound is inclusive and counted to the second.
    void lead_rule_data() {
        QTest::addColumn<int>("lead");
        QTest::addColumn<int>("minute");
        QTest::addColumn<bool>("valid");
        QTest::newRow("exactly five") << 5 << 8 << true;
        QTest::newRow("one minute short of five") << 5 << 7 << false;
        QTest::newRow("exactly fifteen") << 15 << 18 << true;
        QTest::newRow("one minute short of fifteen") << 15 << 17 << false;
    }
    void lead_rule() {
        QFETCH(int, lead);
        QFETCH(int, minute);
        QFETCH(bool, valid);
        // No seconds here, so 10:08 is exactly 300 seconds ahead and passes, while 10:07 is 240
        // and fails.
        test::FakeClock clock(DateTime::fromParts(2031, 3, 8, 10, 3, 0));
        ScheduleDateTimeWidget w(nullptr, true, lead);
        Emitted emitted;
        emitted.listen(w);
        // The widget opens at 10:10 for a lead of five and at 10:20 for fifteen, so each row's
        // minute is a real change; setting an equal time would raise no signal.
        w.time_edit()->setTime(QTime(10, minute));
        QCOMPARE(w.is_valid(), valid);
        QCOMPARE(emitted.changes.size(), valid ? 1 : 0);
        QCOMPARE(w.validation_label()->text(),
                 valid ? QString() : QStringLiteral("Must be at least %1 minutes in the future").arg(lead));
        QCOMPARE(w.utc_label()->text(),
                 valid ? QStringLiteral("2031-03-08 10:%1 UTC").arg(minute, 2, 10, QLatin1Char('0'))
                       : QStringLiteral("Invalid"));
    }

    void changing_the_zone_reevaluates_the_wall_clock_time() {
        test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w;
        Emitted emitted;
        emitted.listen(w);
        QList<bool> evaluations;
        // Unlike datetime_changed, this signal also reports invalid results, so the list shows one
        // evaluation for each zone change.
        connect(&w, &ScheduleDateTimeWidget::evaluated, &w, [&](bool valid) { evaluations << valid; });

        // 10:10 in Tokyo is 01:10 UTC, long past.
        w.timezone_selector()->set_timezone(QStringLiteral("Asia/Tokyo"));
        QVERIFY(!w.is_valid());
        QVERIFY(!w.utc_datetime());
        QCOMPARE(w.utc_label()->text(), QStringLiteral("Invalid"));
        QCOMPARE(previews(w), QStringList(4, QStringLiteral("-")));
        QVERIFY(emitted.changes.isEmpty());

        w.timezone_selector()->set_timezone(QStringLiteral("America/New_York"));
        QVERIFY(w.is_valid());
        QCOMPARE(emitted.changes.size(), 1);
        // The fields kept 10:10 through both zone changes; five hours behind UTC, that is 15:10.
        QCOMPARE(emitted.changes[0].first, DateTime::fromParts(2031, 3, 8, 15, 10));
        QCOMPARE(emitted.changes[0].second, QStringLiteral("America/New_York"));
        QCOMPARE(evaluations, (QList<bool>{false, true}));
    }

    // Wall-clock times in a clock change: a skipped time takes the offset before the change, a repeated one its
    // first occurrence.
    void clock_changes_resolve_to_one_instant_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<DateTime>("local");
        QTest::addColumn<QString>("utcText");
        // 02:30 is skipped that night; the offset before the change, five hours behind, makes it
        // 07:30 UTC.
        QTest::newRow("New York gap") << QStringLiteral("America/New_York") << DateTime::fromParts(2031, 3, 9, 2, 30)
                                      << QStringLiteral("2031-03-09 07:30 UTC");
        // 01:30 comes twice; the first is still summer time, four hours behind, hence 05:30 and
        // not 06:30 UTC.
        QTest::newRow("New York overlap")
            << QStringLiteral("America/New_York") << DateTime::fromParts(2031, 11, 2, 1, 30)
            << QStringLiteral("2031-11-02 05:30 UTC");
        QTest::newRow("Berlin gap") << QStringLiteral("Europe/Berlin") << DateTime::fromParts(2031, 3, 30, 2, 30)
                                    << QStringLiteral("2031-03-30 01:30 UTC");
        QTest::newRow("Berlin overlap") << QStringLiteral("Europe/Berlin") << DateTime::fromParts(2031, 10, 26, 2, 30)
                                        << QStringLiteral("2031-10-26 00:30 UTC");
        // The first 02:30 is still summer time, eleven hours ahead, which lands on the previous
        // day in UTC.
        QTest::newRow("Sydney overlap") << QStringLiteral("Australia/Sydney") << DateTime::fromParts(2031, 4, 6, 2, 30)
                                        << QStringLiteral("2031-04-05 15:30 UTC");
        QTest::newRow("Sydney gap") << QStringLiteral("Australia/Sydney") << DateTime::fromParts(2031, 10, 5, 2, 30)
                                    << QStringLiteral("2031-10-04 16:30 UTC");
    }
    void clock_changes_resolve_to_one_instant() {
        QFETCH(QString, zone);
        QFETCH(DateTime, local);
        QFETCH(QString, utcText);
        test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w;
        // The false marks the value as wall-clock time in the zone instead of UTC.
        w.set_datetime(local, zone, false);
        QCOMPARE(w.timezone(), zone);
        // A skipped time is not moved: 02:30 is read back as entered, and only the UTC value shows
        // how it was resolved.
        QCOMPARE(w.local_datetime(), local);
        QVERIFY(w.is_valid());
        QCOMPARE(w.utc_label()->text(), utcText);
    }

    // The same instant in the four reference zones, with the abbreviation of that instant: New York has moved to
    // summer time on 9 March, London not yet.
    void preview_shows_the_instant_in_each_reference_zone_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("before the US change")
            << QDate(2031, 3, 8)
            << QStringList{QStringLiteral("2031-03-08 09:00 EST"), QStringLiteral("2031-03-08 06:00 PST"),
                           QStringLiteral("2031-03-08 14:00 GMT"), QStringLiteral("2031-03-08 23:00 JST")};
        // 09:00 in New York is now 13:00 UTC instead of 14:00, so London and Tokyo show an hour
        // less than in the row before.
        QTest::newRow("after the US change")
            << QDate(2031, 3, 10)
            << QStringList{QStringLiteral("2031-03-10 09:00 EDT"), QStringLiteral("2031-03-10 06:00 PDT"),
                           QStringLiteral("2031-03-10 13:00 GMT"), QStringLiteral("2031-03-10 22:00 JST")};
        QTest::newRow("after the UK change")
            << QDate(2031, 4, 1)
            << QStringList{QStringLiteral("2031-04-01 09:00 EDT"), QStringLiteral("2031-04-01 06:00 PDT"),
                           QStringLiteral("2031-04-01 14:00 BST"), QStringLiteral("2031-04-01 22:00 JST")};
    }
    void preview_shows_the_instant_in_each_reference_zone() {
        QFETCH(QDate, date);
        QFETCH(QStringList, expected);
        test::FakeClock clock(DateTime::fromParts(2031, 3, 8, 1, 0, 0));
        ScheduleDateTimeWidget w;
        choose(w, date.year(), date.month(), date.day(), 9, 0, QStringLiteral("America/New_York"));
        QVERIFY(w.is_valid());
        QCOMPARE(previews(w), expected);
    }

    void without_preview_there_are_no_preview_labels() {
        test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w(nullptr, false);
        QVERIFY(w.preview_labels().isEmpty());
        QVERIFY(w.is_valid());
    }

    void set_datetime_converts_from_utc_and_refuses_unknown_zones() {
        test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w;
        // 13:00 UTC is 09:00 in New York, by then four hours behind. The 45 seconds are dropped,
        // so the instant read back is 13:00:00.
        w.set_datetime(DateTime::fromParts(2031, 3, 10, 13, 0, 45), QStringLiteral("America/New_York"));
        QCOMPARE(w.date_edit()->date(), QDate(2031, 3, 10));
        QCOMPARE(w.time_edit()->time(), QTime(9, 0));
        QCOMPARE(*w.utc_datetime(), DateTime::fromParts(2031, 3, 10, 13, 0));

        // The refused call carries another date and time, so the checks after it would notice if
        // part of it had been applied before the zone was rejected.
        try {
            w.set_datetime(DateTime::fromParts(2031, 4, 1, 8, 0), QStringLiteral("Nowhere/City"));
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid timezone: Nowhere/City"));
        }
        QCOMPARE(w.date_edit()->date(), QDate(2031, 3, 10));
        QCOMPARE(w.time_edit()->time(), QTime(9, 0));
        QCOMPARE(w.timezone(), QStringLiteral("America/New_York"));
    }

    // Validity was decided when the time was chosen; a fresh evaluation against the clock of now decides again.
    void revalidate_checks_the_lead_against_the_present() {
        test::FakeClock clock(NOW);
        ScheduleDateTimeWidget w;
        QVERIFY(w.is_valid());
        // The chosen 10:10 was 6 minutes 40 seconds ahead; at 10:06:20 only 3 minutes 40 seconds
        // are left, less than the lead.
        clock.advanceSecs(3 * 60);
        // Passing time alone does not change the stored verdict; a caller about to act on the
        // value has to call revalidate first.
        QVERIFY(w.is_valid());
        QVERIFY(!w.revalidate());
        QVERIFY(!w.utc_datetime());
        QCOMPARE(w.validation_label()->text(), QStringLiteral("Must be at least 5 minutes in the future"));
    }
};

QTEST_MAIN(TestScheduleDateTimeWidget)
#include "test_schedule_date_time_widget.moc"
