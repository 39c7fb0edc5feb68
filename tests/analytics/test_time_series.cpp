/*
 * Checks how campaign events are counted into hourly, daily, weekly and monthly points, how gaps
 * between points are filled, and how a series reports its totals and JSON. The tests that query
 * build a Fixture, add and commit events through its session, and let a TimeSeriesAggregator on
 * that same session read them back. The gap-filling and aggregate tests assemble a TimeSeries by
 * hand and need no database. In the table-driven tests the points are flattened to
 * "timestamp=count" strings, so one list comparison covers order, stamps and counts together.
 */
#include "analytics/time_series.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/json_writer.h"

#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// The parse result is dereferenced unchecked, so the text must be a valid timestamp in Latin-1.
DateTime at(const char* text) {
    return *DateTime::parse(QString::fromLatin1(text));
}

// "YYYY-MM-DD HH:MM:SS=n" per point, for compact expectations.
QStringList describe(const TimeSeries& series) {
    // The points keep the order of the series, so a comparison with an expected list fails on
    // wrong ordering as well as on wrong counts.
    QStringList out;
    for (const auto& p : series.points)
        out << QStringLiteral("%1=%2").arg(p.datetime_str()).arg(p.value);
    return out;
}

// Member order matters here: the session comes from the database and both campaigns are added
// through the session, so each must be initialised after the one it uses. Destruction runs in
// reverse, which lets the session go before its database.
struct Fixture {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    qint64 campaign = addCampaign(*s, QStringLiteral("Winter appeal"));
    qint64 other = addCampaign(*s, QStringLiteral("Other"));

