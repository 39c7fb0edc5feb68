/*
 * Drives the schedule dialog and the schedule manager against a temporary database and a frozen
 * clock, and checks what they show and what they store. Most tests build a Stand, set the dialog's
 * widgets, press its button or call its slot, then read the rows back. A message box blocks the
 * call that opens it, so the watch that answers it is armed before that call. Stored times are
 * compared in UTC, summaries in the chosen zone.
 */
#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "services/scheduler/campaign_scheduler.h"
#include "support/temp_database.h"
#include "ui/mixins/help_button_mixin.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/scheduling/recurrence_widget.h"
#include "ui/scheduling/recurrence_widget_group.h"
#include "ui/scheduling/schedule_date_time_widget.h"
#include "ui/scheduling/schedule_manager_dialog.h"
#include "ui/scheduling/timezone_selector.h"

#include <QAccessible>
#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QtTest>
#include <ctime>

using namespace vonnel;

namespace {

// Runs during static initialisation, before main() creates the application, so the zone is fixed
// before Qt asks for it. Without it the dialog's first summary, expected in UTC, could come out in
// the zone of the machine.
const bool g_utcZone = [] {
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

// The start of each Stand's clock, in UTC. The odd minute and seconds make rounding visible: five
// minutes of lead give 10:08:20, and the first time offered is expected to be 10:10.
const DateTime NOW = DateTime::fromParts(2031, 3, 8, 10, 3, 20);

// Member order matters: the clock is set before the database and scheduler exist, and the
// scheduler is built from *session, so the session comes before it. Destruction runs the other
// way, scheduler first and clock last.
struct Stand {
    test::FakeClock clock{NOW};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    CampaignScheduler scheduler{*session};

    // Gives back the campaign as create() left it, with its id filled in, so tests can use *c.id.
    // An empty subject is not set at all, which is how a test reaches the "-" in the form.
    Campaign campaign(const QString& name, const QString& subject = QStringLiteral("Spring appeal")) {
        Campaign c;
        c.set_name(name);
        if (!subject.isEmpty())
            c.set_subject(subject);
        c.set_body(QStringLiteral("<p>Hello</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return c;
    }
    // A query that yields no value gives -1, so it cannot pass for a count of zero in the tests
    // that expect nothing stored.
    qint64 count(const char* sql) { return session->scalarInt(sql).value_or(-1); }
};

// Returns the field text of the first form row whose label matches exactly. Rows passed on the way
// need an item in the label column, and the matching field must be a QLabel, as both are
// dereferenced. No match gives a text that makes QCOMPARE fail legibly.
QString formValue(const QWidget& dialog, const QString& rowLabel) {
    for (QFormLayout* form : dialog.findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
            if (label && label->text() == rowLabel)
                return qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::FieldRole)->widget())->text();
        }
    }
    return QStringLiteral("<missing>");
}

// Cancels the selected schedule, answering Yes to the question; the box that follows it, as seen.
std::shared_ptr<test::BoxSeen> cancelSelectedAnsweringYes(ScheduleManagerDialog& d) {
    // The second watch is created inside the first one's action, so its pointer needs a place that
    // both the action and this function share. It stays null if the question never opens, so
    // callers test the pointer before seen.
    auto after = std::make_shared<std::shared_ptr<test::BoxSeen>>();
    // The watch for the second box starts only once the question has been found. Started before
    // the slot is called, it would find the question too and could answer it with its default Ok.
    test::onNextModal<QMessageBox>([after](QMessageBox* box) {
        *after = test::answerNextBox();
        box->button(QMessageBox::Yes)->click();
    });
    d._on_cancel_selected();
    return *after;
}

// Leaves the date as it is, so a test for another day sets date_edit() itself. With the clock at
// NOW, New York and 11:00 mean 2031-03-08 11:00 EST, which is 16:00 UTC.
void chooseTime(CampaignScheduleDialog& d, const QString& zone, int hour, int minute) {
    d.datetime_widget()->timezone_selector()->set_timezone(zone);
    d.datetime_widget()->time_edit()->setTime(QTime(hour, minute));
}

} // namespace

