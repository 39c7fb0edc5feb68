/*
 * Checks the path from timed events to a drawn heatmap: events are summed into a grid of seven
 * weekdays by 24 hours, and a map widget turns that grid into cell colours and texts. Counting by
 * kind is tested twice, over a list in memory and over rows stored in a temporary database, and
 * the two must agree. On the widget side the order is set_data(), plot(), then the cell getters.
 * Plotting without data is covered too and yields a grid of zeros.
 */
#include "support/delivery_rows.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/analytics/click_rate_heatmap.h"
#include "ui/analytics/engagement_heatmap.h"
#include "ui/analytics/heatmap_data.h"
#include "ui/analytics/heatmap_data_aggregator.h"
#include "ui/analytics/open_rate_heatmap.h"
#include "ui/analytics/send_volume_heatmap.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;
using Kind = HeatmapDataAggregator::Kind;

// Lets DateTime travel in a QVariant, which Qt Test needs for a table column. It has to stand
// outside any namespace and before the first addColumn or QFETCH with the type.
Q_DECLARE_METATYPE(vonnel::DateTime)

namespace {

// 2026-12-14 is a Monday.
DateTime monday(int hour, int minute = 0) {
    // A Monday falls in row 0, so tests built on this helper can read their results from
    // get_value(0, hour).
    return DateTime::fromParts(2026, 12, 14, hour, minute);
}

// Used next to get_value() to show that nothing landed in another cell. Negative values count as
// well, since the test is for anything other than zero.
int nonZeroCells(const HeatmapData& d) {
    int n = 0;
    for (const auto& row : d.data())
        for (double v : row)
            n += v != 0.0;
    return n;
}

} // namespace

// Every test builds its own grid, map or database, so none depends on what another one left
// behind.
class TestEngagementHeatmap : public QObject {
    Q_OBJECT

private slots:
    // Some tests search the captured log, so the level is set low, once, before any of them runs.
    void initTestCase() { setup_logging(u"DEBUG"_s); }

    // Weekday rows from Monday, UTC hours as given; across a month and a year boundary too.
    void cellOfATime_data() {
        // Rows count from 0 for Monday to 6 for Sunday. The dates include the first day of Unix
        // time, a Thursday and so row 3, and a leap day. The time 05:59:59 must stay in hour 5,
        // which shows that the hour is cut off and not rounded.
        QTest::addColumn<DateTime>("when");
        QTest::addColumn<int>("day");
        QTest::addColumn<int>("hour");
        QTest::newRow("Monday 09:10") << monday(9, 10) << 0 << 9;
        QTest::newRow("Sunday 23:30") << DateTime::fromParts(2026, 12, 20, 23, 30) << 6 << 23;
        QTest::newRow("Thursday 1 Jan 1970 midnight") << DateTime::fromParts(1970, 1, 1) << 3 << 0;
        QTest::newRow("Friday 1 Jan 2027") << DateTime::fromParts(2027, 1, 1, 12) << 4 << 12;
        QTest::newRow("Tuesday 29 Feb 2028") << DateTime::fromParts(2028, 2, 29, 5, 59, 59) << 1 << 5;
    }
    void cellOfATime() {
        QFETCH(DateTime, when);
        QFETCH(int, day);
        QFETCH(int, hour);
        // A weight of 2.5 cannot be mistaken for a count of events, so the cell must hold the
        // weight itself.
        const HeatmapData d = HeatmapData::from_events({{when, 2.5}});
        QCOMPARE(d.get_value(day, hour), 2.5);
        QCOMPARE(nonZeroCells(d), 1);
    }

    // Values at 09:10 and 09:50 add up to 1 + 2 = 3 in one cell, while 10:00 sharp already belongs
    // to the next.
    void fromEventsSumsWithinTheHour() {
        const HeatmapData d = HeatmapData::from_events({{monday(9, 10), 1}, {monday(9, 50), 2}, {monday(10), 4}});
        QCOMPARE(d.get_value(0, 9), 3.0);
        QCOMPARE(d.get_value(0, 10), 4.0);
        QCOMPARE(nonZeroCells(d), 2);
        QCOMPARE(d.get_max(), 4.0);
        // The minimum is taken over the whole grid, so cells without events bring it down to 0.
        QCOMPARE(d.get_min(), 0.0);
        // Comparing addresses shows that both getters return the same stored grid and not a copy.
        QCOMPARE(&d.matrix(), &d.data());
    }

