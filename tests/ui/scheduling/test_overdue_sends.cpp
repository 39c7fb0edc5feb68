#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "scheduled_send_fixture.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/segmentation/segment_create_request.h"
#include "services/segmentation/segment_repository.h"
#include "support/full_disk.h"
#include "ui/components/run_report_notice.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/dialogs/overdue_campaign_row.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "ui/main_window.h"
#include "ui/modal_helper.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QStatusBar>
#include <QtTest>
#include <sqlite3.h>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2031, 3, 28, 8, 0, 0);

// What the program finds at start: what was due while it was not running, and a run a crash cut off.
struct Store {
    qint64 sendNow = 0;     // stored schedule, "Send Now"
    qint64 placeholder = 0; // campaign marked "scheduled" without a schedule row, "Send Now"
    qint64 cancel = 0;      // stored schedule, "Cancel Schedule"
    qint64 later = 0;       // stored daily schedule, "Decide Later"
    qint64 crashed = 0;     // schedule left "executing"
    QHash<qint64, qint64> scheduleOf;

    explicit Store(Session& s) {
        for (int i = 0; i < 2; ++i)
            test::addSubscriber(s, QStringLiteral("friend%1@example.org").arg(i));
        sendNow = stored(s, QStringLiteral("Spring appeal"), T0.addSecs(-7200), RecurrenceType::ONCE);
        cancel = stored(s, QStringLiteral("Volunteer call"), T0.addSecs(-1800), RecurrenceType::ONCE);
        later = stored(s, QStringLiteral("Daily digest"), T0.addSecs(-1200), RecurrenceType::DAILY);
        placeholder = test::addCampaign(s, QStringLiteral("Gala night"));
        s.exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", T0.addSecs(-3600),
               placeholder);
        crashed = stored(s, QStringLiteral("Interrupted"), T0.addSecs(-10800), RecurrenceType::ONCE);
        // As a run leaves them mid-send: the schedule executing, its campaign sending.
        s.exec("UPDATE scheduled_campaigns SET status = 'executing', last_executed_at = ? WHERE id = ?",
               T0.addSecs(-10800), scheduleOf[crashed]);
        s.exec("UPDATE campaigns SET status = 'sending' WHERE id = ?", crashed);
        s.commit();
    }
    qint64 stored(Session& s, const QString& name, const DateTime& when, RecurrenceType recurrence) {
        const qint64 c = test::addCampaign(s, name);
        s.exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", when, c);
        ScheduledCampaign schedule(c, when, QStringLiteral("UTC"), recurrence);
        BaseRepository<ScheduledCampaign>(s).create(schedule);
        s.commit();
        scheduleOf.insert(c, *schedule.id);
        return c;
    }
};

struct Seen {
    bool shown = false;
    QList<qint64> campaigns; // row order
};

// Answers the overdue dialog when it opens: records its rows, applies the chosen actions (or closes it).
std::shared_ptr<Seen> answerOverdueDialog(QHash<qint64, OverdueAction> actions, bool apply = true) {
    auto seen = std::make_shared<Seen>();
    test::onNextModal<OverdueCampaignsDialog>(
        [seen, actions, apply](OverdueCampaignsDialog* d) {
            seen->shown = true;
            for (OverdueCampaignRow* row : d->rows()) {
                const qint64 campaign = row->get_decision().campaign_id;
                seen->campaigns << campaign;
                row->set_action(actions.value(campaign, OverdueAction::SKIP));
            }
            if (apply)
                d->apply_decisions();
            else
                d->close();
        },
        10000);
    return seen;
}

QString status(Session& s, const char* table, qint64 id) {
    auto q = s.query((std::string("SELECT status FROM ") + table + " WHERE id = ?").c_str(), id);
    return q.next() ? q.toText(0) : QStringLiteral("<gone>");
}

} // namespace

