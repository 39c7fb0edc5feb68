/*
 * Checks a filter bar with a search field, a status list and a tag list, whose combined criteria
 * are sent out as one value. Typed text is announced after a pause, while a choice from a list
 * goes out at once; the indicator strip and the clear button follow either without delay. Before
 * each test a new widget is shown and afterwards it is destroyed, so no pending search carries
 * over. Most tests attach a recorder once the starting state is set, then compare the
 * announcements with what the controls show.
 */
#include "support/find_child.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "ui/components/subscriber_filter_widget.h"
#include "utils/logging.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

using test::child;

// Records the widget's signals in the order they came.
struct Recorder {
    // Both signals add to this one list, so their relative order can be checked; the criteria of
    // each change go into the second list.
    QStringList order;
    QList<FilterCriteria> changes;

    // The lambdas hold this object's address, so a recorder must stay where it was built and not
    // be copied or moved. The widget is the context object, which ends the connections when it is
    // destroyed.
    explicit Recorder(SubscriberFilterWidget& w) {
        QObject::connect(&w, &SubscriberFilterWidget::filter_changed, &w, [this](const FilterCriteria& c) {
            order << u"changed"_s;
            changes << c;
        });
        QObject::connect(&w, &SubscriberFilterWidget::filters_cleared, &w, [this] { order << u"cleared"_s; });
    }
};

// isVisible() is true only if the parents are visible too, so the answer means something only once
// the widget itself has been shown, as init() does.
bool stripShown(SubscriberFilterWidget& w) {
    return child<QFrame>(w, "indicatorStrip")->isVisible();
}

QString stripText(SubscriberFilterWidget& w) {
    return child<QLabel>(w, "indicatorLabel")->text();
}

// Picks an entry by its visible text, as a user would. QVERIFY2 returns from the function it
// stands in, so a missing text marks the test as failed but ends only this helper, and the calling
// test goes on.
void choose(SubscriberFilterWidget& w, const char* combo, const QString& text) {
    auto* c = child<QComboBox>(w, combo);
    const int index = c->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    c->setCurrentIndex(index);
}

} // namespace

class TestSubscriberFilterWidget : public QObject {
    Q_OBJECT