    void cellsOutsideTheGrid() {
        // Must be created before the calls whose warnings are looked up further down.
        LogCapture log;
        HeatmapData d;
        // Days run from 0 to 6 and hours from 0 to 23, so these three writes each miss the grid by
        // one. They are dropped with a warning, and reading outside the grid gives 0.
        d.set_value(7, 0, 5);
        d.set_value(0, 24, 5);
        d.set_value(-1, 3, 5);
        QCOMPARE(nonZeroCells(d), 0);
        QVERIFY(log.contains(u"WARNING - Invalid day 7 or hour 0"_s));
        QVERIFY(log.contains(u"Invalid day 0 or hour 24"_s));
        QCOMPARE(d.get_value(-1, 5), 0.0);
        QCOMPARE(d.get_value(0, 24), 0.0);
        // The last valid cell accepts a value, and a negative one is kept as it is.
        d.set_value(6, 23, -2);
        QCOMPARE(d.get_min(), -2.0);
    }

    void aggregatorsCountTheirTypes() {
        LogCapture log;
        // The third field is the campaign. The list counters do not filter by it: the unique_open
        // of campaign 2 counts along with the open of campaign 1, giving 2 for Monday 08:00. The
        // bounce belongs to none of the three kinds.
        const std::vector<HeatmapDataAggregator::Event> events = {
            {monday(8), u"open"_s, 1},         {monday(8), u"unique_open"_s, 2}, {monday(8), u"click"_s, 1},
            {monday(9), u"unique_click"_s, 1}, {monday(9), u"processed"_s, 1},   {monday(9), u"delivered"_s, 1},
            {monday(9), u"bounce"_s, 1}};
        const HeatmapData opens = HeatmapDataAggregator::aggregate_opens(events);
        QCOMPARE(opens.get_value(0, 8), 2.0);
        QCOMPARE(nonZeroCells(opens), 1);
        // The logged number is that of the events passed in, not of the two that matched.
        QVERIFY(log.contains(u"Aggregated 7 events into heatmap"_s));
        const HeatmapData clicks = HeatmapDataAggregator::aggregate_clicks(events);
        QCOMPARE(clicks.get_value(0, 8), 1.0);
        QCOMPARE(clicks.get_value(0, 9), 1.0);
        // A processed and a delivered event of one message count twice.
        const HeatmapData sends = HeatmapDataAggregator::aggregate_sends(events);
        QCOMPARE(sends.get_value(0, 9), 2.0);
        QCOMPARE(nonZeroCells(sends), 1);
    }

    // The grouped query gives what the list counters give over the same stored events.
    void storedEventsGroupLikeTheListCounters() {
        // Declared before the session so that it is destroyed after it, as C++ destroys locals in
        // reverse order.
        TempDatabase db;
        auto s = db.session();
        const qint64 a = addCampaign(*s, u"A"_s);
        const qint64 b = addCampaign(*s, u"B"_s);
        std::vector<HeatmapDataAggregator::Event> listed;
        const char* types[] = {"open", "unique_open", "click", "processed", "delivered", "bounce"};
        for (int i = 0; i < 300; ++i) {
            // Steps of 4337 seconds, a little over 72 minutes, spread 300 events over about 15
            // days. They cross the new year, reach every weekday and keep shifting within the
            // hour.
            const DateTime when = DateTime::fromParts(2026, 12, 31, 0, 0, 0, 123456).addSecs(qint64(i) * 4337);
            const QString type = QString::fromLatin1(types[i % 6]);
            // Every third event goes to B. Since the types repeat every six, the open and
            // processed events all fall to B, while A gets unique_open, click, delivered and
            // bounce.
            const qint64 campaign = i % 3 ? a : b;
            addEvent(*s, campaign, type, when, u"r%1@example.org"_s.arg(i), u"sim_%1"_s.arg(i));
            // The list holds A's events alone, because the list counters would count every
            // campaign given to them.
            if (campaign == a)
                listed.emplace_back(when, type, campaign);
        }
        // Whole grids are compared, so one event in a wrong cell is enough to fail.
        QCOMPARE(HeatmapDataAggregator::aggregate_stored(*s, Kind::Opens, a).data(),
                 HeatmapDataAggregator::aggregate_opens(listed).data());
        QCOMPARE(HeatmapDataAggregator::aggregate_stored(*s, Kind::Clicks, a).data(),
                 HeatmapDataAggregator::aggregate_clicks(listed).data());
        QCOMPARE(HeatmapDataAggregator::aggregate_stored(*s, Kind::Sends, a).data(),
                 HeatmapDataAggregator::aggregate_sends(listed).data());
        // Without a campaign the query counts them all. Two of the six types are opens, and 300 /
        // 6 * 2 = 100.
        const HeatmapData all = HeatmapDataAggregator::aggregate_stored(*s, Kind::Opens);
        double total = 0;
        for (const auto& row : all.data())
            for (double v : row)
                total += v;
        QCOMPARE(total, 100.0);
        // An unknown campaign is no error: it gives a grid of zeros.
        QCOMPARE(nonZeroCells(HeatmapDataAggregator::aggregate_stored(*s, Kind::Opens, 999)), 0);
    }