    // Adds one event per stamp to the main campaign, all for the same address, and commits once
    // after the loop. Repeated stamps are separate events and count separately.
    void events(const QStringList& stamps, const QString& type = QStringLiteral("open")) {
        for (const QString& t : stamps)
            addEvent(*s, campaign, type, *DateTime::parse(t), QStringLiteral("a@x.org"), std::nullopt);
        s->commit();
    }
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data supplies the rows for
// its namesake, which then runs once per row.
class TestTimeSeries : public QObject {
    Q_OBJECT

private slots:
    // The column names and types must match the QFETCH calls in the test below, because Qt looks
    // them up by name at run time.
    void bucketsFollowSqliteGrouping_data() {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("expected");

        // 09:05 and 09:55:59.999999 share the 09:00 bucket, giving 2. Midnight is listed fourth
        // but expected first, so points come out in time order, and hours without events give no
        // point at all.
        QTest::newRow("hourly across a day")
            << u"hourly"_s
            << QStringList{u"2026-03-02 09:05:00"_s, u"2026-03-02 09:55:59.999999"_s, u"2026-03-02 10:00:00"_s,
                           u"2026-03-02 00:00:00"_s, u"2026-03-02 23:59:59"_s}
            << u"2026-03-02 00:00:00"_s << u"2026-03-02 23:59:59"_s
            << QStringList{u"2026-03-02 00:00:00=1"_s, u"2026-03-02 09:00:00=2"_s, u"2026-03-02 10:00:00=1"_s,
                           u"2026-03-02 23:00:00=1"_s};
        // Both bounds count to the microsecond: 08:00:00 and 18:00:00 are kept, while
        // 07:59:59.999999 and 18:00:00.000001 fall outside. The first point is stamped midnight on
        // 1 March, which is earlier than the start of the range itself.
        QTest::newRow("range ends inclusive, outside left out")
            << u"daily"_s
            << QStringList{u"2026-03-01 08:00:00"_s, u"2026-03-01 07:59:59.999999"_s, u"2026-03-03 18:00:00"_s,
                           u"2026-03-03 18:00:00.000001"_s}
            << u"2026-03-01 08:00:00"_s << u"2026-03-03 18:00:00"_s
            << QStringList{u"2026-03-01 00:00:00=1"_s, u"2026-03-03 00:00:00=1"_s};
        // The January half is stamped Thursday 1 January, the first day in it with an event, and
        // not the Monday on which the calendar week began.
        QTest::newRow("weekly across a year boundary")
            << u"weekly"_s
            << QStringList{u"2025-12-29 10:00:00"_s, u"2025-12-31 10:00:00"_s, u"2026-01-01 10:00:00"_s,
                           u"2026-01-04 10:00:00"_s, u"2026-01-05 10:00:00"_s}
            << u"2025-12-01 00:00:00"_s
            << u"2026-01-31 00:00:00"_s
            // Mon 29 Dec - Sun 4 Jan is one calendar week but two u"%W"_s buckets; 5 Jan starts week 01.
            << QStringList{u"2025-12-29 00:00:00=2"_s, u"2026-01-01 00:00:00=2"_s, u"2026-01-05 00:00:00=1"_s};
        // 14 and 16 January 2026 are a Wednesday and a Friday of one week. The stamp is midnight
        // of the earlier event day, although that event is added second, and not Monday the 12th.
        QTest::newRow("weekly stamped at first day with an event")
            << u"weekly"_s << QStringList{u"2026-01-16 09:00:00"_s, u"2026-01-14 23:00:00"_s}
            << u"2026-01-01 00:00:00"_s << u"2026-01-31 00:00:00"_s << QStringList{u"2026-01-14 00:00:00=2"_s};
        // One second separates the last January event from the first February one, yet they land
        // in different buckets. February 2024 and February 2026 also stay apart, so the bucket
        // depends on the year as well as the month.
        QTest::newRow("monthly across February")
            << u"monthly"_s
            << QStringList{u"2026-01-31 23:59:59"_s, u"2026-02-01 00:00:00"_s, u"2026-02-28 23:59:59"_s,
                           u"2026-03-01 00:00:00"_s, u"2024-02-29 12:00:00"_s}
            << u"2024-01-01 00:00:00"_s << u"2026-12-31 00:00:00"_s
            << QStringList{u"2024-02-01 00:00:00=1"_s, u"2026-01-01 00:00:00=1"_s, u"2026-02-01 00:00:00=2"_s,
                           u"2026-03-01 00:00:00=1"_s};
        // A reversed range is not an error: the query gives a series without points.
        QTest::newRow("end before start is empty")
            << u"daily"_s << QStringList{u"2026-03-02 09:00:00"_s} << u"2026-03-05 00:00:00"_s
            << u"2026-03-01 00:00:00"_s << QStringList{};
    }
    void bucketsFollowSqliteGrouping() {
        QFETCH(QString, interval);
        QFETCH(QStringList, events);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, expected);
        Fixture f;
        f.events(events);
        // Noise the query must leave out: another type and another campaign in the same range.
        f.events(events, QStringLiteral("click"));
        // The same stamps go to the other campaign as "open" events, so a query that forgot to
        // filter by campaign would double each count.
        for (const QString& t : events)
            addEvent(*f.s, f.other, QStringLiteral("open"), *DateTime::parse(t), QStringLiteral("b@x.org"),
                     std::nullopt);
        f.s->commit();

        TimeSeriesAggregator agg(*f.s);
        // This overload takes the interval as text. The comparison with toString below checks that
        // the name survives the trip through the enum.
        const TimeSeries series = agg.get_series(f.campaign, QStringLiteral("open"), *DateTime::parse(start),
                                                 *DateTime::parse(end), interval);
        QCOMPARE(describe(series), expected);
        QCOMPARE(toString(series.interval), interval);
        QCOMPARE(series.campaign_id, std::optional<qint64>(f.campaign));
        for (const auto& p : series.points)
            QCOMPARE(p.event_type, QStringLiteral("open"));
    }

