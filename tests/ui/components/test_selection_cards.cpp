/*
 * Checks cards of which a group keeps at most one selected, and a banner that lays steps out as
 * labels joined by arrows. Mouse clicks go to the cards and calls from code go to the group. Each
 * result is then read from the group's selected id, its signal and the cards' own state, which
 * must agree except where an id has no card. Signal counts run on through a test, so each expected
 * number is a total since the spy was made.
 */
#include "support/log_capture.h"
#include "ui/components/card_selection_group.h"
#include "ui/components/configuration_path_banner.h"
#include "ui/components/provider_card.h"

#include <QSignalSpy>
#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// A fresh group with two cards, whose ids "a" and "b" are what the group reports as its selection.
// The card pointers are kept so that tests can click a card and read its state directly.
struct Group {
    CardSelectionGroup group;
    ProviderCard* a;
    ProviderCard* b;
    Group() {
        a = new ProviderCard(u"a"_s, u"Card A"_s, u"First card"_s);
        b = new ProviderCard(u"b"_s, u"Card B"_s, u"Second card"_s);
        group.add_card(a);
        group.add_card(b);
    }
};

// Goes through the layout so that the texts come out in the order they are placed. An item that
// holds no widget, such as a stretch, gives a null pointer, which the cast passes on and the
// condition skips.
QStringList labelTexts(const ConfigurationPathBanner& banner) {
    QStringList out;
    for (int i = 0; i < banner.layout()->count(); ++i)
        if (auto* l = qobject_cast<QLabel*>(banner.layout()->itemAt(i)->widget()))
            out << l->text();
    return out;
}

} // namespace

