/*
 * Checks the dialog that asks what to do with scheduled campaigns whose time has passed, and the
 * rows it is made of. The helpers build schedule and campaign pairs in memory, without a database,
 * and press Apply to collect the decisions as a list in row order. Most tests pin the time with a
 * FakeClock before they build a dialog or row, since ages are measured against the current time.
 * Some tests build a row on its own to check its texts; others go through the dialog to check
 * quick actions, closing, and decisions that a store hands back.
 */
#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "support/temp_database.h"
#include "ui/components/clamped_label.h"
#include "ui/dialogs/overdue_campaign_row.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "vonnel_paths.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace vonnel;

namespace {

// The fixed present for most tests; planned times are written as offsets back from it, so an
// expected age follows from the offset alone.
const DateTime NOW = DateTime::fromParts(2031, 3, 8, 12, 0, 0);

// Builds both halves of an overdue entry as if they had been loaded. The zone is New York
// throughout, so tests of another zone build their own ScheduledCampaign.
OverdueCampaignsDialog::OverduePair pair(qint64 scheduleId, qint64 campaignId, const DateTime& planned,
                                         const QString& name, const QString& subject) {
    ScheduledCampaign s(campaignId, planned, QStringLiteral("America/New_York"));
    // With 0 the id stays unset, which stands for a campaign that has no schedule row; its
    // decision then reports schedule id 0.
    if (scheduleId > 0)
        s.id = scheduleId;
    Campaign c(name, subject, QStringLiteral("<p>x</p>"));
    c.set_from_email(QStringLiteral("news@charity.org"));
    c.id = campaignId;
    return {s, c};
}

// Two stored schedules, oldest first, then a campaign without a schedule row.
std::vector<OverdueCampaignsDialog::OverduePair> threeOverdue() {
    // Overdue by two days, one hour and 45 seconds. Tests rely on this order and on the third pair
    // having no schedule id.
    return {pair(7, 70, NOW.addSecs(-2 * 86400), QStringLiteral("Spring appeal"), QStringLiteral("Help us")),
            pair(8, 80, NOW.addSecs(-3600), QStringLiteral("Newsletter"), QStringLiteral("News")),
            pair(0, 90, NOW.addSecs(-45), QStringLiteral("Gala"), QStringLiteral("Tonight"))};
}

// Presses Apply and returns the decisions it emitted. The signal is delivered directly within the
// click, so the list is filled by the time mouseClick returns. If nothing was emitted the list is
// empty, and the caller's comparison fails.
QList<OverdueCampaignDecision> applied(OverdueCampaignsDialog& d) {
    QList<OverdueCampaignDecision> out;
    int emissions = 0;
    QObject::connect(&d, &OverdueCampaignsDialog::decisions_made, &d, [&](const QList<OverdueCampaignDecision>& list) {
        out = list;
        ++emissions;
    });
    QTest::mouseClick(d.apply_button(), Qt::LeftButton);
    // Only a warning, because this helper has no test to fail by itself; it explains the odd list
    // that the caller then reports.
    if (emissions != 1)
        qWarning("decisions_made emitted %d times", emissions);
    return out;
}

// As their stored texts, which QCOMPARE can print.
QStringList actions(const QList<OverdueCampaignDecision>& decisions) {
    QStringList out;
    for (const auto& d : decisions)
        out << toString(d.action);
    return out;
}

} // namespace