class TestCampaignScheduleDialog : public QObject {
    Q_OBJECT
private slots:
    // The weekly note's example hour is written as the computer writes times.
    void recurrenceNotesWriteTheHourAsTheLocaleDoes_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("example");
        QTest::newRow("English, 12-hour clock") << QStringLiteral("en_US") << QStringLiteral("every Monday at 9 AM).");
        QTest::newRow("German, 24-hour clock") << QStringLiteral("de_DE") << QStringLiteral("every Monday at 09:00).");
    }
    void recurrenceNotesWriteTheHourAsTheLocaleDoes() {
        QFETCH(QString, locale);
        QFETCH(QString, example);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const QString weekly = RecurrenceWidget::description_for(RecurrenceType::WEEKLY);
        // QVERIFY2 returns from the function on failure, so the default locale, which is
        // process-wide, is put back before the check. Otherwise later tests would run in this
        // row's locale.
        QLocale::setDefault(before);
        QVERIFY2(weekly.endsWith(example), qPrintable(weekly));
    }

    // QtTest runs this after each test function and data row. A modal widget left by a failed test
    // would block input to the next test's dialog, and a watch could answer it in place of the box
    // expected.
    void cleanup() {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    }

    // The name carries markup that must show as typed in the title, the form and the summary
    // alike; read as rich text, it would lose its tags.
    void shows_the_campaign_and_the_initial_choice() {
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("Gala <b>night</b>"), QString());
        CampaignScheduleDialog d(c, st.scheduler);
        QCOMPARE(d.windowTitle(), QStringLiteral("Schedule Campaign: Gala <b>night</b>"));
        QCOMPARE(formValue(d, QStringLiteral("Name:")), QStringLiteral("Gala <b>night</b>"));
        QCOMPARE(formValue(d, QStringLiteral("Subject:")), QStringLiteral("-"));
        QCOMPARE(formValue(d, QStringLiteral("Status:")), QStringLiteral("Draft"));
        QCOMPARE(d.summary_label()->textFormat(), Qt::PlainText);
        QCOMPARE(d.summary_label()->text(),
                 QStringLiteral("Campaign 'Gala <b>night</b>' will be sent on:\n2031-03-08 10:10 UTC"));
        QVERIFY(d.schedule_button()->isEnabled());
        QVERIFY(d.schedule_button()->isDefault());
    }

    // F1 in the dialog opens the guide at scheduling: the main window asks the active dialog for its topic.
    void carries_the_scheduling_topic() {
        Stand st;
        CampaignScheduleDialog d(st.campaign(QStringLiteral("News")), st.scheduler);
        // Through QWidget* this is a run-time cast across the inheritance, as a caller holding
        // just a widget has to do it. Cast straight from the dialog's own type, it would be
        // settled at compile time and test nothing.
        auto* carrier = dynamic_cast<HelpContextCarrier*>(static_cast<QWidget*>(&d));
        QVERIFY(carrier);
        QCOMPARE(HelpContextCarrier::_context_to_section(carrier->_get_help_context_id()),
                 QStringLiteral("scheduling"));
    }

    void summary_and_button_follow_every_evaluation() {
        Stand st;
        CampaignScheduleDialog d(st.campaign(QStringLiteral("News")), st.scheduler);
        d.datetime_widget()->time_edit()->setTime(QTime(9, 0));
        QCOMPARE(d.summary_label()->text(), QStringLiteral("Please select a valid date and time."));
        QVERIFY(!d.schedule_button()->isEnabled());

        // A change of recurrence rewrites the summary and leaves the button alone.
        QTest::mouseClick(d.recurrence_group()->recurrence_widget()->button(RecurrenceType::DAILY), Qt::LeftButton);
        QVERIFY(!d.schedule_button()->isEnabled());
        QCOMPARE(d.summary_label()->text(), QStringLiteral("Please select a valid date and time."));

        // The daily choice made while the time was invalid (09:00, before the clock's 10:03:20)
        // was kept: once the time is good, the summary names it without another click.
        d.datetime_widget()->time_edit()->setTime(QTime(11, 0));
        QVERIFY(d.schedule_button()->isEnabled());
        QCOMPARE(d.summary_label()->text(),
                 QStringLiteral("Campaign 'News' will be sent every day, starting:\n2031-03-08 11:00 UTC"));
    }

    void recurring_summary_names_the_frequency_in_the_chosen_zone_data() {
        QTest::addColumn<RecurrenceType>("recurrence");
        QTest::addColumn<QString>("frequency");
        QTest::newRow("daily") << RecurrenceType::DAILY << QStringLiteral("every day");
        QTest::newRow("weekly") << RecurrenceType::WEEKLY << QStringLiteral("every week");
        QTest::newRow("biweekly") << RecurrenceType::BIWEEKLY << QStringLiteral("every two weeks");
        QTest::newRow("monthly") << RecurrenceType::MONTHLY << QStringLiteral("every month");
    }
    void recurring_summary_names_the_frequency_in_the_chosen_zone() {
        QFETCH(RecurrenceType, recurrence);
        QFETCH(QString, frequency);
        Stand st;
        CampaignScheduleDialog d(st.campaign(QStringLiteral("News")), st.scheduler);
        // The day is 8 March, one before New York's clocks go forward, so 11:00 is still EST. A
        // summary that gave the time in UTC would read 16:00.
        chooseTime(d, QStringLiteral("America/New_York"), 11, 0);
        QTest::mouseClick(d.recurrence_group()->recurrence_widget()->button(recurrence), Qt::LeftButton);
        QCOMPARE(d.summary_label()->text(),
                 QStringLiteral("Campaign 'News' will be sent %1, starting:\n2031-03-08 11:00 EST (America/New_York)")
                     .arg(frequency));
    }

    void schedule_stores_the_choice_and_closes() {
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("News"));
        CampaignScheduleDialog d(c, st.scheduler);
        chooseTime(d, QStringLiteral("America/New_York"), 11, 0);
        QTest::mouseClick(d.recurrence_group()->recurrence_widget()->button(RecurrenceType::WEEKLY), Qt::LeftButton);
        QList<ScheduledCampaign> emitted;
        connect(&d, &CampaignScheduleDialog::scheduled, &d, [&](const ScheduledCampaign& s) { emitted << s; });

        QTest::mouseClick(d.schedule_button(), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(emitted.size(), 1);
        // EST is five hours behind UTC, so 11:00 becomes 16:00. The schedule row and the campaign
        // are both expected to carry this same instant.
        const DateTime utc = DateTime::fromParts(2031, 3, 8, 16, 0);
        const auto stored = BaseRepository<ScheduledCampaign>(*st.session).get_by_id(*emitted[0].id);
        QVERIFY(stored);
        QCOMPARE(stored->scheduled_time(), utc);
        QCOMPARE(stored->timezone(), QStringLiteral("America/New_York"));
        QCOMPARE(stored->recurrence_type(), QStringLiteral("weekly"));
        QCOMPARE(stored->status(), QStringLiteral("pending"));
        const auto campaign = BaseRepository<Campaign>(*st.session).get_by_id(*c.id);
        QCOMPARE(campaign->status(), QStringLiteral("scheduled"));
        QCOMPARE(*campaign->scheduled_for(), utc);
    }

    // A time the clocks skip or repeat on the chosen day is told, with when it goes; the wall-clock time chosen is
    // what the series keeps.
    void a_time_the_clocks_skip_or_repeat_is_told_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<RecurrenceType>("recurrence");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("utc");
        // At 02:00 EST the clocks jump to 03:00 EDT. Read with the offset before the jump, UTC-5,
        // 02:30 is 07:30 UTC, which the clocks then show as 03:30 EDT.
        QTest::newRow("new york, skipped, daily")
            << "America/New_York" << QDate(2031, 3, 9) << QTime(2, 30) << RecurrenceType::DAILY
            << "Campaign 'News' will be sent every day, starting:\n2031-03-09 03:30 EDT (America/New_York)\n02:30 does "
               "not exist on 2031-03-09 in America/New_York: the clocks skip it. That run goes at 03:30 EDT, and the "
               "later runs at 02:30."
            << "2031-03-09 07:30:00";
        // 01:30 comes at 05:30 UTC as EDT (UTC-4) and again at 06:30 UTC as EST (UTC-5); the
        // earlier one is stored.
        QTest::newRow("new york, repeated")
            << "America/New_York" << QDate(2031, 11, 2) << QTime(1, 30) << RecurrenceType::WEEKLY
            << "Campaign 'News' will be sent every week, starting:\n2031-11-02 01:30 EDT (America/New_York)\n01:30 "
               "occurs twice on 2031-11-02 in America/New_York: the run goes at the first, 01:30 EDT (not 01:30 EST)."
            << "2031-11-02 05:30:00";
        // South of the equator the clocks go back in April. AEDT is UTC+11, so 02:30 falls on the
        // day before in UTC: 15:30 on 5 April. Taking AEST would give 16:30.
        QTest::newRow("sydney, repeated")
            << "Australia/Sydney" << QDate(2031, 4, 6) << QTime(2, 30) << RecurrenceType::DAILY
            << "Campaign 'News' will be sent every day, starting:\n2031-04-06 02:30 AEDT (Australia/Sydney)\n02:30 "
               "occurs twice on 2031-04-06 in Australia/Sydney: the run goes at the first, 02:30 AEDT (not 02:30 AEST)."
            << "2031-04-05 15:30:00";
        // India's clocks do not change, so the summary ends without a note. UTC+5:30 puts 02:30 at
        // 21:00 UTC on the day before.
        QTest::newRow("kolkata, once a day")
            << "Asia/Kolkata" << QDate(2031, 3, 9) << QTime(2, 30) << RecurrenceType::DAILY
            << "Campaign 'News' will be sent every day, starting:\n2031-03-09 02:30 "
               "IST (Asia/Kolkata)"
            << "2031-03-08 21:00:00";
    }
    void a_time_the_clocks_skip_or_repeat_is_told() {
        QFETCH(QString, zone);
        QFETCH(QDate, day);
        QFETCH(QTime, time);
        QFETCH(RecurrenceType, recurrence);
        QFETCH(QString, utc);
        Stand st;
        CampaignScheduleDialog d(st.campaign(QStringLiteral("News")), st.scheduler);
        d.datetime_widget()->date_edit()->setDate(day);
        chooseTime(d, zone, time.hour(), time.minute());
        QTest::mouseClick(d.recurrence_group()->recurrence_widget()->button(recurrence), Qt::LeftButton);
        QTEST(d.summary_label()->text(), "summary");

        QList<ScheduledCampaign> emitted;
        connect(&d, &CampaignScheduleDialog::scheduled, &d, [&](const ScheduledCampaign& s) { emitted << s; });
        QTest::mouseClick(d.schedule_button(), Qt::LeftButton);
        QCOMPARE(emitted.size(), 1);
        const auto stored = BaseRepository<ScheduledCampaign>(*st.session).get_by_id(*emitted[0].id);
        QCOMPARE(stored->scheduled_time().toDbString(), DateTime::parse(utc)->toDbString());
        // Here fromParts() holds wall-clock parts, not UTC. For the skipped New York row the
        // anchor is 02:30 although the run is stored as 07:30 UTC (03:30 EDT); from the stored
        // instant alone, later runs could not return to 02:30.
        QCOMPARE(stored->anchor_local(),
                 OptDateTime(DateTime::fromParts(day.year(), day.month(), day.day(), time.hour(), time.minute())));
    }

    // A screen reader checks a choice through the accessibility interface, with no click: what it chose is what
    // the description and summary show and what is stored.
    void a_choice_made_by_a_screen_reader_is_shown_and_stored_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("toggle") << QAccessibleActionInterface::toggleAction();
        QTest::newRow("press") << QAccessibleActionInterface::pressAction();
    }
    void a_choice_made_by_a_screen_reader_is_shown_and_stored() {
        QFETCH(QString, action);
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("News"));
        CampaignScheduleDialog d(c, st.scheduler);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        chooseTime(d, QStringLiteral("UTC"), 11, 0);
        RecurrenceWidget* choices = d.recurrence_group()->recurrence_widget();
        QAccessibleInterface* monthly = QAccessible::queryAccessibleInterface(choices->button(RecurrenceType::MONTHLY));
        QVERIFY(monthly && monthly->actionInterface());
        // A radio button offers only toggle; a screen reader may still ask for a press.
        QVERIFY(monthly->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // A toggle changes the button without emitting clicked(), so code that listened for clicks
        // alone would miss this choice. The effect of an action may need the event loop, hence the
        // QTRY checks that follow.
        monthly->actionInterface()->doAction(action);
        QTRY_VERIFY(choices->button(RecurrenceType::MONTHLY)->isChecked());
        QTRY_COMPARE(d.summary_label()->text(),
                     QStringLiteral("Campaign 'News' will be sent every month, starting:\n2031-03-08 11:00 UTC"));
        QCOMPARE(choices->description_label()->text(), RecurrenceWidget::description_for(RecurrenceType::MONTHLY));

        QTest::mouseClick(d.schedule_button(), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(st.count("SELECT COUNT(*) FROM scheduled_campaigns WHERE recurrence_type = 'monthly'"), 1);
    }

    // A dialog left open past the lead is checked again at the press: nothing is stored for a time that is now
    // too close (or already past), and the dialog stays open with the reason shown.
    void the_lead_is_checked_again_at_the_press_data() {
        QTest::addColumn<int>("waitSecs");
        // The time offered is 10:10. Three minutes on, the clock reads 10:06:20, which leaves 3
        // min 40 s, less than the lead; ten minutes on, it reads 10:13:20, past the offered time.
        QTest::newRow("now less than five minutes ahead") << 3 * 60;
        QTest::newRow("now in the past") << 10 * 60;
    }
    void the_lead_is_checked_again_at_the_press() {
        QFETCH(int, waitSecs);
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("News"));
        CampaignScheduleDialog d(c, st.scheduler);
        int emitted = 0;
        connect(&d, &CampaignScheduleDialog::scheduled, &d, [&] { ++emitted; });
        QVERIFY(d.schedule_button()->isEnabled());
        st.clock.advanceSecs(waitSecs);

        auto box = test::answerNextBox();
        // The clock moved with no edit in the dialog. Calling the slot directly tests its own
        // check, whatever state the button is in.
        d._on_schedule();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Invalid Time"));
        QCOMPARE(box->text, QStringLiteral("Please select a valid date and time in the future."));
        QCOMPARE(emitted, 0);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(!d.schedule_button()->isEnabled());
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns"), 0);
        QCOMPARE(BaseRepository<Campaign>(*st.session).get_by_id(*c.id)->status(), QStringLiteral("draft"));
    }

    void a_refusal_of_the_scheduler_keeps_the_dialog_open() {
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("News"));
        CampaignScheduleDialog d(c, st.scheduler);
        // Deleting the campaign behind the dialog's back leaves it holding an id that no longer
        // exists. The time is still good, so the press gets past the dialog's own check and it is
        // the scheduler that refuses.
        BaseRepository<Campaign>(*st.session).delete_by_id(*c.id);
        st.session->commit();

        auto box = test::answerNextBox();
        QTest::mouseClick(d.schedule_button(), Qt::LeftButton);
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Scheduling Error"));
        QCOMPARE(box->text, QStringLiteral("Campaign %1 not found").arg(*c.id));
        QCOMPARE(box->format, Qt::PlainText);
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QVERIFY(d.schedule_button()->isEnabled());
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns"), 0);
    }

    void cancel_stores_nothing() {
        Stand st;
        const Campaign c = st.campaign(QStringLiteral("News"));
        CampaignScheduleDialog d(c, st.scheduler);
        int emitted = 0;
        connect(&d, &CampaignScheduleDialog::scheduled, &d, [&] { ++emitted; });
        chooseTime(d, QStringLiteral("Asia/Tokyo"), 23, 30);
        QTest::mouseClick(d.recurrence_group()->recurrence_widget()->button(RecurrenceType::MONTHLY), Qt::LeftButton);
        d.reject();
        QCOMPARE(emitted, 0);
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns"), 0);
        QCOMPARE(BaseRepository<Campaign>(*st.session).get_by_id(*c.id)->status(), QStringLiteral("draft"));
    }

    void manager_lists_pending_schedules_in_their_zones() {
        Stand st;
        {
            ScheduleManagerDialog empty(st.scheduler, *st.session);
            QCOMPARE(empty.table()->rowCount(), 0);
            QVERIFY(!empty.cancel_button()->isEnabled());
        }
        const Campaign a = st.campaign(QStringLiteral("Appeal"));
        const Campaign b = st.campaign(QStringLiteral("Newsletter"));
        // Created first but due last, so the table's order can be told from the order of creation.
        // 13:00 UTC in July is 14:00 BST.
        const ScheduledCampaign later = st.scheduler.schedule_campaign(
            *a.id, DateTime::fromParts(2031, 7, 1, 13, 0), QStringLiteral("Europe/London"), RecurrenceType::MONTHLY);
        // 07:30 UTC is half an hour after New York's jump at 07:00 UTC, so the table must read
        // 03:30 EDT. No recurrence is passed, and the row is expected to say "once".
        st.scheduler.schedule_campaign(*b.id, DateTime::fromParts(2031, 3, 9, 7, 30),
                                       QStringLiteral("America/New_York"));

        ScheduleManagerDialog d(st.scheduler, *st.session);
        QCOMPARE(d.table()->rowCount(), 2);
        QStringList first;
        QStringList second;
        for (int col = 0; col < 5; ++col) {
            first << d.table()->item(0, col)->text();
            second << d.table()->item(1, col)->text();
        }
        QCOMPARE(first,
                 (QStringList{QStringLiteral("Newsletter"), QStringLiteral("2031-03-09 03:30 EDT (America/New_York)"),
                              QStringLiteral("America/New_York"), QStringLiteral("once"), QStringLiteral("pending")}));
        QCOMPARE(second,
                 (QStringList{QStringLiteral("Appeal"), QStringLiteral("2031-07-01 14:00 BST (Europe/London)"),
                              QStringLiteral("Europe/London"), QStringLiteral("monthly"), QStringLiteral("pending")}));
        // The schedule's id is kept in the user role of the recurrence column, which ties a table
        // row to its database row.
        QCOMPARE(d.table()->item(1, 3)->data(Qt::UserRole).toLongLong(), *later.id);

        d.table()->selectRow(1);
        QVERIFY(d.cancel_button()->isEnabled());
        // Answering No must leave the schedule pending and row 1 selected, since the second cancel
        // below selects nothing anew.
        auto no = test::answerNextBox(QMessageBox::No);
        d._on_cancel_selected();
        QVERIFY(no->seen);
        QCOMPARE(no->title, QStringLiteral("Cancel Schedule"));
        QCOMPARE(BaseRepository<ScheduledCampaign>(*st.session).get_by_id(*later.id)->status(),
                 QStringLiteral("pending"));

        // Yes, then the information box that follows it.
        const std::shared_ptr<test::BoxSeen> after = cancelSelectedAnsweringYes(d);
        QVERIFY(after && after->seen);
        QCOMPARE(after->title, QStringLiteral("Schedule Cancelled"));
        QCOMPARE(after->text, QStringLiteral("The scheduled send has been cancelled."));
        QCOMPARE(BaseRepository<ScheduledCampaign>(*st.session).get_by_id(*later.id)->status(),
                 QStringLiteral("cancelled"));
        const auto campaign = BaseRepository<Campaign>(*st.session).get_by_id(*a.id);
        // This campaign had not been sent, so it is free again: back to draft with its time
        // cleared. The table has dropped the cancelled row and keeps the other schedule.
        QCOMPARE(campaign->status(), QStringLiteral("draft"));
        QVERIFY(!campaign->scheduled_for());
        QCOMPARE(d.table()->rowCount(), 1);
        QCOMPARE(d.table()->item(0, 0)->text(), QStringLiteral("Newsletter"));
    }

    // The next run of a weekly campaign that has sent its first one: the cancel stops it in one write and says
    // so, and the campaign stays "sent" (it cannot go back to draft).
    void manager_cancels_the_next_run_of_a_sent_campaign() {
        Stand st;
        const Campaign a = st.campaign(QStringLiteral("Weekly"));
        const ScheduledCampaign s = st.scheduler.schedule_campaign(*a.id, DateTime::fromParts(2031, 7, 1, 13, 0),
                                                                   QStringLiteral("UTC"), RecurrenceType::WEEKLY);
        // Set by hand to stand for a first run that has gone out; the schedule created above plays
        // the next run and is still pending.
        st.session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", *a.id);
        st.session->commit();
        ScheduleManagerDialog d(st.scheduler, *st.session);
        d.table()->selectRow(0);
        const std::shared_ptr<test::BoxSeen> after = cancelSelectedAnsweringYes(d);
        QVERIFY(after && after->seen);
        QCOMPARE(after->title, QStringLiteral("Schedule Cancelled"));
        QCOMPARE(BaseRepository<ScheduledCampaign>(*st.session).get_by_id(*s.id)->status(),
                 QStringLiteral("cancelled"));
        const auto campaign = BaseRepository<Campaign>(*st.session).get_by_id(*a.id);
        QCOMPARE(campaign->status(), QStringLiteral("sent"));
        QVERIFY(!campaign->scheduled_for());
        QCOMPARE(d.table()->rowCount(), 0);
    }

    // A schedule that a run claimed meanwhile is not pending any more: the cancel is refused and said so.
    void manager_reports_a_schedule_that_is_no_longer_pending() {
        Stand st;
        const Campaign a = st.campaign(QStringLiteral("Appeal"));
        const ScheduledCampaign s =
            st.scheduler.schedule_campaign(*a.id, DateTime::fromParts(2031, 7, 1, 13, 0), QStringLiteral("UTC"));
        ScheduleManagerDialog d(st.scheduler, *st.session);
        // Order matters: the dialog has already filled its table, so the row can still be selected
        // although the database has moved on. The cancel must go by the stored status, not by what
        // the table shows.
        st.session->exec("UPDATE scheduled_campaigns SET status = 'executing' WHERE id = ?", *s.id);
        st.session->commit();
        d.table()->selectRow(0);
        const std::shared_ptr<test::BoxSeen> after = cancelSelectedAnsweringYes(d);
        QVERIFY(after && after->seen);
        QCOMPARE(after->title, QStringLiteral("Cancel Failed"));
        QCOMPARE(after->text, QStringLiteral("Failed to cancel the scheduled send. It may have already been sent."));
        QCOMPARE(BaseRepository<Campaign>(*st.session).get_by_id(*a.id)->status(), QStringLiteral("scheduled"));
    }
};

// QTEST_MAIN creates the QApplication and runs the slots. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestCampaignScheduleDialog)
#include "test_campaign_schedule_dialog.moc"
