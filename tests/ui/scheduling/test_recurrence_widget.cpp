/*
 * Drives the recurrence chooser through real mouse clicks and through its setters, then checks the
 * choice, the texts and the signals it gives back. Most checks use the widget alone; one test
 * wraps it in its group to see that a click reaches listeners of both, while a change made through
 * the group updates the widget without a signal. Each test builds its own widget, so no choice
 * carries over between them.
 */
#include "ui/scheduling/recurrence_widget.h"
#include "ui/scheduling/recurrence_widget_group.h"

#include <QLabel>
#include <QRadioButton>
#include <QtTest>

using namespace vonnel;

namespace {

// The order matters: the tests collect texts, tooltips and enabled flags by walking this list and
// compare them by position, so index 3 is BIWEEKLY and index 4 is MONTHLY.
const QList<RecurrenceType> ALL = {RecurrenceType::ONCE, RecurrenceType::DAILY, RecurrenceType::WEEKLY,
                                   RecurrenceType::BIWEEKLY, RecurrenceType::MONTHLY};

} // namespace

class TestRecurrenceWidget : public QObject {
    Q_OBJECT
private slots:
    void starts_with_send_once() {
        RecurrenceWidget w;
        QCOMPARE(w.recurrence(), RecurrenceType::ONCE);
        QStringList texts;
        QStringList tips;
        for (RecurrenceType t : ALL) {
            texts << w.button(t)->text();
            tips << w.button(t)->toolTip();
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("Send Once"), QStringLiteral("Daily"), QStringLiteral("Weekly"),
                                     QStringLiteral("Bi-Weekly"), QStringLiteral("Monthly")}));
        QCOMPARE(tips[3], QStringLiteral("Send every two weeks on the same day"));
        QVERIFY(w.button(RecurrenceType::ONCE)->isChecked());
        QCOMPARE(w.description_label()->text(),
                 QStringLiteral("This campaign will be sent one time at the scheduled date and time."));
    }

    // Every click reports the checked choice, also a click on the one already checked; set_recurrence is silent.
    void clicks_report_and_programmatic_changes_do_not() {
        RecurrenceWidgetGroup group;
        RecurrenceWidget* w = group.recurrence_widget();
        QCOMPARE(group.title(), QStringLiteral("Recurrence"));
        QList<RecurrenceType> seen;
        QList<RecurrenceType> seenByGroup;
        // Both lists are filled during the click itself, since sender and receiver share a thread,
        // so the checks need no waiting.
        connect(w, &RecurrenceWidget::recurrence_changed, w, [&](RecurrenceType t) { seen << t; });
        connect(&group, &RecurrenceWidgetGroup::recurrence_changed, &group,
                [&](RecurrenceType t) { seenByGroup << t; });

        QTest::mouseClick(w->button(RecurrenceType::MONTHLY), Qt::LeftButton);
        // An already checked radio button does not toggle here, so a signal driven by toggling
        // alone would leave one entry in the list instead of two.
        QTest::mouseClick(w->button(RecurrenceType::MONTHLY), Qt::LeftButton);
        QCOMPARE(seen, (QList<RecurrenceType>{RecurrenceType::MONTHLY, RecurrenceType::MONTHLY}));
        QCOMPARE(seenByGroup, seen);
        QCOMPARE(group.recurrence(), RecurrenceType::MONTHLY);
        QVERIFY(w->description_label()->text().contains(QStringLiteral("it will be sent on the last day")));

        group.set_recurrence(RecurrenceType::WEEKLY);
        QVERIFY(w->button(RecurrenceType::WEEKLY)->isChecked());
        QCOMPARE(w->recurrence(), RecurrenceType::WEEKLY);
        QCOMPARE(w->description_label()->text(),
                 QStringLiteral("This campaign will be sent every week on the same day (e.g., every Monday at 9 AM)."));
        // Still the two entries from the clicks; a signal from set_recurrence would make it three.
        QCOMPARE(seen.size(), 2);
    }

    void restricting_choices_keeps_the_current_one() {
        RecurrenceWidget w;
        QTest::mouseClick(w.button(RecurrenceType::MONTHLY), Qt::LeftButton);
        w.set_enabled_recurrences({RecurrenceType::ONCE, RecurrenceType::DAILY});
        QList<bool> enabled;
        for (RecurrenceType t : ALL)
            enabled << w.button(t)->isEnabled();
        // MONTHLY, last in the list, is now disabled but must stay checked, so narrowing the
        // choices never silently alters an existing schedule.
        QCOMPARE(enabled, (QList<bool>{true, true, false, false, false}));
        QVERIFY(w.button(RecurrenceType::MONTHLY)->isChecked());
        QCOMPARE(w.recurrence(), RecurrenceType::MONTHLY);
    }

    void without_description_only_the_choice_changes() {
        RecurrenceWidget w(nullptr, false);
        QVERIFY(!w.description_label());
        // The search covers nested children too, so a label that was created but not handed out
        // would also fail here.
        QVERIFY(!w.findChild<QLabel*>());
        int emitted = 0;
        connect(&w, &RecurrenceWidget::recurrence_changed, &w, [&] { ++emitted; });
        QTest::mouseClick(w.button(RecurrenceType::DAILY), Qt::LeftButton);
        QCOMPARE(w.recurrence(), RecurrenceType::DAILY);
        QCOMPARE(emitted, 1);
    }
};

QTEST_MAIN(TestRecurrenceWidget)
#include "test_recurrence_widget.moc"
