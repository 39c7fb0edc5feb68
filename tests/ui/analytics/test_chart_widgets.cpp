/*
 * Feeds the line, bar and pie widgets and the charts built on them with small data sets, plots
 * them and reads the result back from the Qt Charts objects. Data goes in first through the
 * setters, plot() turns it into series, axes and slices, and the helpers below fetch those from
 * get_axes(). A test that plots again asks for the series again instead of keeping the earlier
 * pointers. Widgets are local to each test, so tests share no chart state. The last test saves
 * pictures of the charts and checks that each was written.
 */
#include "support/layout_check.h"
#include "ui/analytics/bar_chart_widget.h"
#include "ui/analytics/campaign_comparison_chart.h"
#include "ui/analytics/delivery_breakdown_chart.h"
#include "ui/analytics/line_chart_widget.h"
#include "ui/analytics/pie_chart_widget.h"
#include "ui/analytics/trend_line_chart.h"
#include "utils/logging.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QStackedBarSeries>
#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// The stem needs a %1 for the index, which counts from 0 without padding: numbered("d%1", 3) gives
// d0, d1, d2. Since the text carries the index, a test can tell from a label which point it
// belongs to.
QStringList numbered(const QString& stem, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << stem.arg(i);
    return out;
}

// Multiplies the index instead of adding the step up, so no rounding error builds up along the
// list. ramp(3) gives 0, 1, 2.
std::vector<double> ramp(int n, double step = 1.0) {
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        out.push_back(i * step);
    return out;
}

// Gives null if there is no horizontal axis or the first one is not a QCategoryAxis, so call it
// after plot() and check the result before relying on it.
QCategoryAxis* tickAxis(BaseChartWidget& w) {
    const auto axes = w.get_axes()->axes(Qt::Horizontal);
    // The empty check has to come first, because constFirst() needs a list with at least one
    // element.
    return axes.isEmpty() ? nullptr : qobject_cast<QCategoryAxis*>(axes.constFirst());
}

// Keeps the order in which the chart holds its series, which lets the tests match the result by
// index to their add_series() calls. Series of other types are skipped.
QList<QLineSeries*> lines(BaseChartWidget& w) {
    QList<QLineSeries*> out;
    for (QAbstractSeries* s : w.get_axes()->series())
        if (auto* l = qobject_cast<QLineSeries*>(s))
            out << l;
    return out;
}

// Looks at the first series alone and does not check the cast, so it is meant for bar charts.
// QAbstractBarSeries is the common base of Qt's vertical and horizontal bar series, which lets one
// helper serve both directions. A chart without series gives an empty list.
QList<QBarSet*> bars(BaseChartWidget& w) {
    const auto all = w.get_axes()->series();
    if (all.isEmpty())
        return {};
    return qobject_cast<QAbstractBarSeries*>(all.constFirst())->barSets();
}

// The pie must exist: pie() is null after plotting without data, so callers plot some values
// first.
QStringList sliceLabels(QPieSeries* pie) {
    QStringList out;
    for (QPieSlice* s : pie->slices())
        out << s->label();
    return out;
}