class TestSelectionCards : public QObject {
    Q_OBJECT
private slots:
    void clicksSelectOneCardAtATime() {
        Group g;
        QSignalSpy spy(&g.group, &CardSelectionGroup::selection_changed);
        QTest::mouseClick(g.a, Qt::LeftButton);
        QCOMPARE(g.group.get_selected(), u"a"_s);
        QTest::mouseClick(g.a, Qt::LeftButton); // the selected card: nothing
        QCOMPARE(spy.count(), 1);
        QTest::mouseClick(g.b, Qt::LeftButton);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.last().at(0).toString(), u"b"_s);
        QVERIFY(!g.a->is_selected());
        QVERIFY(g.b->is_selected());
        QTest::mouseClick(g.a, Qt::RightButton);
        QCOMPARE(g.group.get_selected(), u"b"_s);
        QCOMPARE(spy.count(), 2);
    }

    void selectionFromCode() {
        Group g;
        QSignalSpy spy(&g.group, &CardSelectionGroup::selection_changed);
        g.group.set_selected(u"a"_s);
        g.group.set_selected(u"a"_s); // again: announced again
        QCOMPARE(spy.count(), 2);
        g.group.set_selected(std::nullopt);
        // Selecting nothing is not announced, so the count stays at the 2 from the repeated
        // selection of "a".
        QCOMPARE(spy.count(), 2);
        QVERIFY(!g.group.get_selected());
        QVERIFY(!g.a->is_selected());

        g.group.set_selected(u"b"_s);
        g.group.set_selected(u"nope"_s); // unknown id: remembered, no card shows it, no signal
        QCOMPARE(spy.count(), 3);
        QCOMPARE(g.group.get_selected(), u"nope"_s);
        // The unknown id still takes the selection away from card B, so the group holds an id
        // while no card looks selected.
        QVERIFY(!g.a->is_selected() && !g.b->is_selected());

        g.group.set_selected(u"a"_s);
        g.group.clear_selection();
        // Selecting "a" brought the count from 3 to 4, and clearing added nothing.
        QCOMPARE(spy.count(), 4);
        QVERIFY(!g.group.get_selected());
        QVERIFY(!g.a->is_selected());
    }

    void disabledCardsAndTooltips() {
        Group g;
        g.group.set_selected(u"a"_s);
        // The spy is on the card itself, so a count of zero shows that a disabled card swallows
        // the click before the group could hear of it.
        QSignalSpy clicks(g.a, &ProviderCard::clicked);
        g.group.set_card_enabled(u"a"_s, false, u"Not now"_s);
        QCOMPARE(g.group.get_selected(), u"a"_s); // a disable keeps the selection
        QVERIFY(g.a->styleSheet().contains(u"#f5f5f5"_s));
        QCOMPARE(g.a->toolTip(), u"Not now"_s);
        QTest::mouseClick(g.a, Qt::LeftButton);
        QCOMPARE(clicks.count(), 0);

        g.group.set_card_enabled(u"a"_s, true);
        QCOMPARE(g.a->toolTip(), u"First card"_s); // the old explanation is gone
        QVERIFY(g.a->disabled_tooltip().isEmpty());
        QVERIFY(g.a->styleSheet().contains(u"#e8f5e9"_s)); // selected look again

        // With no explanation given, the disabled card keeps its description as the tooltip.
        g.b->set_disabled_with_tooltip(true);
        QCOMPARE(g.b->toolTip(), u"Second card"_s);
    }

    void warningsLeaveTheGroupAsItWas() {
        Group g;
        test::LogCapture log;
        // The group is also the parent, so the twin is freed with it even though the group refuses
        // it as a card.
        auto* twin = new ProviderCard(u"a"_s, u"Twin"_s, u"Same id"_s, &g.group);
        g.group.add_card(twin);
        QCOMPARE(g.group.get_card(u"a"_s), g.a);
        QVERIFY(log.contains(u"Card with ID 'a' already exists in group"_s));
        g.group.set_card_enabled(u"zz"_s, false);
        QVERIFY(log.contains(u"Card 'zz' not found in group"_s));
        QVERIFY(!g.group.get_card(u"zz"_s));
    }

    void bannerSteps_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("none") << 0 << QStringList{u"Select an email provider to begin"_s};
        QTest::newRow("one") << 1 << QStringList{u"S1"_s};
        // Arrows are labels too and stand only between steps, so three steps give five labels.
        QTest::newRow("three") << 3 << QStringList{u"S1"_s, u"\u2192"_s, u"S2"_s, u"\u2192"_s, u"S3"_s};
    }
    void bannerSteps() {
        QFETCH(int, steps);
        QFETCH(QStringList, labels);
        ConfigurationPathBanner banner;
        QList<ConfigurationPathBanner::Step> list;
        // The second value is false for step 2 alone, which is why exactly one pending label is
        // expected below.
        for (int i = 1; i <= steps; ++i)
            list.append({u"S%1"_s.arg(i), i != 2});
        banner.set_path_steps(list);
        QCOMPARE(labelTexts(banner), labels);
        if (steps == 3) {
            QCOMPARE(banner.findChildren<QLabel*>(u"pendingStep"_s).size(), 1);
            // Green, in a shade that reads on the window.
            QLabel* done = banner.findChildren<QLabel*>(u"completedStep"_s).first();
            // The lookbehind rejects a hyphen or word character before the property name, so
            // background-color and border-color do not match and only the text colour is captured.
            const QRegularExpressionMatch colour = QRegularExpression(u"(?<![-\\w])color: *(#[0-9a-f]{6})"_s)
                                                       .match(done->styleSheet());
            QVERIFY2(colour.hasMatch(), qPrintable(done->styleSheet()));
            const int hue = QColor::fromString(colour.captured(1)).hslHue();
            // Pure green has a hue of 120. A grey has no hue and gives -1, so it fails as well.
            QVERIFY2(hue > 90 && hue < 170, qPrintable(colour.captured(1)));
        }
        banner.clear_path();
        QCOMPARE(labelTexts(banner), QStringList{u"Select an email provider to begin"_s});
    }
};

QTEST_MAIN(TestSelectionCards)
#include "test_selection_cards.moc"