    void colourScalesRunFromLowToHigh_data() {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("lowest");
        QTest::addColumn<QString>("highest");
        QTest::newRow("YlOrRd") << u"YlOrRd"_s << u"#ffffcc"_s << u"#800026"_s;
        QTest::newRow("RdYlGn") << u"RdYlGn"_s << u"#a50026"_s << u"#006837"_s;
        QTest::newRow("PuBu") << u"PuBu"_s << u"#fff7fb"_s << u"#023858"_s;
        QTest::newRow("Blues") << u"Blues"_s << u"#f7fbff"_s << u"#08306b"_s;
        // A name that is not known falls back to YlOrRd, so its end colours are the same as in the
        // first row.
        QTest::newRow("unknown name: the default") << u"Jet"_s << u"#ffffcc"_s << u"#800026"_s;
    }
    void colourScalesRunFromLowToHigh() {
        QFETCH(QString, scale);
        QFETCH(QString, lowest);
        QFETCH(QString, highest);
        QCOMPARE(EngagementHeatmap::colormap_color(scale, 0.0), QColor(lowest));
        QCOMPARE(EngagementHeatmap::colormap_color(scale, 1.0), QColor(highest));
        // Positions outside 0 to 1 are clamped to the nearer end: -3 counts as 0 and 7 as 1.
        QCOMPARE(EngagementHeatmap::colormap_color(scale, -3.0), QColor(lowest));
        QCOMPARE(EngagementHeatmap::colormap_color(scale, 7.0), QColor(highest));
    }

    void cellColoursMapLinearlyFromMinToMax() {
        EngagementHeatmap map;
        HeatmapData d;
        // Every cell is filled before the two extremes are set. A cell left at 0 would become the
        // minimum and shift the scale, and filling afterwards would overwrite the extremes.
        for (int h = 0; h < 24; ++h)
            for (int day = 0; day < 7; ++day)
                d.set_value(day, h, 6);
        d.set_value(0, 0, 2);   // the smallest
        d.set_value(6, 23, 10); // the largest
        map.set_data(d);
        map.plot();
        QCOMPARE(map.cell_color(0, 0), QColor(u"#ffffcc"_s));
        QCOMPARE(map.cell_color(6, 23), QColor(u"#800026"_s));
        // The value 6 lies halfway between 2 and 10: (6 - 2) / (10 - 2) = 0.5.
        QCOMPARE(map.cell_color(3, 5), EngagementHeatmap::colormap_color(u"YlOrRd"_s, 0.5));
    }