class TestOverdueSends : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        test::SmtpTestServer probe(test::smtpServerOptions());
        QVERIFY2(probe.isRunning(), qPrintable(QStringLiteral("no local SMTP server: ") + probe.error()));
        get_settings_manager()->set_setup_complete(true);
    }

    // The start-up road end to end: the held items are offered, the choices carried out (Send Now on the
    // scheduler's road, on a worker), the checker leaves the deferred one alone, and a restart sends nothing
    // again and offers only what is still undecided.
    void overdue_items_wait_for_the_user_and_are_sent_once() {
        test::FakeClock clock(T0);
        test::SmtpTestServer server(test::smtpServerOptions());
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        const Store store(*session);

        auto seen = answerOverdueDialog({{store.sendNow, OverdueAction::SEND_NOW},
                                         {store.placeholder, OverdueAction::SEND_NOW},
                                         {store.cancel, OverdueAction::CANCEL},
                                         {store.later, OverdueAction::SKIP}});
        // The run the crash cut off is told first, before the overdue items.
        auto notice = std::make_shared<QStringList>();
        test::onNextModal<InterruptedSendsDialog>(
            [notice](InterruptedSendsDialog* d) {
                for (QLabel* l : d->summary_labels())
                    *notice << l->text();
                d->reject();
            },
            10000);
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(seen->shown, 10000);
        QCOMPARE(*notice, QStringList{QStringLiteral("Sent: 0   Remaining: 0   In doubt: 0")});
        QCOMPARE(status(*session, "campaigns", store.crashed), QStringLiteral("failed"));
        // Oldest schedule first, then the campaign without a schedule row; the crashed run is not offered.
        QCOMPARE(seen->campaigns, (QList<qint64>{store.sendNow, store.cancel, store.later, store.placeholder}));
        QTRY_VERIFY_WITH_TIMEOUT(!window->overdue_sends_running(), 30000);

        QCOMPARE(server.messages().size(), 4);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Overdue campaigns: 2 sent, 1 cancelled, 1 deferred"));

        const qint64 sendNowSchedule = store.scheduleOf[store.sendNow];
        QCOMPARE(status(*session, "scheduled_campaigns", sendNowSchedule), QStringLiteral("completed"));
        const auto history = BaseRepository<ScheduleExecutionHistory>(*session).get_all();
        QCOMPARE(history.size(), size_t(2)); // the Send Now run and the interrupted one
        for (const ScheduleExecutionHistory& h : history) {
            if (h.scheduled_campaign_id() == sendNowSchedule) {
                QCOMPARE(h.status(), QStringLiteral("completed"));
                QCOMPARE(h.emails_sent(), 2);
            } else {
                QCOMPARE(h.scheduled_campaign_id(), store.scheduleOf[store.crashed]);
                QCOMPARE(h.status(), QStringLiteral("failed"));
            }
        }
        QCOMPARE(status(*session, "campaigns", store.sendNow), QStringLiteral("sent"));
        QCOMPARE(status(*session, "campaigns", store.placeholder), QStringLiteral("sent"));
        QCOMPARE(status(*session, "scheduled_campaigns", store.scheduleOf[store.crashed]), QStringLiteral("failed"));
        QCOMPARE(status(*session, "scheduled_campaigns", store.scheduleOf[store.cancel]), QStringLiteral("cancelled"));
        QCOMPARE(status(*session, "campaigns", store.cancel), QStringLiteral("draft"));
        QVERIFY(!BaseRepository<Campaign>(*session).get_by_id(store.cancel)->scheduled_for());
        QCOMPARE(session->scalarInt("SELECT count(*) FROM scheduled_campaigns WHERE campaign_id = ?", store.placeholder)
                     .value_or(-1),
                 0);

        // Deferred: still pending and held, so the checker does not send it behind the user's back.
        CampaignScheduler& scheduler = get_scheduler();
        QVERIFY(scheduler.is_schedule_held(store.scheduleOf[store.later]));
        scheduler.check_pending_jobs();
        QCOMPARE(server.messages().size(), 4);
        QCOMPARE(status(*session, "scheduled_campaigns", store.scheduleOf[store.later]), QStringLiteral("pending"));

        window->close();
        window.reset();

        // The next start: only the deferred schedule is offered; closing the dialog decides nothing.
        clock.advanceSecs(600);
        auto again = answerOverdueDialog({}, false);
        auto second = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(again->shown, 10000);
        QCOMPARE(again->campaigns, (QList<qint64>{store.later}));
        get_scheduler().check_pending_jobs();
        QCOMPARE(server.messages().size(), 4);
        QCOMPARE(status(*session, "scheduled_campaigns", store.scheduleOf[store.later]), QStringLiteral("pending"));
        second->close();
    }

    // A weekly run missed six days ago, deferred or skipped at start: the series goes on while the program stays
    // open (tomorrow's run goes out), the Campaigns list names that run, not the missed time, and only a deferred
    // run is offered again at the next start.
    void a_missed_weekly_run_leaves_the_series_running_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("missedStatus");
        QTest::newRow("Decide Later") << int(OverdueAction::SKIP) << "Overdue campaigns: 2 deferred"
                                      << "pending";
        QTest::newRow("Skip This Run") << int(OverdueAction::SKIP_RUN) << "Overdue campaigns: 1 deferred, 1 skipped"
                                       << "missed";
    }
    void a_missed_weekly_run_leaves_the_series_running() {
        QFETCH(int, action);
        QFETCH(QString, summary);
        QFETCH(QString, missedStatus);
        test::FakeClock clock(T0);
        test::SmtpTestServer server(test::smtpServerOptions());
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        for (int i = 0; i < 2; ++i)
            test::addSubscriber(*session, QStringLiteral("friend%1@example.org").arg(i));
        // A one-time run missed too, left for later each time, so that every start asks.
        const auto stored = [&](const QString& name, const DateTime& when, RecurrenceType recurrence) {
            const qint64 c = test::addCampaign(*session, name);
            session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", when, c);
            ScheduledCampaign schedule(c, when, QStringLiteral("UTC"), recurrence);
            BaseRepository<ScheduledCampaign>(*session).create(schedule);
            session->commit();
            return std::pair(c, *schedule.id);
        };
        const DateTime missed = T0.addDays(-6);
        const auto [weekly, missedRun] = stored(QStringLiteral("Weekly news"), missed, RecurrenceType::WEEKLY);
        stored(QStringLiteral("Gala night"), T0.addSecs(-600), RecurrenceType::ONCE);

        auto seen = answerOverdueDialog({{weekly, OverdueAction(action)}});
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(seen->shown, 10000);
        QCOMPARE(window->statusBar()->currentMessage(), summary);
        QCOMPARE(status(*session, "scheduled_campaigns", missedRun), missedStatus);
        const DateTime thisWeek = missed.addDays(7);
        QCOMPARE(CampaignScheduler::booked_run(*session, weekly), OptDateTime(thisWeek));
        QCOMPARE(BaseRepository<Campaign>(*session).get_by_id(weekly)->scheduled_for(), OptDateTime(thisWeek));

        CampaignScheduler& scheduler = get_scheduler();
        clock.set(thisWeek.addSecs(1));
        scheduler.job_scheduler()->tick();
        scheduler.job_scheduler()->wait_idle();
        QCOMPARE(server.messages().size(), 2);
        QCOMPARE(status(*session, "scheduled_campaigns", missedRun), missedStatus);
        QCOMPARE(CampaignScheduler::booked_run(*session, weekly), OptDateTime(thisWeek.addDays(7)));
        window->close();
        window.reset();

        auto again = answerOverdueDialog({}, false);
        auto second = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(again->shown, 10000);
        QCOMPARE(again->campaigns.contains(weekly), action == int(OverdueAction::SKIP));
        second->close();
    }

    // "Send Now" counts what really went out: an overdue campaign whose send fails, with or without a schedule row,
    // is named with its reason on the status bar instead of being counted as sent.
    void send_now_counts_only_what_went_out() {
        test::FakeClock clock(T0);
        test::SmtpTestServer server(test::smtpServerOptions());
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        for (int i = 0; i < 2; ++i)
            test::addSubscriber(*session, QStringLiteral("friend%1@example.org").arg(i));
        // A segment nobody is in: the send of its campaigns has no recipient.
        SegmentRepository segments(*session);
        SegmentCreateRequest request;
        request.name = QStringLiteral("Nobody");
        const Segment nobody = segments.create(request);
        segments.add_rule(*nobody.id, SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS,
                          QVariant(QStringLiteral("nowhere.invalid")));
        session->commit();
        const auto overdue = [&](const QString& name, bool scheduleRow, bool reachesNobody) {
            const qint64 c = test::addCampaign(*session, name);
            session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ?, segment_id = ? WHERE id = ?",
                          T0.addSecs(-3600), reachesNobody ? std::optional<qint64>(*nobody.id) : std::nullopt, c);
            if (scheduleRow) {
                ScheduledCampaign schedule(c, T0.addSecs(-3600));
                BaseRepository<ScheduledCampaign>(*session).create(schedule);
            }
            session->commit();
            return c;
        };
        const qint64 good = overdue(QStringLiteral("Spring appeal"), true, false);
        const qint64 gala = overdue(QStringLiteral("Gala night"), true, true);
        const qint64 party = overdue(QStringLiteral("Summer party"), false, true);

        auto seen = answerOverdueDialog(
            {{good, OverdueAction::SEND_NOW}, {gala, OverdueAction::SEND_NOW}, {party, OverdueAction::SEND_NOW}});
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(seen->shown, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->overdue_sends_running(), 30000);

        QCOMPARE(server.messages().size(), 2);
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("Overdue campaigns: 1 sent, 2 failed (Gala night: No subscribers for campaign "
                                "'Gala night': its segment 'Nobody' has no members; Summer party: No subscribers "
                                "for campaign 'Summer party': its segment 'Nobody' has no members)"));
        // Each run also left its report on the main window, which stays until read.
        QCOMPARE(window->run_report_notice()->unread().size(), 3);
        QCOMPARE(status(*session, "campaigns", good), QStringLiteral("sent"));
        QCOMPARE(status(*session, "campaigns", gala), QStringLiteral("failed"));
        QCOMPARE(status(*session, "campaigns", party), QStringLiteral("failed"));
        window->close();
    }

    // Send Now for an overdue campaign that cannot go out as it stands (a dead link) asks first, naming it and why:
    // No carries out nothing and leaves the choices as set; Yes sends the others and leaves that one for later,
    // its run still pending.
    void send_now_of_a_campaign_that_cannot_go_out_asks_first() {
        test::FakeClock clock(T0);
        test::SmtpTestServer server(test::smtpServerOptions());
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        test::addSubscriber(*session, QStringLiteral("friend@example.org"));
        const auto overdue = [&](const QString& name) {
            const qint64 c = test::addCampaign(*session, name);
            session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?",
                          T0.addSecs(-3600), c);
            ScheduledCampaign schedule(c, T0.addSecs(-3600));
            BaseRepository<ScheduledCampaign>(*session).create(schedule);
            session->commit();
            return std::make_pair(c, *schedule.id);
        };
        const auto [good, goodRun] = overdue(QStringLiteral("Spring appeal"));
        const auto [broken, brokenRun] = overdue(QStringLiteral("Gala night"));
        session->exec("UPDATE campaigns SET body = '<p>Come</p><p><a href=\"\">Book a seat</a></p>' WHERE id = ?",
                      broken);
        session->commit();

        auto asked = std::make_shared<QStringList>();
        auto stillOpen = std::make_shared<bool>(false);
        test::onNextModal<OverdueCampaignsDialog>(
            [asked, stillOpen](OverdueCampaignsDialog* d) {
                for (OverdueCampaignRow* row : d->rows())
                    row->set_action(OverdueAction::SEND_NOW);
                auto no = test::answerNextBox(QMessageBox::No);
                d->apply_decisions();
                *asked << no->text;
                *stillOpen = d->isVisible() && d->rows().size() == 2;
                auto yes = test::answerNextBox(QMessageBox::Yes);
                d->apply_decisions();
                *asked << yes->text;
            },
            10000);
        auto window = std::make_unique<MainWindow>();
        QTRY_COMPARE_WITH_TIMEOUT(asked->size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window->overdue_sends_running(), 30000);
        QVERIFY(*stillOpen);
        QVERIFY2((*asked)[0].startsWith(QStringLiteral("• 'Gala night' cannot be sent as it stands: These links go "
                                                       "nowhere (their link is empty): \"Book a seat\".")),
                 qPrintable((*asked)[0]));
        QCOMPARE((*asked)[1], (*asked)[0]);
        QCOMPARE(test::receivedPerAddress(server), (QMap<QString, int>{{QStringLiteral("friend@example.org"), 1}}));
        QCOMPARE(status(*session, "campaigns", good), QStringLiteral("sent"));
        QCOMPARE(status(*session, "scheduled_campaigns", goodRun), QStringLiteral("completed"));
        QCOMPARE(status(*session, "campaigns", broken), QStringLiteral("scheduled"));
        QCOMPARE(status(*session, "scheduled_campaigns", brokenRun), QStringLiteral("pending"));
        QVERIFY(get_scheduler().is_schedule_held(brokenRun));
        window->close();
    }

    // A catch-up that a full disk cuts short is told when it happens, in a box that names the full disk: its runs
    // may not have been recorded, and the status bar alone is easily missed.
    void a_catch_up_cut_by_a_full_disk_is_told_in_a_box() {
        test::FakeClock clock(T0);
        test::FullDisk disk; // before any connection is opened, so that every one writes through it
        test::SmtpTestServer server(test::smtpServerOptions());
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        for (int i = 0; i < 3; ++i)
            test::addSubscriber(*session, QStringLiteral("friend%1@example.org").arg(i));
        const qint64 c = test::addCampaign(*session, QStringLiteral("Spring appeal"));
        session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", T0.addSecs(-600), c);
        ScheduledCampaign schedule(c, T0.addSecs(-600));
        BaseRepository<ScheduledCampaign>(*session).create(schedule);
        session->commit();
        disk.fill_when([&server] { return server.messages().size() >= 1; });

        auto seen = answerOverdueDialog({{c, OverdueAction::SEND_NOW}});
        auto box = std::make_shared<test::BoxSeen>();
        test::onNextModal<QMessageBox>(
            [box](QMessageBox* b) {
                box->title = b->windowTitle();
                box->text = b->text();
                box->seen = true;
                b->accept();
            },
            60000);
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(seen->shown, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 60000);
        disk.free();
        QCOMPARE(box->title, QStringLiteral("Overdue Campaigns"));
        QVERIFY2(box->text.startsWith(QStringLiteral(
                     "The disk is full: the overdue campaigns could not all be sent, and what was sent may not all "
                     "have been recorded. Free some space on the disk, then look at the campaigns' history before "
                     "sending them again.\n\nOverdue campaigns: 1 failed (Spring appeal: ")),
                 qPrintable(box->text));
        window->close();
    }

    // A decision that cannot be carried out is said on the window, with why, and not counted as done: one whose
    // schedule a run claimed while the dialog was open is told in a box; one the database refused stays in the dialog
    // with the database's words, for another try.
    void a_decision_that_fails_is_told() {
        test::FakeClock clock(T0);
        test::TempDatabase db;
        auto session = db.session();
        Store store(*session);
        const qint64 claimed =
            store.stored(*session, QStringLiteral("Claimed"), T0.addSecs(-900), RecurrenceType::ONCE);
        const qint64 refused =
            store.stored(*session, QStringLiteral("Refused"), T0.addSecs(-600), RecurrenceType::ONCE);
        session->execScript(
            QStringLiteral("CREATE TRIGGER refuse_cancel BEFORE UPDATE OF status ON scheduled_campaigns "
                           "WHEN OLD.id = %1 AND NEW.status = 'cancelled' BEGIN "
                           "SELECT RAISE(ABORT, 'the disk refused it'); END")
                .arg(store.scheduleOf[refused])
                .toStdString()
                .c_str());
        session->commit();
        test::onNextModal<InterruptedSendsDialog>([](InterruptedSendsDialog* d) { d->reject(); }, 10000);
        auto warning = std::make_shared<std::shared_ptr<test::BoxSeen>>();
        auto problem = std::make_shared<QString>();
        auto left = std::make_shared<QList<qint64>>();
        const qint64 claimedSchedule = store.scheduleOf[claimed];
        test::onNextModal<OverdueCampaignsDialog>(
            [=](OverdueCampaignsDialog* d) {
                auto other = get_session();
                other->exec("UPDATE scheduled_campaigns SET status = 'executing' WHERE id = ?", claimedSchedule);
                other->commit();
                for (OverdueCampaignRow* row : d->rows()) {
                    const qint64 campaign = row->get_decision().campaign_id;
                    row->set_action(campaign == claimed || campaign == refused ? OverdueAction::CANCEL
                                                                               : OverdueAction::SKIP);
                }
                *warning = test::answerNextBox();
                d->apply_decisions();
                *problem = d->problem_label()->isHidden() ? QString() : d->problem_label()->text();
                for (OverdueCampaignRow* row : d->rows())
                    *left << row->get_decision().campaign_id;
                d->reject();
            },
            10000);
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(*warning && (*warning)->seen, 10000);
        QCOMPARE((*warning)->title, QStringLiteral("Overdue Campaigns"));
        const QString text = (*warning)->text;
        QVERIFY2(text.startsWith(QStringLiteral("These decisions were not carried out:")) &&
                     text.contains(QStringLiteral("'Claimed': not cancelled, its schedule was no longer pending")),
                 qPrintable(text));
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isEmpty(), 10000);
        QVERIFY2(problem->startsWith(QStringLiteral("the disk refused it")), qPrintable(*problem));
        QVERIFY(left->contains(refused));
        QVERIFY(!left->contains(claimed));
        QVERIFY2(!window->statusBar()->currentMessage().contains(QStringLiteral("cancelled")),
                 qPrintable(window->statusBar()->currentMessage()));
        QCOMPARE(status(*session, "scheduled_campaigns", store.scheduleOf[refused]), QStringLiteral("pending"));
        window->close();
    }

    // Another program holds the file while the user applies ten decisions: within a second the dialog says so in the
    // words every other road uses, nothing is carried out, and every choice stays for another try, which carries
    // them out once the file is free.
    void decisions_under_another_programs_lock_are_kept_data() {
        QTest::addColumn<QString>("lock");
        QTest::newRow("write lock") << "IMMEDIATE";
        QTest::newRow("exclusive lock") << "EXCLUSIVE";
    }
    void decisions_under_another_programs_lock_are_kept() {
        QFETCH(QString, lock);
        test::FakeClock clock(T0);
        test::TempDatabase db;
        auto session = db.session();
        QList<qint64> daily;
        for (int i = 0; i < 10; ++i) {
            const QString name = QStringLiteral("Daily %1").arg(i);
            const DateTime when = T0.addSecs(-600 - i);
            const qint64 c = test::addCampaign(*session, name);
            session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", when, c);
            ScheduledCampaign schedule(c, when, QStringLiteral("UTC"), RecurrenceType::DAILY);
            BaseRepository<ScheduledCampaign>(*session).create(schedule);
            daily << c;
        }
        session->commit();
        struct Seen {
            qint64 tookMs = -1;
            QString problem;
            int rowsLeft = -1;
            bool closedOnRetry = false;
        };
        auto seen = std::make_shared<Seen>();
        const QString path = db.engine()->path();
        test::onNextModal<OverdueCampaignsDialog>(
            [=](OverdueCampaignsDialog* d) {
                for (OverdueCampaignRow* row : d->rows())
                    row->set_action(OverdueAction::CANCEL);
                sqlite3* other = nullptr;
                sqlite3_open(path.toUtf8().constData(), &other);
                sqlite3_exec(other, qPrintable(QStringLiteral("BEGIN ") + lock), nullptr, nullptr, nullptr);
                QElapsedTimer took;
                took.start();
                d->apply_decisions();
                seen->tookMs = took.elapsed();
                seen->problem = d->problem_label()->isHidden() ? QString() : d->problem_label()->text();
                seen->rowsLeft = int(d->rows().size());
                sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(other);
                d->apply_decisions();
                seen->closedOnRetry = !d->isVisible();
                if (d->isVisible())
                    d->reject();
            },
            10000);
        auto window = std::make_unique<MainWindow>();
        QTRY_VERIFY_WITH_TIMEOUT(seen->rowsLeft >= 0, 15000);
        QVERIFY2(seen->tookMs < 1000, qPrintable(QString::number(seen->tookMs)));
        QVERIFY2(seen->problem.startsWith(
                     QStringLiteral("Another program is using the database file. Please try again in a moment.")),
                 qPrintable(seen->problem));
        QCOMPARE(seen->rowsLeft, 10);
        QVERIFY(seen->closedOnRetry);
        for (const qint64 c : daily)
            QCOMPARE(status(*session, "campaigns", c), QStringLiteral("draft"));
        window->close();
    }
};

QTEST_MAIN(TestOverdueSends)
#include "test_overdue_sends.moc"
