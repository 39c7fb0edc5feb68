/*
 * Checks how the timezone drop-down is filled, ordered and changed, with the clock pinned so that
 * offsets and daylight saving come out the same whenever the tests run. Where the result depends
 * on time, the FakeClock is created before the selector, because the list is built from the
 * offsets in force at that moment. Rows are read back through the combo box, whose item data holds
 * the zone id. Selections go in through the combo or through set_timezone, and signal spies count
 * what is announced. The group box is tested as a wrapper that passes on its selector's zone and
 * signal.
 */
#include "services/scheduler/timezone_utils.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/scheduling/timezone_selector.h"
#include "ui/scheduling/timezone_selector_group.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

using namespace vonnel;

namespace {

// Two instants half a year apart, so that a zone with daylight saving is on a different offset in
// each: New York is at -05:00 in the first and -04:00 in the second. Both are noon UTC, so an
// expected local time is 12:00 plus the offset.
const DateTime WINTER = DateTime::fromParts(2031, 1, 15, 12, 0, 0);
const DateTime SUMMER = DateTime::fromParts(2031, 7, 15, 12, 0, 0);

// Region headers carry no zone and come back as empty strings, so positions in the result still
// match the combo's rows.
QStringList zoneIds(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemData(i).toString();
    return out;
}

// Gives -1 for a zone that has no row, as indexOf does.
int rowOf(const QComboBox* combo, const QString& zone) {
    return zoneIds(combo).indexOf(zone);
}

} // namespace

class TestTimezoneSelector : public QObject {
    Q_OBJECT
private slots:
    // West to east by the offset in force when the list is filled; equal offsets by zone id.
    void list_follows_the_offsets_of_the_day_data() {
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<bool>("londonBeforeUtc");
        QTest::addColumn<QString>("newYorkText");
        // In January London and UTC are both at offset zero and the id decides, "Europe/London"
        // before "UTC". In July London is an hour ahead and has to come after UTC.
        QTest::newRow("northern winter") << WINTER << true << QStringLiteral("(UTC-05:00) America - New York");
        QTest::newRow("northern summer") << SUMMER << false << QStringLiteral("(UTC-04:00) America - New York");
    }
    void list_follows_the_offsets_of_the_day() {
        QFETCH(DateTime, now);
        QFETCH(bool, londonBeforeUtc);
        QFETCH(QString, newYorkText);
        test::FakeClock clock(now);
        TimezoneSelector selector;
        QComboBox* combo = selector.combo();
        QCOMPARE(combo->count(), COMMON_TIMEZONES.size());
        QCOMPARE(combo->minimumWidth(), 300);

        // Starts below any real offset so that the first row passes. Equal neighbours are allowed;
        // a step back to the west is not.
        qint64 previous = std::numeric_limits<qint64>::min();
        for (const QString& zone : zoneIds(combo)) {
            const qint64 offset = *utc_offset_seconds_at(zone, now);
            QVERIFY2(offset >= previous, qPrintable(zone));
            previous = offset;
        }
        const int london = rowOf(combo, QStringLiteral("Europe/London"));
        const int utc = rowOf(combo, QStringLiteral("UTC"));
        QCOMPARE(london < utc, londonBeforeUtc);
        // Adjacency is checked for the tie alone: in summer other zones one hour east may stand
        // between UTC and London.
        if (londonBeforeUtc)
            QCOMPARE(london + 1, utc);
        QCOMPARE(combo->itemText(rowOf(combo, QStringLiteral("America/New_York"))), newYorkText);
        // UTC is the starting choice although zones to its west come before it, so its row has to
        // be found after sorting rather than taken as the first.
        QCOMPARE(selector.timezone(), QStringLiteral("UTC"));
        QCOMPARE(combo->currentIndex(), utc);
    }