    void fillGapsWalksEveryStep_data() {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("points");
        QTest::addColumn<QStringList>("expected");

        // Both ends are included, so 1 to 5 March gives five steps: two keep their counts and
        // three receive the fill value.
        QTest::newRow("daily") << u"daily"_s << u"2026-03-01 00:00:00"_s << u"2026-03-05 00:00:00"_s
                               << QStringList{u"2026-03-01 00:00:00=4"_s, u"2026-03-04 00:00:00=2"_s}
                               << QStringList{u"2026-03-01 00:00:00=4"_s, u"2026-03-02 00:00:00=-1"_s,
                                              u"2026-03-03 00:00:00=-1"_s, u"2026-03-04 00:00:00=2"_s,
                                              u"2026-03-05 00:00:00=-1"_s};
        // The walk begins at 10:00, the hour that contains 10:30, and still reaches 12:00 because
        // that step starts before the end at 12:10.
        QTest::newRow("hourly starts at the hour")
            << u"hourly"_s << u"2026-03-01 10:30:00"_s << u"2026-03-01 12:10:00"_s
            << QStringList{u"2026-03-01 11:00:00=3"_s}
            << QStringList{u"2026-03-01 10:00:00=-1"_s, u"2026-03-01 11:00:00=3"_s, u"2026-03-01 12:00:00=-1"_s};
        // The start drops back to 1 November, losing its day, time and fraction. Steps then follow
        // calendar months across the year change up to 1 February, the last one not after 10
        // February.
        QTest::newRow("monthly over New Year") << u"monthly"_s << u"2025-11-15 08:00:00.250000"_s
                                               << u"2026-02-10 00:00:00"_s << QStringList{u"2025-12-01 00:00:00=7"_s}
                                               << QStringList{u"2025-11-01 00:00:00=-1"_s, u"2025-12-01 00:00:00=7"_s,
                                                              u"2026-01-01 00:00:00=-1"_s, u"2026-02-01 00:00:00=-1"_s};
        // Steps run Mon 29 Dec, 5 Jan, 12 Jan; both halves of the split u"%W"_s week land in the first.
        QTest::newRow("weekly split week keeps both halves")
            << u"weekly"_s << u"2025-12-29 00:00:00"_s << u"2026-01-18 00:00:00"_s
            << QStringList{u"2025-12-31 00:00:00=1"_s, u"2026-01-01 00:00:00=2"_s, u"2026-01-14 00:00:00=5"_s}
            << QStringList{u"2025-12-29 00:00:00=3"_s, u"2026-01-05 00:00:00=-1"_s, u"2026-01-12 00:00:00=5"_s};
    }
    void fillGapsWalksEveryStep() {
        QFETCH(QString, interval);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, points);
        QFETCH(QStringList, expected);
        TimeSeries series;
        series.interval = time_interval_from_string(interval);
        series.start_date = *DateTime::parse(start);
        series.end_date = *DateTime::parse(end);
        series.event_type = QStringLiteral("click");
        series.campaign_id = 3;
        // Each entry is split at the equals sign, so "2026-03-01 00:00:00=4" becomes that
        // timestamp and the value 4.
        for (const QString& p : points)
            series.add_point(*DateTime::parse(p.section(QLatin1Char('='), 0, 0)),
                             p.section(QLatin1Char('='), 1).toLongLong());
        // A copy taken before the call, compared at the end to prove that fill_gaps returns a new
        // series and leaves its argument's points alone.
        const TimeSeries before = series;