    // With a largest value of 10 and a threshold of 0.5, text turns white above 5, and 5 itself
    // stays black. Whether a text is shown depends on the value before rounding: 0.4 is above zero
    // and shows as 0, while a true 0 shows nothing.
    void cellTexts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("6 of 10: white") << 6.0 << u"6"_s << QColor(Qt::white);
        QTest::newRow("5 of 10: black") << 5.0 << u"5"_s << QColor(Qt::black);
        QTest::newRow("0.4 shows 0") << 0.4 << u"0"_s << QColor(Qt::black);
        QTest::newRow("0 shows nothing") << 0.0 << QString() << QColor(Qt::black);
        QTest::newRow("negative shows nothing") << -3.0 << QString() << QColor(Qt::black);
    }
    void cellTexts() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(QColor, color);
        EngagementHeatmap map;
        HeatmapData d;
        // This cell fixes the maximum at 10, the base for the threshold in every row.
        d.set_value(0, 0, 10);
        d.set_value(2, 7, value);
        map.set_data(d);
        map.plot(true, true, 0.5);
        QCOMPARE(map.cell_text(2, 7), text);
        // The text colour is compared just for cells that have a text.
        if (!text.isEmpty())
            QCOMPARE(map.cell_text_color(2, 7), color);
        // Plotting again with texts switched off must remove those of the earlier plot.
        map.plot(false);
        QVERIFY(map.cell_text(2, 7).isEmpty());
    }

    // There is no grid until data is set or plot() creates one of zeros. Its smallest and largest
    // values are equal, so there is no range to scale by, and the cells must still get the lowest
    // colour.
    void plotWithoutDataDrawsZerosInTheLowestColour() {
        EngagementHeatmap map;
        QVERIFY(!map.get_data());
        QVERIFY(!map.has_colorbar());
        map.plot(true);
        QVERIFY(map.get_data());
        QCOMPARE(map.cell_color(3, 12), QColor(u"#ffffcc"_s));
        QVERIFY(map.cell_text(3, 12).isEmpty());
        // One colour bar however often it is drawn; clear removes it and the grid, and keeps the rest.
        map.set_title(u"Opens"_s);
        map.plot();
        map.plot();
        QVERIFY(map.has_colorbar());
        map.clear();
        QVERIFY(!map.has_colorbar());
        // Here clear() does drop the data, so the next plot() starts again from zeros; the title
        // survives.
        QVERIFY(!map.get_data());
        QCOMPARE(map.title(), u"Opens"_s);
        map.plot(false, false);
        QVERIFY(map.is_plotted());
        // With the second flag off the map is drawn without a colour bar, and none is left over
        // from before.
        QVERIFY(!map.has_colorbar());
    }

    // The number picks the widget class in the switch below; the other columns hold what that
    // class must set up by itself.
    void presets_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("scale");
        QTest::newRow("open rate") << 0 << u"Open Rate by Day & Hour"_s << u"Open Rate (%)"_s << u"RdYlGn"_s;
        QTest::newRow("click rate") << 1 << u"Click Rate by Day & Hour"_s << u"Click Rate (%)"_s << u"PuBu"_s;
        QTest::newRow("send volume") << 2 << u"Send Volume by Day & Hour"_s << u"Emails Sent"_s << u"Blues"_s;
        QTest::newRow("base") << 3 << u"Engagement Heatmap"_s << u"Engagement"_s << u"YlOrRd"_s;
    }
    void presets() {
        QFETCH(int, which);
        QFETCH(QString, title);
        QFETCH(QString, label);
        QFETCH(QString, scale);
        // Held through the base class, so the same checks run on each preset and on the plain map.
        std::unique_ptr<EngagementHeatmap> map;
        switch (which) {
        case 0:
            map = std::make_unique<OpenRateHeatmap>();
            break;
        case 1:
            map = std::make_unique<ClickRateHeatmap>();
            break;
        case 2:
            map = std::make_unique<SendVolumeHeatmap>();
            break;
        default:
            map = std::make_unique<EngagementHeatmap>();
            break;
        }
        QCOMPARE(map->title(), title);
        QCOMPARE(map->value_label(), label);
        QCOMPARE(map->colormap(), scale);
        QCOMPARE(map->minimumSize(), QSize(600, 200));
        map->plot();
        // Plotting without data leaves every cell at the lowest colour, which shows that the
        // preset's scale is really used for drawing.
        QCOMPARE(map->cell_color(0, 0), EngagementHeatmap::colormap_color(scale, 0.0));
    }

    void screenshots() {
        OpenRateHeatmap open;
        HeatmapData d;
        // Weekdays peak at 40 at 10:00 and lose 3.5 per hour away from it; weekends lie 15 lower.
        // Monday 20:00 gets 40 - 35 = 5, while Saturday 18:00 would be 40 - 28 - 15 = -3 and is
        // raised to 0.
        for (int day = 0; day < 7; ++day)
            for (int h = 0; h < 24; ++h)
                d.set_value(day, h, std::max(0.0, 40 - std::abs(h - 10) * 3.5 - (day >= 5 ? 15 : 0)));
        open.set_data(d);
        open.plot(true);
        open.resize(open.sizeHint());
        open.show();
        QVERIFY(QTest::qWaitForWindowExposed(&open));
        QVERIFY(!save_screenshot(&open, u"heatmap_open_rate"_s).isEmpty());
        SendVolumeHeatmap volume;
        // No data is set on purpose, so the picture shows the empty grid: no texts in the cells
        // even though they are switched on.
        volume.plot(true);
        volume.resize(volume.sizeHint());
        volume.show();
        QVERIFY(QTest::qWaitForWindowExposed(&volume));
        QVERIFY(!save_screenshot(&volume, u"heatmap_send_volume_empty"_s).isEmpty());
    }
};

QTEST_MAIN(TestEngagementHeatmap)
#include "test_engagement_heatmap.moc"