// Each test builds its own dialog or row, so no choice carries over from one test to the next.
class TestOverdueCampaignsDialog : public QObject {
    Q_OBJECT
private slots:
    void untouched_rows_are_decided_later() {
        // Declared before the dialog, so the fixed time holds from the dialog's construction until
        // after its destruction.
        test::FakeClock clock(NOW);
        OverdueCampaignsDialog d(threeOverdue());
        QCOMPARE(d.windowTitle(), QStringLiteral("Overdue Scheduled Campaigns"));
        QCOMPARE(d._get_help_context_id(), QStringLiteral("scheduling"));
        const QList<OverdueCampaignDecision> decisions = applied(d);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(decisions.size(), 3);
        // The stored text of "Decide Later" is "skip", not to be confused with "skip_run", which
        // drops one run of a series.
        QCOMPARE(actions(decisions), QStringList(3, QStringLiteral("skip")));
        // The input order, and the placeholder row's schedule id 0 with its own campaign id.
        QCOMPARE(decisions[0].scheduled_campaign_id, 7);
        QCOMPARE(decisions[0].campaign_id, 70);
        QCOMPARE(decisions[1].scheduled_campaign_id, 8);
        // The third pair was built without a schedule id, so the campaign id below is what
        // identifies it.
        QCOMPARE(decisions[2].scheduled_campaign_id, 0);
        QCOMPARE(decisions[2].campaign_id, 90);
    }

    void quick_actions_then_single_rows() {
        test::FakeClock clock(NOW);
        OverdueCampaignsDialog d(threeOverdue());
        QTest::mouseClick(d.send_all_button(), Qt::LeftButton);
        // A single row can still be changed after a quick action, and the later click wins: row 1
        // goes back to skip while its neighbours stay on send_now.
        QTest::mouseClick(d.rows()[1]->button(OverdueAction::SKIP), Qt::LeftButton);
        QCOMPARE(actions(applied(d)),
                 (QStringList{QStringLiteral("send_now"), QStringLiteral("skip"), QStringLiteral("send_now")}));
    }