// QVERIFY returns from this helper, not from its caller. A failed picture therefore marks the test
// as failed while the caller goes on to its next chart.
void saveShot(QWidget& w, const QString& name) {
    w.resize(w.sizeHint());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Handles events still queued after the window appeared, so that pending layout and paint work
    // is done before the picture is taken.
    QCoreApplication::processEvents();
    QVERIFY(!test::save_screenshot(&w, name).isEmpty());
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once per row, so the two names
// must change together.
class TestChartWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { setup_logging(u"WARNING"_s); }

    // About ten labelled ticks whatever the number of labels, each naming the point at its position.
    void lineTicks_data() {
        // The expected rows fit a step of labels / 10 in whole numbers, but at least 1. With 25
        // labels, 25 / 10 = 2 and the ticks run 0, 2, ... 24, thirteen in all; with 9 labels the
        // quotient is 0 and the step stays 1.
        QTest::addColumn<int>("labels");
        QTest::addColumn<QList<int>>("ticks");
        QTest::newRow("9 labels: every one") << 9 << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8};
        QTest::newRow("25 labels: step 2") << 25 << QList<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24};
        QTest::newRow("100 labels: step 10") << 100 << QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90};
        QTest::newRow("1 label") << 1 << QList<int>{0};
    }
    void lineTicks() {
        QFETCH(int, labels);
        QFETCH(QList<int>, ticks);
        LineChartWidget chart;
        chart.add_series(u"Opens"_s, ramp(labels), numbered(u"d%1"_s, labels));
        chart.plot();
        QCategoryAxis* axis = tickAxis(chart);
        QVERIFY(axis);
        const QStringList names = axis->categoriesLabels();
        // Sizes are compared first, so the loop cannot index past the end of names.
        QCOMPARE(names.size(), ticks.size());
        for (int i = 0; i < ticks.size(); ++i) {
            QCOMPARE(names.at(i), u"d%1"_s.arg(ticks.at(i)));
            // The end value is where a category stops on the axis, so this ties each label to the
            // x coordinate of its own point, not merely to the right order.
            QCOMPARE(axis->endValue(names.at(i)), double(ticks.at(i)));
        }
        QCOMPARE(axis->labelsAngle(), -45);
    }

    // Nine series are the fewest that show a palette of eight starting over. S1 brings its own
    // colour, and S8 still gets the first default. Only S8 passes labels, so the axis must take
    // them from the last series and not stop at the empty lists before it.
    void lineSeriesTakeDefaultColoursInTurnAndLaterLabelsWin() {
        LineChartWidget chart;
        for (int i = 0; i < 9; ++i)
            chart.add_series(u"S%1"_s.arg(i), {1, 2, 3}, i == 8 ? QStringList{u"x"_s, u"y"_s, u"z"_s} : QStringList{},
                             i == 1 ? u"#123456"_s : QString());
        chart.plot(true, true, u"Day"_s, u"Opens"_s);
        const auto drawn = lines(chart);
        QCOMPARE(drawn.size(), 9);
        QCOMPARE(drawn[0]->pen().color(), QColor(u"#2196F3"_s));
        QCOMPARE(drawn[1]->pen().color(), QColor(u"#123456"_s));
        QCOMPARE(drawn[8]->pen().color(), QColor(u"#2196F3"_s)); // the ninth wraps round
        QCOMPARE(drawn[0]->pen().width(), 2);
        QCOMPARE(drawn[0]->name(), u"S0"_s);
        QCOMPARE(tickAxis(chart)->categoriesLabels(), (QStringList{u"x"_s, u"y"_s, u"z"_s}));
        QCOMPARE(tickAxis(chart)->titleText(), u"Day"_s);
        QVERIFY(chart.get_axes()->legend()->isVisible());
        // Positions, not labels, are the horizontal coordinates.
        QCOMPARE(drawn[0]->at(2), QPointF(2, 3));
    }

    // The marker size changes between 99 and 100 points. Both series share one chart, which shows
    // that the size is chosen per series and not for the whole plot.
    void lineMarkersShrinkForLongSeries() {
        LineChartWidget chart;
        chart.add_series(u"short"_s, ramp(99));
        chart.add_series(u"long"_s, ramp(100));
        chart.plot();
        QCOMPARE(lines(chart)[0]->markerSize(), 4.0);
        QCOMPARE(lines(chart)[1]->markerSize(), 2.0);
        QVERIFY(lines(chart)[0]->pointsVisible());
        // Plotting again with both flags off has to undo what the first plot switched on, the
        // point markers and the legend.
        chart.plot(false, false);
        QVERIFY(!lines(chart)[0]->pointsVisible());
        QVERIFY(!chart.get_axes()->legend()->isVisible());
    }

    // clear() empties the drawing but leaves the stored series and the title text, so a bare
    // plot() brings both back. clear_series() drops the stored series as well as the drawn ones.
    void clearKeepsDataAndTitleForTheNextPlot() {
        LineChartWidget chart;
        chart.set_title(u"Opens"_s);
        QCOMPARE(chart.get_axes()->title(), u"Opens"_s);
        chart.add_series(u"A"_s, {1, 2});
        chart.plot();
        chart.clear();
        QVERIFY(chart.get_axes()->series().isEmpty());
        QVERIFY(chart.get_axes()->title().isEmpty());
        chart.plot();
        // One line, not two: the second plot draws the stored series afresh instead of adding to
        // an earlier drawing.
        QCOMPARE(lines(chart).size(), 1);
        QCOMPARE(chart.get_axes()->title(), u"Opens"_s);
        chart.clear_series();
        QVERIFY(chart.series().empty());
        QVERIFY(chart.get_axes()->series().isEmpty());
    }

    // Three labels with two values give two entries, and one label with three values gives one. A
    // short colour list does not cut the data: the entry without a colour keeps an empty string,
    // which plot() later replaces with a default.
    void setDataKeepsTheShorterList() {
        BarChartWidget bar;
        bar.set_data({u"a"_s, u"b"_s, u"c"_s}, {1, 2}, {u"#000000"_s});
        QCOMPARE(bar.data().size(), size_t(2));
        QCOMPARE(bar.data()[0].color, u"#000000"_s);
        QVERIFY(bar.data()[1].color.isEmpty());
        PieChartWidget pie;
        pie.set_data({u"a"_s}, {1, 2, 3});
        QCOMPARE(pie.data().size(), size_t(1));
    }

    // Rounding to a whole number comes before the thousands are grouped, so 999.6 turns into 1,000
    // with its comma. A tie goes to the even neighbour, hence 2 for 2.5.
    void barValueTexts_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("999.6") << 999.6 << u"1,000"_s;
        QTest::newRow("1234567") << 1234567.0 << u"1,234,567"_s;
        QTest::newRow("half to even") << 2.5 << u"2"_s;
        QTest::newRow("negative") << -1500.0 << u"-1,500"_s;
    }
    void barValueTexts() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(BarChartWidget::value_text(value), text);
    }

    // Both directions run the same checks, since turning the chart must not change colours, values
    // or texts.
    void barsInTheirColoursWithValues_data() {
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("vertical") << false;
        QTest::newRow("horizontal") << true;
    }
    void barsInTheirColoursWithValues() {
        QFETCH(bool, horizontal);
        BarChartWidget chart;
        const QStringList names = numbered(u"C%1"_s, 9);
        // One colour for nine bars: bar 0 uses it and the rest fall back to the defaults by
        // position. Bar 1 therefore gets the second default, not the first, and bar 8 is back at
        // the first.
        chart.set_data(names, {10, 20, 30, 40, 50, 60, 70, 80, 999.6}, {u"#111111"_s});
        chart.plot(horizontal);
        const auto sets = bars(chart);
        QCOMPARE(sets.size(), 9);
        QCOMPARE(sets[0]->color(), QColor(u"#111111"_s));
        QCOMPARE(sets[1]->color(), QColor(u"#4CAF50"_s));
        QCOMPARE(sets[8]->color(), QColor(u"#2196F3"_s));
        // Each bar stands at its own position only.
        QCOMPARE(sets[3]->at(3), 40.0);
        // The other positions in a bar's set hold zero, which is how every bar can have a set, and
        // so a colour, of its own.
        QCOMPARE(sets[3]->at(2), 0.0);
        QCOMPARE(chart.value_texts().size(), 9);
        QCOMPARE(chart.value_texts().last(), u"1,000"_s);
        // Plotting without values must also drop the texts left by the plot before.
        chart.plot(horizontal, false);
        QVERIFY(chart.value_texts().isEmpty());
    }

    // Plotting with no data is allowed. The bar chart then holds no series and pie() stays null,
    // so callers must test it. A delivery count of zero adds no entry at all.
    void emptyChartsShowEmptyAxes() {
        BarChartWidget bar;
        bar.plot();
        QVERIFY(bar.get_axes()->series().isEmpty());
        PieChartWidget pie;
        pie.plot();
        QVERIFY(!pie.pie());
        DeliveryBreakdownChart none;
        none.set_delivery_data(0);
        QVERIFY(none.data().empty());
    }

    // Slices run counter-clockwise in data order from the start angle; Qt counts clockwise from the top.
    void pieSliceOrderAndExplode() {
        PieChartWidget chart;
        chart.set_data({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}, {1, 1, 1, 1, 4});
        // Index 7 lies beyond the five slices, so nothing is pulled out and the call still
        // succeeds.
        chart.plot(true, true, 7);
        QPieSeries* pie = chart.pie();
        QVERIFY(pie);
        QCOMPARE(pie->count(), 5);
        for (QPieSlice* s : pie->slices())
            QVERIFY(!s->isExploded());
        QCOMPARE(pie->slices()[0]->startAngle(), 0.0); // 90 degrees: straight up
        QVERIFY(pie->slices()[0]->angleSpan() < 0);    // counter-clockwise
        // The negative span carries on from slice to slice. Here a is 1 of 8 parts, 45 degrees, so
        // b starts at 0 - 45 = -45.
        QCOMPARE(pie->slices()[1]->startAngle(), pie->slices()[0]->startAngle() + pie->slices()[0]->angleSpan());
        // Now the start angle is 0, and 90 - 0 = 90 is the same direction in Qt's clockwise count;
        // the default start above gave 90 - 90 = 0.
        chart.plot(true, true, 1, 0);
        QVERIFY(chart.pie()->slices()[1]->isExploded());
        QCOMPARE(chart.pie()->slices()[1]->explodeDistanceFactor(), 0.1);
        QCOMPARE(chart.pie()->slices()[0]->startAngle(), 90.0); // 0 degrees: three o'clock
    }

    // The zero in second place gets no slice and no legend entry. Colours belong to the outcome,
    // not to the slice's position: Dropped is drawn second here but keeps its orange.
    void deliveryBreakdownLeavesOutEmptyOutcomes() {
        DeliveryBreakdownChart chart;
        chart.set_delivery_data(90, 0, 10);
        chart.plot();
        // With the legend shown, slices carry the bare share of the total, 90 of 100, and the
        // names stand in the legend.
        QCOMPARE(sliceLabels(chart.pie()), (QStringList{u"90.0%"_s, u"10.0%"_s}));
        QCOMPARE(chart.pie()->slices()[0]->color(), QColor(u"#4CAF50"_s));
        QCOMPARE(chart.pie()->slices()[1]->color(), QColor(u"#FF9800"_s));
        QCOMPARE(chart.pie()->slices()[0]->labelColor(), QColor(Qt::white));
        QStringList legend;
        for (QLegendMarker* m : chart.get_axes()->legend()->markers(chart.pie()))
            legend << m->label();
        QCOMPARE(legend, (QStringList{u"Delivered"_s, u"Dropped"_s}));
        // All five outcomes are present now, so the last entry shows the name and colour of the
        // fifth argument.
        chart.set_delivery_data(1, 1, 1, 1, 1);
        QCOMPARE(chart.data().back().label, u"Spam Reports"_s);
        QCOMPARE(chart.data().back().color, u"#9C27B0"_s);
        // Without a legend each slice names itself.
        chart.set_delivery_data(90, 0, 10);
        chart.plot(true, false);
        QCOMPARE(sliceLabels(chart.pie()), (QStringList{u"Delivered 90.0%"_s, u"Dropped 10.0%"_s}));
    }

    // Click rates are optional, and without them there is one series. The second call replaces the
    // first, so two lines are drawn and not three. Rates are plotted unscaled: 20.5 stays 20.5.
    void trendShowsTheRatesGiven() {
        TrendLineChart chart;
        chart.set_open_rate_trend({u"12-01"_s, u"12-02"_s}, {20.5, 30});
        QCOMPARE(chart.series().size(), size_t(1));
        chart.set_open_rate_trend({u"12-01"_s, u"12-02"_s}, {20.5, 30}, {2, 3});
        chart.plot();
        const auto drawn = lines(chart);
        QCOMPARE(drawn.size(), 2);
        QCOMPARE(drawn[0]->name(), u"Open Rate"_s);
        QCOMPARE(drawn[1]->name(), u"Click Rate"_s);
        QCOMPARE(drawn[0]->pen().color(), QColor(u"#2196F3"_s));
        QCOMPARE(drawn[1]->pen().color(), QColor(u"#4CAF50"_s));
        QCOMPARE(drawn[0]->at(0).y(), 20.5);
    }

    // Spring appears twice on purpose: campaigns may share a name, and each must keep its own bar.
    // The third bar takes the third default colour.
    void comparisonTitleStaysAboveTheBars() {
        CampaignComparisonChart chart;
        chart.set_campaign_comparison({u"Spring"_s, u"Summer"_s, u"Spring"_s}, {12.5, 30, 7}, u"Open Rate"_s);
        chart.plot();
        QCOMPARE(chart.get_axes()->title(), u"Campaign Comparison: Open Rate"_s);
        QCOMPARE(bars(chart).size(), 3);
        QCOMPARE(bars(chart)[2]->color(), QColor(u"#FF9800"_s));
    }

    // Names are the user's: markup in them is escaped, never drawn as markup.
    void namesStayPlainText() {
        CampaignComparisonChart bars;
        // Qt Charts can render titles and labels as rich text, so unescaped names would change how
        // the chart looks. The name mixes tags with an ampersand, and the expected text has each
        // sign escaped exactly once.
        bars.set_campaign_comparison({u"<b>Gala</b> & Ball"_s}, {3}, u"<i>Opens</i>"_s);
        bars.plot();
        QCOMPARE(bars.get_axes()->title(), u"Campaign Comparison: &lt;i&gt;Opens&lt;/i&gt;"_s);
        const auto axis = qobject_cast<QBarCategoryAxis*>(bars.get_axes()->axes(Qt::Horizontal).constFirst());
        QCOMPARE(axis->categories(), QStringList{u"&lt;b&gt;Gala&lt;/b&gt; &amp; Ball"_s});
        PieChartWidget pie;
        pie.set_data({u"<b>A</b>"_s}, {1});
        pie.plot(true, false);
        QCOMPARE(pie.pie()->slices()[0]->label(), u"&lt;b&gt;A&lt;/b&gt; 100.0%"_s);
        LineChartWidget line;
        line.add_series(u"<u>S</u>"_s, {1, 2});
        line.plot();
        QCOMPARE(lines(line)[0]->name(), u"&lt;u&gt;S&lt;/u&gt;"_s);
    }

    // The checks here cover showing the window and saving the picture; how the charts look is left
    // to whoever opens the files.
    void screenshots() {
        LineChartWidget line;
        line.set_title(u"Opens per day"_s);
        std::vector<double> a, b;
        for (int i = 0; i < 25; ++i) {
            // Opens stay between 15 and 65 and clicks between 10 and 30, so the two curves are
            // easy to tell apart.
            a.push_back(40 + 25 * std::sin(i / 3.0));
            b.push_back(20 + 10 * std::cos(i / 4.0));
        }
        const QStringList days = numbered(u"2026-12-%1"_s, 25);
        line.add_series(u"Opens"_s, a, days);
        line.add_series(u"Clicks"_s, b, days);
        line.plot(true, true, u"Day"_s, u"Count"_s);
        saveShot(line, u"chart_line"_s);

        BarChartWidget bar;
        bar.set_title(u"Recipients"_s);
        bar.set_data({u"Spring appeal"_s, u"Newsletter"_s, u"Gala"_s, u"Thank you"_s}, {1234, 999.6, 4500, 320});
        bar.plot(false, true, QString(), u"Recipients"_s);
        saveShot(bar, u"chart_bar"_s);
        BarChartWidget hbar;
        hbar.set_data({u"Spring appeal"_s, u"Newsletter"_s, u"Gala"_s}, {1234, 999.6, 4500});
        hbar.plot(true);
        saveShot(hbar, u"chart_bar_horizontal"_s);

        DeliveryBreakdownChart pie;
        pie.set_title(u"Delivery"_s);
        // The counts add up to 1000, so the shares come out as round percentages, from 90.0% down
        // to 1.0%.
        pie.set_delivery_data(900, 40, 30, 20, 10);
        pie.plot(true, true, 1);
        saveShot(pie, u"chart_delivery_breakdown"_s);

        TrendLineChart trend;
        trend.set_open_rate_trend(days, a, b);
        trend.plot();
        saveShot(trend, u"chart_trend"_s);

        CampaignComparisonChart comparison;
        // The tags in the first name should appear in the picture as typed.
        comparison.set_campaign_comparison({u"Spring <b>Gala</b>"_s, u"Summer"_s, u"Autumn"_s, u"Winter"_s},
                                           {22.5, 31, 18.2, 27}, u"Open Rate"_s);
        comparison.plot();
        saveShot(comparison, u"chart_comparison"_s);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestChartWidgets)
#include "test_chart_widgets.moc"