    void region_headers_cannot_be_chosen() {
        test::FakeClock clock(WINTER);
        TimezoneSelector selector(nullptr, true, true);
        QComboBox* combo = selector.combo();
        // Five header rows on top of the zones, so grouping neither drops a zone nor lists one
        // twice.
        QCOMPARE(combo->count(), COMMON_TIMEZONES.size() + 5);
        const QStringList headers = {QStringLiteral("--- North America ---"), QStringLiteral("--- Europe ---"),
                                     QStringLiteral("--- Asia ---"), QStringLiteral("--- Australia/Pacific ---"),
                                     QStringLiteral("--- Other ---")};
        QStringList seen;
        auto* model = qobject_cast<QStandardItemModel*>(combo->model());
        QVERIFY(model);
        for (int i = 0; i < combo->count(); ++i) {
            // Empty item data is what tells a header from a zone row.
            if (!combo->itemData(i).toString().isEmpty())
                continue;
            seen << combo->itemText(i);
            QVERIFY(!model->item(i)->isEnabled());
        }
        QCOMPARE(seen, headers);

        // Equal offsets keep the region's order: Cairo before Johannesburg, both two hours east in January.
        QVERIFY(rowOf(combo, QStringLiteral("Africa/Cairo")) < rowOf(combo, QStringLiteral("Africa/Johannesburg")));

        QSignalSpy spy(&selector, &TimezoneSelector::timezone_changed);
        // A disabled item stops the mouse and keyboard, but setCurrentIndex ignores that flag. The
        // selector itself therefore has to keep a header from becoming the zone or being
        // announced.
        combo->setCurrentIndex(combo->findText(headers[1]));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(selector.timezone(), QStringLiteral("UTC"));
    }