    std::unique_ptr<SubscriberFilterWidget> m_widget;

private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }
    // Qt Test calls this before every test and every data row, and cleanup() after each one, also
    // when it failed.
    void init() {
        m_widget = std::make_unique<SubscriberFilterWidget>();
        m_widget->show();
        // Key presses and visibility checks need a window that is really on screen, so no test
        // starts before that.
        QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
    }
    void cleanup() { m_widget.reset(); }

    void startsInactive() {
        SubscriberFilterWidget& w = *m_widget;
        QVERIFY(!w.criteria().is_active());
        QVERIFY(!stripShown(w));
        QVERIFY(!child<QPushButton>(w, "clearButton")->isEnabled());
        QCOMPARE(child<QLineEdit>(w, "searchEdit")->placeholderText(), u"Email or name..."_s);
        QCOMPARE(child<QComboBox>(w, "tagCombo")->itemText(0), u"All Tags"_s);
        QCOMPARE(w.criteria().tag_logic, u"OR"_s);
    }

    // A run of keystrokes gives one announcement, after the pause; the strip and button follow every key.
    void typingIsAnnouncedOnceAfterThePause() {
        SubscriberFilterWidget& w = *m_widget;
        Recorder rec(w);
        auto* search = child<QLineEdit>(w, "searchEdit");
        search->setFocus();
        QTest::keyClick(search, Qt::Key_A);
        QVERIFY(stripShown(w));
        QCOMPARE(stripText(w), u"Search: \"a\""_s);
        QVERIFY(child<QPushButton>(w, "clearButton")->isEnabled());
        QTest::keyClicks(search, u"lice "_s);
        QCOMPARE(stripText(w), u"Search: \"alice\""_s); // trimmed at once
        QCOMPARE(w.get_search_text(), u"alice"_s);
        // The pause has not yet run out, so nothing may have been announced although the strip
        // already shows the text.
        QVERIFY(rec.changes.isEmpty());
        // Keeps the event loop running and stops as soon as the count is right. The 30 seconds are
        // only an upper limit for a slow machine and do not lengthen a normal run.
        QTRY_COMPARE_WITH_TIMEOUT(rec.changes.size(), 1, 30000);
        QCOMPARE(rec.changes[0].search_text, u"alice"_s);
        // Two full pauses give a surplus second announcement time to arrive; without the wait, the
        // count below would prove little.
        QTest::qWait(2 * SubscriberFilterWidget::DEBOUNCE_MS);
        QCOMPARE(rec.changes.size(), 1);
    }

    void negativeDelayStillAnnounces() {
        // This widget is never shown, since the announcement needs only the event loop, which the
        // waiting macro runs. A delay below zero must still lead to one announcement and not to
        // silence.
        SubscriberFilterWidget w(nullptr, -50);
        Recorder rec(w);
        w.set_search_text(u"ann"_s);
        QTRY_COMPARE_WITH_TIMEOUT(rec.changes.size(), 1, 30000);
        QCOMPARE(rec.changes[0].search_text, u"ann"_s);
    }

    void spacesAloneAreNoSearch() {
        SubscriberFilterWidget& w = *m_widget;
        Recorder rec(w);
        w.set_search_text(u"   "_s);
        QVERIFY(!w.criteria().is_active());
        QVERIFY(!stripShown(w));
        QVERIFY(!child<QPushButton>(w, "clearButton")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(rec.changes.size(), 1, 30000);
        // The edit is still announced, but with the trimmed, empty text, so the owner receives
        // criteria that filter nothing.
        QCOMPARE(rec.changes[0].search_text, QString());
    }

    // The strip names the active filters in a fixed order, whatever order they were set in.
    void stripNamesActiveFilters_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("text");
        // The list shows "Not Consented" while the strip prints the stored value not_consented, so
        // the two columns differ on purpose.
        QTest::newRow("not consented") << QString() << u"Not Consented"_s << QString() << u"Status: not_consented"_s;
        QTest::newRow("consented") << QString() << u"Consented"_s << QString() << u"Status: consented"_s;
        QTest::newRow("search and tag") << u"vip"_s << QString() << u"donor"_s << u"Search: \"vip\" | Tags: donor"_s;
        QTest::newRow("all three") << u" vip "_s << u"Consented"_s << u"Board"_s
                                   << u"Search: \"vip\" | Status: consented | Tags: Board"_s;
        // The label's plain text format, checked in the test body, makes the tags appear as typed
        // characters instead of turning the x bold.
        QTest::newRow("markup stays text") << u"<b>x</b>"_s << QString() << QString() << u"Search: \"<b>x</b>\""_s;
    }
    void stripNamesActiveFilters() {
        QFETCH(QString, search);
        QFETCH(QString, status);
        QFETCH(QString, tag);
        QFETCH(QString, text);
        SubscriberFilterWidget& w = *m_widget;
        // The tags have to be offered first, because choose() can only pick an entry that is in
        // the list.
        w.set_available_tags({u"donor"_s, u"Board"_s});
        // The filters are set as tag, status, search, the reverse of how the strip names them. A
        // strip that followed the order of setting would fail the row with all three.
        if (!tag.isEmpty())
            choose(w, "tagCombo", tag);
        if (!status.isEmpty())
            choose(w, "statusCombo", status);
        if (!search.isEmpty())
            w.set_search_text(search);
        QVERIFY(stripShown(w));
        QCOMPARE(stripText(w), text);
        QCOMPARE(child<QLabel>(w, "indicatorLabel")->textFormat(), Qt::PlainText);
        QVERIFY(child<QPushButton>(w, "clearButton")->isEnabled());
    }

    void choicesAreAnnouncedAtOnce() {
        SubscriberFilterWidget& w = *m_widget;
        w.set_available_tags({u"donor"_s});
        // Attached only after the tags are offered, so the counts below start from the first
        // choice.
        Recorder rec(w);
        test::LogCapture log;
        choose(w, "statusCombo", u"Not Consented"_s);
        QCOMPARE(rec.changes.size(), 1);
        QVERIFY(log.contains(u"Filter changed: {'search_text': '', 'consent_status': 'not_consented', 'tags': [], "
                             u"'tag_logic': 'OR'}"_s));
        QVERIFY(rec.changes[0].consent_status == ConsentStatus::NOT_CONSENTED);
        choose(w, "tagCombo", u"donor"_s);
        QCOMPARE(rec.changes.size(), 2);
        QCOMPARE(rec.changes[1].tags, QStringList{u"donor"_s});
        QCOMPARE(w.get_tags(), QStringList{u"donor"_s});
        choose(w, "tagCombo", u"All Tags"_s);
        QCOMPARE(rec.changes.size(), 3);
        // "All Tags" is an entry that means no tag filter, so it must give an empty list and not a
        // tag of that name.
        QVERIFY(rec.changes[2].tags.isEmpty());
        // Choosing by the owner behaves like the user; an unchanged entry says nothing.
        w.set_consent_status(ConsentStatus::CONSENTED);
        w.set_consent_status(ConsentStatus::CONSENTED);
        // The two calls raise the count by one, from 3 to 4, because the second leaves the list's
        // entry unchanged.
        QCOMPARE(rec.changes.size(), 4);
        QVERIFY(w.get_consent_status() == ConsentStatus::CONSENTED);
        // Compares the whole map, so a missing or additional key fails as well as a wrong value.
        // The outer parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(rec.changes[3].to_dict(), (QVariantMap{{u"search_text"_s, QString()},
                                                        {u"consent_status"_s, u"consented"_s},
                                                        {u"tags"_s, QStringList()},
                                                        {u"tag_logic"_s, u"OR"_s}}));
    }

    // A choice made while a search is pending goes out at once with the new text; the pending one still follows.
    void choiceDuringPendingSearch() {
        SubscriberFilterWidget& w = *m_widget;
        Recorder rec(w);
        w.set_search_text(u"ann"_s);
        choose(w, "statusCombo", u"Consented"_s);
        QCOMPARE(rec.changes.size(), 1);
        QCOMPARE(rec.changes[0].search_text, u"ann"_s);
        QVERIFY(rec.changes[0].consent_status == ConsentStatus::CONSENTED);
        QTRY_COMPARE_WITH_TIMEOUT(rec.changes.size(), 2, 30000);
        // The delayed announcement carries the chosen status as well as the text, so it repeats
        // the first one exactly and an owner may receive the same criteria twice.
        QCOMPARE(rec.changes[1], rec.changes[0]);
    }

    void clearingAnnouncesOnceInOrder() {
        SubscriberFilterWidget& w = *m_widget;
        w.set_available_tags({u"donor"_s});
        choose(w, "statusCombo", u"Not Consented"_s);
        choose(w, "tagCombo", u"donor"_s);
        w.set_search_text(u"bob"_s); // still pending when the filters are cleared
        // Created after the three filters are set, so the list holds only what the clear button
        // causes.
        Recorder rec(w);
        test::LogCapture log;
        child<QPushButton>(w, "clearButton")->click();
        // An owner hears that the filters were cleared before it receives the empty criteria.
        // Three inputs are reset, yet only one change is announced.
        QCOMPARE(rec.order, (QStringList{u"cleared"_s, u"changed"_s}));
        QCOMPARE(rec.changes[0], FilterCriteria());
        QVERIFY(log.contains(u"Clearing all filters"_s));
        QCOMPARE(child<QLineEdit>(w, "searchEdit")->text(), QString());
        QCOMPARE(child<QComboBox>(w, "statusCombo")->currentIndex(), 0);
        QCOMPARE(child<QComboBox>(w, "tagCombo")->currentIndex(), 0);
        QVERIFY(!stripShown(w));
        QVERIFY(!child<QPushButton>(w, "clearButton")->isEnabled());
        // Nothing more follows from the reset inputs or the search that was pending.
        QTest::qWait(2 * SubscriberFilterWidget::DEBOUNCE_MS);
        QCOMPARE(rec.order.size(), 2);
    }

    void tagListIsSortedAndKeepsTheChoice() {
        SubscriberFilterWidget& w = *m_widget;
        auto* combo = child<QComboBox>(w, "tagCombo");
        w.set_available_tags({u"Zeta"_s, u"alpha"_s, u"Beta"_s});
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // The sort compares character codes, so capitals come before small letters and "alpha"
        // follows "Zeta". "All Tags" stays at index 0, which other tests rely on as the unfiltered
        // state.
        QCOMPARE(shown, (QStringList{u"All Tags"_s, u"Beta"_s, u"Zeta"_s, u"alpha"_s}));
        QVERIFY(w.get_tags().isEmpty());

        choose(w, "tagCombo", u"Zeta"_s);
        Recorder rec(w);
        w.set_available_tags({u"Zeta"_s, u"gamma"_s});
        QCOMPARE(combo->currentText(), u"Zeta"_s);
        QCOMPARE(w.get_tags(), QStringList{u"Zeta"_s});
        // Replacing the list while the chosen tag is still in it must stay silent, although the
        // combo box is filled anew.
        QVERIFY(rec.changes.isEmpty());

        // A tag no longer offered stops filtering, and the owner hears of it.
        w.set_available_tags({u"gamma"_s});
        QCOMPARE(combo->currentIndex(), 0);
        QVERIFY(w.get_tags().isEmpty());
        // Dropping the chosen tag changes the criteria without any action by the user, so exactly
        // one announcement is expected, and it carries no active filter.
        QCOMPARE(rec.changes.size(), 1);
        QVERIFY(!rec.changes[0].is_active());
        QVERIFY(!stripShown(w));
    }

    void screen_data() { test::add_theme_rows(); }
    void screen() {
        QFETCH(test::ScreenLook, look);
        // Declared before the host so that the theme is still in force when the host and its
        // children are destroyed.
        const test::ScreenTheme theme(look);
        // Removes the widget that init() has shown, leaving only the host on screen. The later
        // reset in cleanup() then finds an empty pointer, which does no harm.
        m_widget.reset();
        QWidget host;
        host.resize(900, 90);
        auto* layout = new QVBoxLayout(&host);
        auto* w = new SubscriberFilterWidget(&host);
        layout->addWidget(w);
        // The stretch takes up the spare height, so the bar keeps its natural height at the top of
        // the host.
        layout->addStretch();
        w->set_available_tags({u"donor"_s, u"volunteer"_s});
        w->set_search_text(u"maria"_s);
        w->set_consent_status(ConsentStatus::CONSENTED);
        // With the third filter set, the strip shows its full text with search, status and tag,
        // the widest case this test lays out.
        choose(*w, "tagCombo", u"donor"_s);
        const QStringList problems = test::show_check_and_save(&host, u"subscriber_filter_widget"_s + theme.suffix());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }
};

QTEST_MAIN(TestSubscriberFilterWidget)
#include "test_subscriber_filter_widget.moc"