    void quick_actions_set_every_row_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<OverdueAction>("action");
        QTest::newRow("Send All Now") << QStringLiteral("Send All Now") << OverdueAction::SEND_NOW;
        QTest::newRow("Cancel All") << QStringLiteral("Cancel All") << OverdueAction::CANCEL;
        QTest::newRow("Decide All Later") << QStringLiteral("Decide All Later") << OverdueAction::SKIP;
    }
    void quick_actions_set_every_row() {
        QFETCH(QString, button);
        QFETCH(OverdueAction, action);
        test::FakeClock clock(NOW);
        OverdueCampaignsDialog d(threeOverdue());
        // Puts the first row on an action other than the one under test, so that the button has
        // something to change. Rows start on SKIP, so for SKIP itself the row is moved to CANCEL.
        d.rows()[0]->set_action(action == OverdueAction::SKIP ? OverdueAction::CANCEL : OverdueAction::SKIP);
        QPushButton* b = nullptr;
        // Finds the button by the text the user sees; b stays null when no button carries it, and
        // the check below stops the test before the click.
        for (QPushButton* candidate : d.findChildren<QPushButton*>())
            if (candidate->text() == button)
                b = candidate;
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        for (const OverdueCampaignRow* row : d.rows()) {
            // Compared as text so that a mismatch prints readable values.
            QCOMPARE(toString(row->action()), toString(action));
            // The row's action and its checked radio must agree, or the user would see a choice
            // other than the one applied.
            QVERIFY(row->button(action)->isChecked());
        }
    }

    void closing_otherwise_decides_nothing() {
        test::FakeClock clock(NOW);
        OverdueCampaignsDialog d(threeOverdue());
        int emitted = 0;
        connect(&d, &OverdueCampaignsDialog::decisions_made, &d, [&] { ++emitted; });
        // "Cancel All" only marks the rows. Until Apply is pressed nothing is decided, so closing
        // the dialog must drop these marks.
        QTest::mouseClick(d.cancel_all_button(), Qt::LeftButton);
        d.show();
        // QDialog treats Escape as reject(), so this is the path of a user who backs out.
        QTest::keyClick(&d, Qt::Key_Escape);
        d.close();
        QCOMPARE(emitted, 0);
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    // The planned time is shown in the zone it was chosen in, named (14:00 UTC was chosen as 09:00 in New York),
    // and names and subjects are shown as typed, tokens and markup included.
    void row_shows_the_stored_time_the_age_and_the_text_as_typed() {
        test::FakeClock clock(DateTime::fromParts(2031, 3, 8, 14, 0, 45));
        // The last argument is microseconds. From 14:00:00.999999 to 14:00:45 is 44.000001
        // seconds, hence "44 seconds" below; if the fraction were dropped, it would read 45.
        const auto p = pair(3, 30, DateTime::fromParts(2031, 3, 8, 14, 0, 0, 999999), QStringLiteral("<i>Gala</i>"),
                            QStringLiteral("{{first_name}}, you're invited"));
        OverdueCampaignRow row(p.first, p.second);
        // New York is five hours behind UTC on this date, so 14:00 UTC reads 09:00 EST. Summer
        // time starts there the next day.
        QCOMPARE(row.scheduled_label()->text(), QStringLiteral("Scheduled: 2031-03-08 09:00 EST (America/New_York)"));
        // 02:30 Berlin on the night the clocks go back is stored as 00:30 UTC.
        OverdueCampaignRow berlin(ScheduledCampaign(31, DateTime::fromParts(2027, 10, 31, 0, 30),
                                                    QStringLiteral("Europe/Berlin"), RecurrenceType::DAILY),
                                  p.second);
        // 02:30 comes twice that night: at 00:30 UTC as CEST and at 01:30 UTC as CET. The
        // abbreviation is what tells the two apart.
        QCOMPARE(berlin.scheduled_label()->text(), QStringLiteral("Scheduled: 2027-10-31 02:30 CEST (Europe/Berlin)"));
        // Built without a zone, the schedule reads as UTC, with no zone name in brackets.
        OverdueCampaignRow utc(ScheduledCampaign(32, DateTime::fromParts(2031, 3, 8, 14, 0)), p.second);
        QCOMPARE(utc.scheduled_label()->text(), QStringLiteral("Scheduled: 2031-03-08 14:00 UTC"));
        QCOMPARE(row.overdue_label()->text(), QStringLiteral("Overdue by 44 seconds"));
        QCOMPARE(row.subject_label()->text(), QStringLiteral("Subject: {{first_name}}, you're invited"));
        // Stays false both when no label shows the name and when the label that does could render
        // it as markup.
        bool nameShownPlain = false;
        for (QLabel* label : row.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("<i>Gala</i>"))
                nameShownPlain = label->textFormat() == Qt::PlainText;
        QVERIFY(nameShownPlain);
        QCOMPARE(toString(row.action()), QStringLiteral("skip"));
        QCOMPARE(row.get_decision().scheduled_campaign_id, 3);
    }

    // A run whose chosen time the clocks skipped that day is shown at the time it goes, and the row says why, as the
    // Schedule dialog did: 02:15 on Lord Howe's spring-forward day reads as 02:45.
    void row_says_why_the_time_shown_is_not_the_one_chosen() {
        test::FakeClock clock(DateTime::fromParts(2031, 10, 6, 0, 0));
        const QString zone = QStringLiteral("Australia/Lord_Howe");
        // Lord Howe moves its clocks by only half an hour, from 02:00 to 02:30, and is then 11
        // hours ahead of UTC. So 15:45 UTC on 4 October is 02:45 on the 5th.
        ScheduledCampaign moved(40, DateTime::fromParts(2031, 10, 4, 15, 45), zone, RecurrenceType::DAILY);
        // The anchor holds the local time the user chose, 02:15. The row can tell that a run was
        // moved because its own local time, 02:45, differs from this.
        moved.set_anchor_local(DateTime::fromParts(2031, 9, 20, 2, 15));
        // Only the campaign half is used below; the schedules are built by hand.
        const auto p = pair(40, 41, NOW, QStringLiteral("Daily"), QStringLiteral("Hello"));
        OverdueCampaignRow row(moved, p.second);
        // Compares just the beginning, which leaves the zone part at the end of the line
        // unchecked.
        QVERIFY2(row.scheduled_label()->text().startsWith(QStringLiteral("Scheduled: 2031-10-05 02:45")),
                 qPrintable(row.scheduled_label()->text()));
        // isHidden() and not isVisible(): the row is never shown, so isVisible() would be false
        // for each of its children, whatever the row had decided.
        QVERIFY(!row.clock_note()->isHidden());
        QVERIFY2(row.clock_note()->text().startsWith(
                     QStringLiteral("02:15 does not exist on 2031-10-05 in Australia/Lord_Howe: the clocks skip it. "
                                    "That run goes at 02:45")),
                 qPrintable(row.clock_note()->text()));
        // The day after, the time reads as chosen: nothing to say.
        ScheduledCampaign plain(42, DateTime::fromParts(2031, 10, 5, 15, 15), zone, RecurrenceType::DAILY);
        plain.set_anchor_local(DateTime::fromParts(2031, 9, 20, 2, 15));
        OverdueCampaignRow next(plain, p.second);
        QVERIFY2(next.scheduled_label()->text().startsWith(QStringLiteral("Scheduled: 2031-10-06 02:15")),
                 qPrintable(next.scheduled_label()->text()));
        QVERIFY(next.clock_note()->isHidden());
    }

    // A long subject is cut between words on its second line and ends in "…"; a word longer than the line is broken
    // inside; the whole subject is in the tooltip.
    void long_subject_ends_in_an_ellipsis_data() {
        QTest::addColumn<QString>("subject");
        // The repeated phrase alone makes 312 characters, far more than two lines hold at the
        // width used below, and offers a break at each space.
        QTest::newRow("words") << QStringLiteral("Our spring appeal: %1")
                                      .arg(QStringLiteral("every gift counts towards the new roof ").repeated(8));
        // 400 letters without a space give no place to break between words.
        QTest::newRow("one long word") << QStringLiteral("x").repeated(400);
    }
    void long_subject_ends_in_an_ellipsis() {
        QFETCH(QString, subject);
        OverdueCampaignsDialog d({pair(7, 70, NOW.addSecs(-60), QStringLiteral("Spring"), subject)});
        // The width is fixed because it decides where lines break; the height is what the dialog
        // asks for.
        d.resize(700, d.sizeHint().height());
        d.show();
        // The lines depend on the label's final width, so they are read only after the window has
        // been shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // Gives null if the subject is not a ClampedLabel; only that type offers shown_lines().
        auto* label = qobject_cast<ClampedLabel*>(d.rows().at(0)->subject_label());
        QVERIFY(label);
        const QStringList lines = label->shown_lines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));
        // Measures each line in pixels with the label's own font, so a line that would be cut off
        // at the edge fails even if its text is right.
        for (const QString& line : lines)
            QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
        // Compares the first 60 characters of the subject.
        QVERIFY(label->toolTip().contains(subject.left(60)));
    }

    // A store that keeps some decisions (another program held the file): the dialog stays open with those rows as
    // the user set them and says why; the next Apply that carries them out closes it.
    void kept_decisions_stay_for_another_try() {
        OverdueCampaignsDialog d(threeOverdue());
        d.show();
        d.rows()[0]->set_action(OverdueAction::CANCEL);
        d.rows()[1]->set_action(OverdueAction::SEND_NOW);
        d.rows()[2]->set_action(OverdueAction::CANCEL);
        QList<QList<OverdueCampaignDecision>> calls;
        // The store below captures this by reference, so setting it to false later makes the same
        // store accept the second try.
        bool keep = true;
        d.set_store([&](const QList<OverdueCampaignDecision>& decisions) {
            calls << decisions;
            OverdueCampaignsDialog::Kept kept;
            if (keep) {
                // Hands back the first and third decisions. The second, send_now, is not among
                // them and so counts as carried out, and its row goes away.
                kept.decisions = {decisions[0], decisions[2]};
                kept.reason = QStringLiteral("Another program is using the database file. Please try again in a "
                                             "moment.");
            }
            return kept;
        });
        QTest::mouseClick(d.apply_button(), Qt::LeftButton);
        QVERIFY(d.isVisible());
        // Only the kept rows remain; the one already carried out must not be offered again, or a
        // second Apply would send it twice.
        QCOMPARE(d.rows().size(), size_t(2));
        QCOMPARE(actions(calls.at(0)),
                 (QStringList{QStringLiteral("cancel"), QStringLiteral("send_now"), QStringLiteral("cancel")}));
        QVERIFY(!d.problem_label()->isHidden());
        QVERIFY2(d.problem_label()->text().startsWith(QStringLiteral("Another program is using the database file.")),
                 qPrintable(d.problem_label()->text()));
        keep = false;
        QTest::mouseClick(d.apply_button(), Qt::LeftButton);
        // The second call gets just the two kept rows, still on cancel: the user's choices
        // survived the failed try.
        QCOMPARE(actions(calls.at(1)), (QStringList{QStringLiteral("cancel"), QStringLiteral("cancel")}));
        // An empty Kept means that everything was carried out, and only then does the dialog
        // accept and close.
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!d.isVisible());
    }

    // A recurring schedule says so, and that its missed runs go out once; a one-time schedule says nothing.
    void row_says_when_a_schedule_repeats_data() {
        // The recurrence travels as an int and is cast back to RecurrenceType in the test.
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<QString>("text");
        // An empty text means that no line is expected: the test derives the label's visibility
        // from it.
        QTest::newRow("once") << int(RecurrenceType::ONCE) << QString();
        QTest::newRow("daily") << int(RecurrenceType::DAILY)
                               << QStringLiteral("Repeats daily: missed runs are sent once, and the next run is the "
                                                 "first daily time after now. Decide Later keeps this run for the "
                                                 "next start and Skip This Run drops it; either way the later runs "
                                                 "go as planned.");
        QTest::newRow("monthly") << int(RecurrenceType::MONTHLY)
                                 << QStringLiteral("Repeats monthly: missed runs are sent once, and the next run is "
                                                   "the first monthly time after now. Decide Later keeps this run for "
                                                   "the next start and Skip This Run drops it; either way the later "
                                                   "runs go as planned.");
    }
    void row_says_when_a_schedule_repeats() {
        QFETCH(int, recurrence);
        QFETCH(QString, text);
        test::FakeClock clock(NOW);
        auto p = pair(4, 40, NOW.addSecs(-2 * 86400 - 60), QStringLiteral("Morning digest"), QStringLiteral("Today"));
        p.first.set_recurrence_type(RecurrenceType(recurrence));
        // The second row comes from a schedule whose recurrence was never set, so it must show no
        // repeat line beside a recurring neighbour.
        OverdueCampaignsDialog dialog({p, threeOverdue()[0]});
        dialog.resize(800, 500);
        dialog.show();
        // isVisible() is true only once the window itself is shown, and the label positions
        // compared below need a finished layout.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        OverdueCampaignRow* row = dialog.rows()[0];
        QCOMPARE(row->repeat_label()->isVisible(), !text.isEmpty());
        QCOMPARE(row->repeat_label()->text(), text);
        QVERIFY(dialog.rows()[1]->repeat_label()->isHidden());
        // The line has its own place below the subject.
        if (!text.isEmpty())
            QVERIFY(row->repeat_label()->geometry().top() >= row->subject_label()->geometry().bottom());
        // Only the daily row saves a picture, so the other rows do not overwrite it.
        if (recurrence == int(RecurrenceType::DAILY))
            QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/overdue_dialog_recurring.png")));
    }

    // A missed run of a stored recurring schedule can be skipped alone; a one-time schedule, or a campaign without
    // a schedule row, has no series to go on and is not offered it (and a quick action leaves such a row alone).
    void a_missed_run_of_a_series_can_be_skipped_data() {
        QTest::addColumn<qint64>("scheduleId");
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<bool>("offered");
        QTest::newRow("weekly") << qint64(5) << int(RecurrenceType::WEEKLY) << true;
        QTest::newRow("once") << qint64(5) << int(RecurrenceType::ONCE) << false;
        // Weekly, yet not offered: without a stored schedule there is no series to continue,
        // whatever the recurrence says.
        QTest::newRow("no schedule row") << qint64(0) << int(RecurrenceType::WEEKLY) << false;
    }
    void a_missed_run_of_a_series_can_be_skipped() {
        QFETCH(qint64, scheduleId);
        QFETCH(int, recurrence);
        QFETCH(bool, offered);
        test::FakeClock clock(NOW);
        auto p = pair(scheduleId, 50, NOW.addSecs(-6 * 86400), QStringLiteral("Weekly news"), QStringLiteral("News"));
        p.first.set_recurrence_type(RecurrenceType(recurrence));
        OverdueCampaignsDialog dialog({p});
        OverdueCampaignRow* row = dialog.rows()[0];
        // Null when the row does not offer this action, which is how the test tells the two cases
        // apart.
        QRadioButton* skip = row->button(OverdueAction::SKIP_RUN);
        QCOMPARE(skip != nullptr, offered);
        if (!offered) {
            // Asking for an action that the row does not offer must change nothing, so the
            // decision is still the default, skip.
            row->set_action(OverdueAction::SKIP_RUN);
            QCOMPARE(actions(applied(dialog)), QStringList{QStringLiteral("skip")});
            // The radio does not exist in this case, and the lines below dereference it.
            return;
        }
        QCOMPARE(skip->text(), QStringLiteral("Skip This Run"));
        // Being offered does not make it the default; the user has to pick it.
        QVERIFY(!skip->isChecked());
        skip->click();
        QCOMPARE(actions(applied(dialog)), QStringList{QStringLiteral("skip_run")});
    }

    // The largest unit that fits is used and the rest is dropped, never rounded up. The rows sit
    // on both sides of each change of unit: 59 and 60 seconds, 3599 and 3600, 86399 and 86400.
    void age_in_whole_units_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 seconds");
        // Seconds keep the plural form even for 1, while minute, hour and day have a singular.
        QTest::newRow("1") << qint64(1) << QStringLiteral("1 seconds");
        QTest::newRow("59") << qint64(59) << QStringLiteral("59 seconds");
        QTest::newRow("60") << qint64(60) << QStringLiteral("1 minute");
        // 119 seconds are one minute and 59 seconds; the 59 are dropped.
        QTest::newRow("119") << qint64(119) << QStringLiteral("1 minute");
        QTest::newRow("120") << qint64(120) << QStringLiteral("2 minutes");
        QTest::newRow("3599") << qint64(3599) << QStringLiteral("59 minutes");
        QTest::newRow("3600") << qint64(3600) << QStringLiteral("1 hour");
        QTest::newRow("7200") << qint64(7200) << QStringLiteral("2 hours");
        QTest::newRow("86399") << qint64(86399) << QStringLiteral("23 hours");
        QTest::newRow("86400") << qint64(86400) << QStringLiteral("1 day");
        // 177800 seconds are two days and 5000 seconds, and the remainder of over an hour is not
        // shown.
        QTest::newRow("two days and more") << qint64(2 * 86400 + 5000) << QStringLiteral("2 days");
    }
    void age_in_whole_units() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // First the function alone, then the same age through a row, where it comes from the
        // planned time and the clock.
        QCOMPARE(OverdueCampaignRow::format_age(seconds), text);
        test::FakeClock clock(NOW);
        const auto p = pair(1, 10, NOW.addSecs(-seconds), QStringLiteral("A"), QStringLiteral("B"));
        OverdueCampaignRow row(p.first, p.second);
        QCOMPARE(row.overdue_label()->text(), QStringLiteral("Overdue by ") + text);
    }
};

// Supplies main(), which creates the application object that the widgets need and runs the private
// slots as tests.
QTEST_MAIN(TestOverdueCampaignsDialog)
#include "test_overdue_campaigns_dialog.moc"