    void choosing_a_row_announces_its_zone_once() {
        test::FakeClock clock(WINTER);
        TimezoneSelectorGroup group;
        TimezoneSelector* selector = group.selector();
        QCOMPARE(group.title(), QStringLiteral("Timezone"));
        QSignalSpy spy(selector, &TimezoneSelector::timezone_changed);
        QSignalSpy groupSpy(&group, &TimezoneSelectorGroup::timezone_changed);

        // Changing the combo's index takes the same path as a user's choice. The selector and the
        // group around it must each announce it once.
        selector->combo()->setCurrentIndex(rowOf(selector->combo(), QStringLiteral("Asia/Tokyo")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("Asia/Tokyo"));
        QCOMPARE(groupSpy.count(), 1);
        QCOMPARE(group.timezone(), QStringLiteral("Asia/Tokyo"));

        // The row that is already current: nothing to announce.
        group.set_timezone(QStringLiteral("Asia/Tokyo"));
        QCOMPARE(spy.count(), 1);
        group.set_timezone(QStringLiteral("Europe/Berlin"));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(selector->timezone(), QStringLiteral("Europe/Berlin"));
    }

    // A zone the list lacks but the zone database knows joins the list where its offset puts it, and is chosen.
    void unlisted_zone_joins_the_list_in_its_place() {
        test::FakeClock clock(WINTER);
        TimezoneSelector selector;
        // Precondition: the zone has no row yet, otherwise the test would only exercise an
        // ordinary selection.
        QCOMPARE(rowOf(selector.combo(), QStringLiteral("America/Indiana/Petersburg")), -1);
        QSignalSpy spy(&selector, &TimezoneSelector::timezone_changed);
        selector.set_timezone(QStringLiteral("America/Indiana/Petersburg"));
        QCOMPARE(selector.timezone(), QStringLiteral("America/Indiana/Petersburg"));
        const int row = selector.combo()->currentIndex();
        QCOMPARE(selector.combo()->itemData(row).toString(), QStringLiteral("America/Indiana/Petersburg"));
        QVERIFY2(selector.combo()->itemText(row).startsWith(QStringLiteral("(UTC-05:00)")),
                 qPrintable(selector.combo()->itemText(row)));
        // The new row goes in above UTC, which was current, so the index moves on insertion as
        // well as on selection. One signal shows that the shift is not announced as a choice of
        // its own.
        QCOMPARE(spy.count(), 1);
        // Between the zones of its offset's neighbours.
        const auto offset = [&](int r) {
            return utc_offset_seconds_at(selector.combo()->itemData(r).toString(), WINTER).value_or(0);
        };
        // The row tests keep the lambda from reading before the first or after the last row. The
        // strict comparison below means the new zone stands last among equal offsets: it follows
        // America/New_York, also at -05:00, although its id sorts earlier.
        QVERIFY(row == 0 || offset(row - 1) <= offset(row));
        QVERIFY(row + 1 == selector.combo()->count() || offset(row + 1) > offset(row));
    }

    void refused_zones_keep_the_selection_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("warning");
        QTest::newRow("unknown") << QStringLiteral("Mars/Olympus_Mons")
                                 << QStringLiteral("Invalid timezone: Mars/Olympus_Mons");
    }
    void refused_zones_keep_the_selection() {
        QFETCH(QString, zone);
        QFETCH(QString, warning);
        test::FakeClock clock(WINTER);
        TimezoneSelector selector;
        // Tokyo rather than the default UTC, so that a refusal that fell back to the default would
        // show. The spy and the log capture start after this call and see nothing of it.
        selector.set_timezone(QStringLiteral("Asia/Tokyo"));
        const int row = selector.combo()->currentIndex();
        QSignalSpy spy(&selector, &TimezoneSelector::timezone_changed);
        test::LogCapture log;
        selector.set_timezone(zone);
        QVERIFY2(log.contains(QStringLiteral("WARNING - ") + warning), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(selector.timezone(), QStringLiteral("Asia/Tokyo"));
        QCOMPARE(selector.combo()->currentIndex(), row);
        QCOMPARE(spy.count(), 0);
    }

    void current_time_row_names_the_zone_and_its_dst_data() {
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << WINTER << QStringLiteral("UTC") << QStringLiteral("12:00 UTC");
        // The text is local time, then the zone's abbreviation, then "(DST)" while daylight saving
        // is in force. Noon UTC less five hours gives 07:00 here; less four in July gives 08:00
        // with the mark.
        QTest::newRow("New York winter") << WINTER << QStringLiteral("America/New_York") << QStringLiteral("07:00 EST");
        QTest::newRow("New York summer") << SUMMER << QStringLiteral("America/New_York")
                                         << QStringLiteral("08:00 EDT (DST)");
        // Southern summer: January is the daylight saving half of the year in Sydney, and 12:00
        // plus eleven hours is 23:00.
        QTest::newRow("Sydney in January")
            << WINTER << QStringLiteral("Australia/Sydney") << QStringLiteral("23:00 AEDT (DST)");
        QTest::newRow("Tokyo") << SUMMER << QStringLiteral("Asia/Tokyo") << QStringLiteral("21:00 JST");
        // The zone database has no lettered abbreviation for Dubai, so the offset "+04" stands in
        // its place.
        QTest::newRow("Dubai, no letters") << WINTER << QStringLiteral("Asia/Dubai") << QStringLiteral("16:00 +04");
    }
    void current_time_row_names_the_zone_and_its_dst() {
        QFETCH(DateTime, now);
        QFETCH(QString, zone);
        QFETCH(QString, text);
        test::FakeClock clock(now);
        TimezoneSelector selector;
        selector.set_timezone(zone);
        QVERIFY(selector.time_label());
        QCOMPARE(selector.time_label()->text(), text);
    }

    void without_the_time_row_there_is_no_label() {
        // No clock is pinned, since nothing checked here depends on the time.
        TimezoneSelector selector(nullptr, false, false);
        QVERIFY(!selector.time_label());
        // findChild searches all descendants, so a label that was created and merely hidden would
        // fail here.
        QVERIFY(!selector.findChild<QLabel*>());
        // Selecting a zone must also work when there is no label to refresh.
        selector.set_timezone(QStringLiteral("Asia/Tokyo"));
        QCOMPARE(selector.timezone(), QStringLiteral("Asia/Tokyo"));
    }
};

QTEST_MAIN(TestTimezoneSelector)
#include "test_timezone_selector.moc"