        // Filling with -1 tells an inserted step apart from a real count, which is not negative.
        const TimeSeries filled = TimeSeriesAggregator::fill_gaps(series, -1);
        QCOMPARE(describe(filled), expected);
        QCOMPARE(filled.event_type, QStringLiteral("click"));
        QCOMPARE(filled.campaign_id, std::optional<qint64>(3));
        for (const auto& p : filled.points)
            QCOMPARE(p.event_type, QStringLiteral("click"));
        QCOMPARE(describe(series), describe(before));
    }

    // With no points there is nothing to fill around: the nine-day range yields no points instead
    // of nine zeros.
    void fillGapsOfEmptySeriesStaysEmpty() {
        TimeSeries series;
        series.start_date = at("2026-03-01 00:00:00");
        series.end_date = at("2026-03-09 00:00:00");
        QVERIFY(TimeSeriesAggregator::fill_gaps(series).points.empty());
    }

    void aggregatesAndDict() {
        TimeSeries series;
        series.interval = TimeInterval::HOURLY;
        series.start_date = at("2026-03-01 10:00:00");
        series.end_date = at("2026-03-01 11:59:59.500000");
        series.event_type = QStringLiteral("open");
        series.campaign_id = 9;
        // With no points the average is 0.0, not a division by zero, and the maximum and minimum
        // are 0 too.
        QCOMPARE(series.average(), 0.0);
        QCOMPARE(series.max_value(), 0);
        QCOMPARE(series.min_value(), 0);
        series.add_point(at("2026-03-01 10:00:00"), 1);
        series.add_point(at("2026-03-01 11:00:00.750000"), 2);
        QCOMPARE(series.total(), 3);
        QCOMPARE(series.average(), 1.5);
        QCOMPARE(series.max_value(), 2);
        QCOMPARE(series.min_value(), 1);
        // Range bounds are written with a T and keep their fraction when they have one, while
        // point timestamps use a space and drop it: 11:00:00.750000 becomes 11:00:00. The average
        // is 3 / 2 = 1.5.
        QCOMPARE(JsonWriter::dumps(series.to_dict()),
                 QStringLiteral("{\"interval\": \"hourly\", \"start_date\": \"2026-03-01T10:00:00\", "
                                "\"end_date\": \"2026-03-01T11:59:59.500000\", \"event_type\": \"open\", "
                                "\"campaign_id\": 9, \"total\": 3, \"average\": 1.5, \"points\": ["
                                "{\"timestamp\": \"2026-03-01 10:00:00\", \"value\": 1}, "
                                "{\"timestamp\": \"2026-03-01 11:00:00\", \"value\": 2}]}"));
        QCOMPARE(series.points[1].date_str(), QStringLiteral("2026-03-01"));
    }

    void multiEventSeriesKeepsListOrder() {
        Fixture f;
        f.events({u"2026-03-02 09:00:00"_s, u"2026-03-03 09:00:00"_s}, QStringLiteral("open"));
        f.events({u"2026-03-02 10:00:00"_s}, QStringLiteral("click"));
        TimeSeriesAggregator agg(*f.s);
        const DateTime from = at("2026-03-01 00:00:00"), to = at("2026-03-31 00:00:00");

        // The trend lists opens before clicks, and the indexes below depend on that order.
        const SeriesByType trend = agg.get_engagement_trend(f.campaign, from, to);
        QCOMPARE(trend.size(), size_t(2));
        QCOMPARE(trend[0].first, QStringLiteral("open"));
        QCOMPARE(trend[0].second.total(), 2);
        QCOMPARE(trend[1].first, QStringLiteral("click"));
        QCOMPARE(trend[1].second.total(), 1);

        // "click" is requested twice but appears once, at its first position, so three names give
        // two series. "bounce" has no events and still keeps its entry, with an empty series.
        const SeriesByType multi = agg.get_multi_event_series(
            f.campaign, {QStringLiteral("click"), QStringLiteral("bounce"), QStringLiteral("click")}, from, to,
            TimeInterval::MONTHLY);
        QCOMPARE(multi.size(), size_t(2));
        QCOMPARE(multi[0].first, QStringLiteral("click"));
        QCOMPARE(multi[1].first, QStringLiteral("bounce"));
        QVERIFY(multi[1].second.points.empty());
        // Asking for no event types gives an empty result, not a default set.
        QVERIFY(agg.get_multi_event_series(f.campaign, {}, from, to).empty());
    }

    void badInputIsClear() {
        Fixture f;
        f.events({u"2026-03-02 09:00:00"_s});
        TimeSeriesAggregator agg(*f.s);
        const DateTime from = at("2026-03-01 00:00:00"), to = at("2026-03-31 00:00:00");
        try {
            // QFAIL on the next line is reached only if no exception is thrown. The message is
            // compared in full, so it has to name the rejected interval.
            agg.get_series(f.campaign, QStringLiteral("open"), from, to, QStringLiteral("yearly"));
            QFAIL("unknown interval accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Unknown interval: yearly"));
        }
        // The enum overload needs its own check, since a cast can produce a value that matches no
        // enumerator and never passes through the text parser.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, agg.get_series(f.campaign, QStringLiteral("open"), from, to,
                                                                 static_cast<TimeInterval>(42)));
        // An unknown campaign or event type is ordinary input that matches no rows, so it gives an
        // empty series and does not throw.
        QVERIFY(agg.get_daily_series(987654, QStringLiteral("open"), from, to).points.empty());
        QVERIFY(agg.get_daily_series(f.campaign, QStringLiteral("no-such-type"), from, to).points.empty());
    }
};

// Generates a main function with a QCoreApplication, so no display is needed. The moc file is
// included afterwards because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestTimeSeries)
#include "test_time_series.moc"
