#include "models/delivery_log.h"
#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "services/batch_queue.h"
#include "services/campaign_status_retry.h"
#include "services/run_reports.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/smtp/smtp_sender.h"
#include "support/closed_port.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "ui/dialogs/send_worker.h"
#include "ui/scheduling/scheduled_send_fixture.h"

#include <QtTest>
#include <thread>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2031, 3, 28, 8, 0, 0); // the Friday before Berlin's clock change

struct Stand {
    test::FakeClock clock{T0};
    test::SmtpTestServer server{test::smtpServerOptions()};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    CampaignScheduler scheduler{*session, SchedulerConfig(), ScheduledCampaignSender::scheduler_callback()};

    Stand() { test::configureSmtpProvider(server); }

    std::vector<qint64> subscribers(int n, bool consent = true) {
        std::vector<qint64> ids;
        for (int i = 0; i < n; ++i)
            ids.push_back(test::addSubscriber(*session,
                                              QStringLiteral("%1%2@example.org")
                                                  .arg(consent ? QStringLiteral("reader") : QStringLiteral("quiet"))
                                                  .arg(i),
                                              consent));
        return ids;
    }
    Campaign campaign(qint64 id) { return *BaseRepository<Campaign>(*session).get_by_id(id); }
    ScheduledCampaign schedule(qint64 id) { return *BaseRepository<ScheduledCampaign>(*session).get_by_id(id); }
    QMap<QString, int> deliveryStatuses(qint64 campaign_id) {
        QMap<QString, int> out;
        auto q = session->query("SELECT status, count(*) FROM delivery_logs WHERE campaign_id = ? GROUP BY status",
                                campaign_id);
        while (q.next())
            out.insert(q.toText(0), int(q.toInt(1)));
        return out;
    }
    std::vector<ScheduleExecutionHistory> history(qint64 schedule_id) {
        return scheduler.get_schedule_history(schedule_id, 10);
    }
    // The schedule's run, as the job or the checker starts it when its time has come.
    ScheduleRunResult runWhenDue(const ScheduledCampaign& s) {
        clock.set(s.scheduled_time());
        return scheduler.execute_campaign(*s.id);
    }
};

} // namespace

class TestScheduledCampaignSender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        test::SmtpTestServer probe(test::smtpServerOptions());
        QVERIFY2(probe.isRunning(), qPrintable(QStringLiteral("no local SMTP server: ") + probe.error()));
    }

    // Every occurrence of a daily schedule reaches every recipient with valid consent, the earlier occurrence's
    // rows stay, each run records its own count, and the next occurrence keeps 09:00 Berlin time across the
    // clock change.
    void a_daily_schedule_reaches_everyone_at_every_occurrence() {
        Stand st;
        st.subscribers(3);
        st.subscribers(1, false);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Daily digest"));
        const ScheduledCampaign first = st.scheduler.schedule_campaign(
            c, DateTime::fromParts(2031, 3, 29, 8, 0), QStringLiteral("Europe/Berlin"), RecurrenceType::DAILY);

        const ScheduleRunResult run1 = st.runWhenDue(first);
        QVERIFY(run1.executed);
        QCOMPARE(run1.status, QStringLiteral("completed"));
        QCOMPARE(run1.emails_sent, 3);
        QCOMPARE(st.server.messages().size(), 3);
        QCOMPARE(st.campaign(c).status(), QStringLiteral("sent"));
        QCOMPARE(*st.campaign(c).sent_at(), DateTime::fromParts(2031, 3, 29, 8, 0));

        const std::vector<ScheduledCampaign> pending = st.scheduler.get_pending_schedules();
        QCOMPARE(pending.size(), size_t(1));
        QCOMPARE(pending[0].scheduled_time(), DateTime::fromParts(2031, 3, 30, 7, 0)); // 09:00 CEST

        const ScheduleRunResult run2 = st.runWhenDue(pending[0]);
        QCOMPARE(run2.status, QStringLiteral("completed"));
        QCOMPARE(run2.emails_sent, 3);
        const QMap<QString, int> received = test::receivedPerAddress(st.server);
        QCOMPARE(received.size(), 3);
        for (auto it = received.begin(); it != received.end(); ++it)
            QVERIFY2(it.key().startsWith(QStringLiteral("reader")) && it.value() == 2, qPrintable(it.key()));
        QCOMPARE(st.deliveryStatuses(c), (QMap<QString, int>{{QStringLiteral("sent"), 6}}));

        const auto h1 = st.history(*first.id);
        const auto h2 = st.history(*pending[0].id);
        QCOMPARE(h1.size(), size_t(1));
        QCOMPARE(h2.size(), size_t(1));
        QCOMPARE(h1[0].status(), QStringLiteral("completed"));
        QCOMPARE(h1[0].emails_sent(), 3);
        QCOMPARE(h2[0].emails_sent(), 3);
        QCOMPARE(st.schedule(*first.id).status(), QStringLiteral("completed"));
    }

    // A run that sent nothing is a failed run, with the reason in the schedule and its history.
    void a_run_that_sends_nothing_fails_with_its_reason_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("sentAtStamped");
        QTest::addColumn<int>("deliveryRows");
        QTest::newRow("nobody with consent")
            << QStringLiteral("noConsent")
            << QStringLiteral("No subscribers for campaign 'Appeal': none of the 2 subscribers has valid consent")
            << false << 0;
        QTest::newRow("provider not configured")
            << QStringLiteral("noHost") << QStringLiteral("Email provider not configured") << false << 0;
        // Changed after it was booked: what it holds is checked again before anything goes out.
        QTest::newRow("a dead link added after booking")
            << QStringLiteral("deadLink")
            << QStringLiteral("'Appeal' was not sent as it stands: These links go nowhere (their link is empty): "
                              "\"Donate\". Fill in their links in the campaign editor (Edit Campaign).")
            << false << 0;
        QTest::newRow("the subject emptied after booking")
            << QStringLiteral("noSubject")
            << QStringLiteral("'Appeal' was not sent as it stands: No subject line defined. Set it in the campaign "
                              "editor (Edit Campaign).")
            << false << 0;
        // The peer's own answer, not a bare count; nothing went out, so there is no Sent At.
        QTest::newRow("every send refused")
            << QStringLiteral("refused") << QStringLiteral("No emails were sent: 0 sent, 2 failed (Recipients refused: ")
            << false << 2;
    }
    void a_run_that_sends_nothing_fails_with_its_reason() {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QFETCH(bool, sentAtStamped);
        QFETCH(int, deliveryRows);
        auto options = test::smtpServerOptions();
        if (setup == QLatin1String("refused"))
            options.rejectRecipient = QStringLiteral("example.org");
        test::FakeClock clock(T0);
        test::SmtpTestServer server(options);
        test::TempDatabase db;
        auto session = db.session();
        CampaignScheduler scheduler(*session, SchedulerConfig(), ScheduledCampaignSender::scheduler_callback());
        test::configureSmtpProvider(server);
        if (setup == QLatin1String("noHost"))
            get_settings_manager()->set_value(SettingsManager::KEY_SMTP_HOST, QString());
        for (int i = 0; i < 2; ++i)
            test::addSubscriber(*session, QStringLiteral("person%1@example.org").arg(i),
                                setup != QLatin1String("noConsent"));
        const qint64 c = test::addCampaign(*session, QStringLiteral("Appeal"));
        const ScheduledCampaign s = scheduler.schedule_campaign(c, T0.addSecs(3600));
        if (setup == QLatin1String("deadLink"))
            session->exec("UPDATE campaigns SET body = '<p>Hello</p><p><a href=\"\">Donate</a></p>' WHERE id = ?", c);
        if (setup == QLatin1String("noSubject"))
            session->exec("UPDATE campaigns SET subject = '' WHERE id = ?", c);
        session->commit();

        clock.set(s.scheduled_time());
        QSignalSpy reports(RunReports::instance(), &RunReports::reported);
        const ScheduleRunResult run = scheduler.execute_campaign(*s.id);
        // The whole reason, or its start where the peer's answer follows.
        const auto told = [&reason](const std::optional<QString>& text) {
            return reason.endsWith(QLatin1String(": ")) ? text.value_or(QString()).startsWith(reason)
                                                        : text.value_or(QString()) == reason;
        };
        QCOMPARE(run.status, QStringLiteral("failed"));
        QCOMPARE(run.emails_sent, 0);
        QVERIFY2(told(run.error_message), qPrintable(run.error_message.value_or(QString())));
        const auto stored = BaseRepository<ScheduledCampaign>(*session).get_by_id(*s.id);
        QCOMPARE(stored->status(), QStringLiteral("failed"));
        QVERIFY(told(stored->error_message()));
        const auto history = scheduler.get_schedule_history(*s.id);
        QCOMPARE(history.size(), size_t(1));
        QVERIFY(told(history[0].error_message()));
        // The main window hears of it, with the same reason.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][0].toLongLong(), c);
        QCOMPARE(reports[0][1].toString(),
                 QStringLiteral("Scheduled run of 'Appeal' did not send: ") + run.error_message.value_or(QString()));
        QCOMPARE(history[0].emails_sent(), 0);
        const auto campaign = BaseRepository<Campaign>(*session).get_by_id(c);
        QCOMPARE(campaign->status(), QStringLiteral("failed"));
        QCOMPARE(campaign->sent_at().has_value(), sentAtStamped);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs").value_or(-1), qint64(deliveryRows));
        QVERIFY(server.messages().isEmpty());
    }

    // 40 sends left today and 120 recipients: 40 go out and the queue stops at the 41st. The campaign stays
    // resumable ("failed", where Retry Send is offered), the schedule's history records what went out and what
    // remains, the log says why the run stopped, and the next day's Retry Send reaches only the other 80.
    void the_daily_limit_cuts_a_run_short_and_keeps_the_rest_queued() {
        Stand st;
        st.subscribers(120);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Big appeal"));
        auto services = get_email_provider()->get_services();
        QVERIFY(services);
        services->rate_limiter->restore_state(60, T0);
        QCOMPARE(services->rate_limiter->get_remaining(), 40);
        const ScheduledCampaign s = st.scheduler.schedule_campaign(c, T0.addSecs(3600));

        test::LogCapture log;
        QSignalSpy reports(RunReports::instance(), &RunReports::reported);
        const ScheduleRunResult run = st.runWhenDue(s);
        const QString reason = QStringLiteral("Daily rate limit reached: 40 sent, 80 remaining");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][1].toString(), QStringLiteral("Scheduled run of 'Big appeal' was cut short: ") + reason +
                                               QStringLiteral(". Retry Send sends the rest"));
        QCOMPARE(run.status, QStringLiteral("failed"));
        QCOMPARE(run.emails_sent, 40);
        QCOMPARE(run.error_message.value_or(QString()), reason);
        const auto history = st.history(*s.id);
        QCOMPARE(history.size(), size_t(1));
        QCOMPARE(history[0].emails_sent(), 40);
        QCOMPARE(history[0].error_message().value_or(QString()), reason);
        QCOMPARE(st.server.messages().size(), 40);
        QCOMPARE(st.deliveryStatuses(c),
                 (QMap<QString, int>{{QStringLiteral("sent"), 40}, {QStringLiteral("queued"), 80}}));
        QCOMPARE(st.campaign(c).status(), QStringLiteral("failed"));
        QVERIFY(log.contains(QStringLiteral("WARNING - Rate limit reached for campaign %1, 80 remaining").arg(c)));
        QVERIFY(log.contains(QStringLiteral("Scheduled campaign %1 stopped before the end (%2)").arg(c).arg(reason)));

        // The next day: Retry Send's worker sends the rest, and nobody gets the campaign twice.
        st.clock.advanceSecs(86400);
        SendWorker retry(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt),
                         std::make_shared<SMTPSender>(st.server.config(false)), std::make_shared<RateLimiter>(100));
        std::optional<BatchResult> finished;
        QObject::connect(&retry, &SendWorker::finished, [&finished](const BatchResult& r) { finished = r; });
        retry.run();
        QVERIFY(finished);
        QCOMPARE(finished->sent, 80);
        const QMap<QString, int> received = test::receivedPerAddress(st.server);
        QCOMPARE(received.size(), 120);
        for (auto it = received.begin(); it != received.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }

    // A run of a weekly schedule that sends nothing (the SMTP server down, or no sends left today) is recorded
    // failed with its reason, and the next occurrence is booked as after any other run; that one goes out.
    void a_failed_run_keeps_a_recurring_schedule_going_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        QTest::newRow("SMTP server down")
            << QStringLiteral("serverDown") << QStringLiteral("The mail server could not be reached: Connection failed: ");
        QTest::newRow("daily limit used up")
            << QStringLiteral("limit") << QStringLiteral("Daily rate limit reached: 0 sent, 2 remaining");
    }
    void a_failed_run_keeps_a_recurring_schedule_going() {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        Stand st;
        st.subscribers(2);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Weekly news"));
        const ScheduledCampaign first =
            st.scheduler.schedule_campaign(c, T0.addSecs(3600), QStringLiteral("UTC"), RecurrenceType::WEEKLY);
        SettingsManager* settings = get_settings_manager();
        if (cause == QLatin1String("serverDown")) {
            settings->set_value(SettingsManager::KEY_SMTP_PORT, int(test::closedLoopbackPort()));
            reset_email_provider();
        } else {
            get_email_provider()->get_services()->rate_limiter->restore_state(100, T0);
        }

        const ScheduleRunResult failed = st.runWhenDue(first);
        const QString told = failed.error_message.value_or(QString());
        QCOMPARE(failed.status, QStringLiteral("failed"));
        if (reason.endsWith(QLatin1Char(' '))) {
            // Nobody was refused: both stay queued for the next run.
            QVERIFY2(told.startsWith(reason) && told.contains(QLatin1String(": 0 sent, 2 remaining. ")),
                     qPrintable(told));
        } else {
            QCOMPARE(told, reason);
        }
        QCOMPARE(st.history(*first.id).size(), size_t(1));
        QCOMPARE(st.history(*first.id)[0].error_message().value_or(QString()), told);
        QVERIFY(st.server.messages().isEmpty());
        const std::vector<ScheduledCampaign> next = st.scheduler.get_pending_schedules();
        QCOMPARE(next.size(), size_t(1));
        QCOMPARE(next[0].scheduled_time(), first.scheduled_time().addDays(7));
        QCOMPARE(next[0].recurrence_type(), QStringLiteral("weekly"));

        // A week later the server is back and the day's allowance new: the occurrence reaches both.
        settings->set_value(SettingsManager::KEY_SMTP_PORT, int(st.server.port()));
        reset_email_provider();
        const ScheduleRunResult later = st.runWhenDue(next[0]);
        QCOMPARE(later.status, QStringLiteral("completed"));
        QCOMPARE(later.emails_sent, 2);
        QCOMPARE(test::receivedPerAddress(st.server).size(), 2);
        QCOMPARE(st.campaign(c).status(), QStringLiteral("sent"));
        QCOMPARE(st.scheduler.get_pending_schedules().size(), size_t(1));
    }

    // Called for a campaign already sent: who has the message is skipped, a failed row is sent again.
    void a_second_call_sends_only_what_did_not_go_out() {
        Stand st;
        const auto ids = st.subscribers(3);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Newsletter"));
        DeliveryLog failed(c, ids[2]);
        failed.mark_failed(QStringLiteral("Mailbox full"));
        BaseRepository<DeliveryLog>(*st.session).create(failed);
        DeliveryLog sent(c, ids[0]);
        sent.mark_sent(QStringLiteral("smtp-earlier"));
        BaseRepository<DeliveryLog>(*st.session).create(sent);
        st.session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", c); // a draft is never sent
        st.session->commit();

        const ScheduledSendOutcome outcome = ScheduledCampaignSender::execute(c);
        QCOMPARE(outcome.sent, 2);
        QCOMPARE(test::receivedPerAddress(st.server), (QMap<QString, int>{{QStringLiteral("reader1@example.org"), 1},
                                                                          {QStringLiteral("reader2@example.org"), 1}}));
        QCOMPARE(st.deliveryStatuses(c), (QMap<QString, int>{{QStringLiteral("sent"), 3}}));
    }

    // Rows of an earlier run, stamped by its send or not (a fixture, a file of an older version), dated whatever
    // the clock of this run says: the run's account and its schedule's history count only what this run sent.
    void a_run_counts_only_its_own_rows_data() {
        QTest::addColumn<qint64>("earlierBySecs"); // how much later than this run's clock the earlier rows are dated
        QTest::addColumn<bool>("stamped");
        QTest::addColumn<bool>("scheduled");
        const std::pair<const char*, qint64> clocks[] = {
            {"clock standing still", 0}, {"clock gone back", 3600}, {"clock ahead", -3600}};
        for (const auto& [clock, secs] : clocks)
            for (const bool stamped : {true, false})
                for (const bool scheduled : {false, true})
                    QTest::addRow("%s, %s, %s", clock, stamped ? "stamped rows" : "rows without a stamp",
                                  scheduled ? "schedule's run" : "campaign's own run")
                        << secs << stamped << scheduled;
    }
    void a_run_counts_only_its_own_rows() {
        QFETCH(qint64, earlierBySecs);
        QFETCH(bool, stamped);
        QFETCH(bool, scheduled);
        Stand st;
        const auto ids = st.subscribers(3);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Newsletter"));
        const DateTime runAt = T0.addSecs(3600);
        std::optional<ScheduledCampaign> s;
        if (scheduled)
            s = st.scheduler.schedule_campaign(c, runAt);
        else
            st.session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", c); // a draft is never sent

        st.clock.set(runAt.addSecs(earlierBySecs));
        DeliveryLog failed(c, ids[2]);
        failed.mark_failed(QStringLiteral("Mailbox full"));
        BaseRepository<DeliveryLog>(*st.session).create(failed);
        DeliveryLog sent(c, ids[0]);
        sent.mark_sent(QStringLiteral("smtp-earlier"));
        BaseRepository<DeliveryLog>(*st.session).create(sent);
        if (stamped)
            st.session->exec("UPDATE delivery_logs SET run_started_at = ? WHERE campaign_id = ?", st.clock.now(), c);
        st.session->commit();

        st.clock.set(runAt);
        if (scheduled) {
            const ScheduleRunResult run = st.scheduler.execute_campaign(*s->id);
            QCOMPARE(run.status, QStringLiteral("completed"));
            QCOMPARE(run.emails_sent, 2);
            const auto history = st.history(*s->id);
            QCOMPARE(history.size(), size_t(1));
            QCOMPARE(history[0].emails_sent(), 2);
        } else {
            QCOMPARE(ScheduledCampaignSender::execute(c).sent, 2);
        }
        QCOMPARE(test::receivedPerAddress(st.server), (QMap<QString, int>{{QStringLiteral("reader1@example.org"), 1},
                                                                          {QStringLiteral("reader2@example.org"), 1}}));
        QCOMPARE(st.deliveryStatuses(c), (QMap<QString, int>{{QStringLiteral("sent"), 3}}));
    }

    // The next occurrence of a daily schedule runs with the clock where the first left it, set back, or a day on:
    // it reaches everyone again and counts its own sends, not the first occurrence's.
    void every_occurrence_reaches_everyone_whatever_the_clock_data() {
        QTest::addColumn<qint64>("nextBySecs"); // the clock at the next run, from the first run's
        QTest::newRow("clock standing still") << qint64(0);
        QTest::newRow("clock gone back") << qint64(-3600);
        QTest::newRow("clock ahead") << qint64(86400);
    }
    void every_occurrence_reaches_everyone_whatever_the_clock() {
        QFETCH(qint64, nextBySecs);
        Stand st;
        st.subscribers(3);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Daily digest"));
        const ScheduledCampaign first =
            st.scheduler.schedule_campaign(c, T0.addSecs(3600), QStringLiteral("UTC"), RecurrenceType::DAILY);
        QCOMPARE(st.runWhenDue(first).emails_sent, 3);
        const std::vector<ScheduledCampaign> next = st.scheduler.get_pending_schedules();
        QCOMPARE(next.size(), size_t(1));

        st.clock.set(first.scheduled_time().addSecs(nextBySecs));
        const ScheduleRunResult run = st.scheduler.execute_campaign(*next[0].id);
        QCOMPARE(run.status, QStringLiteral("completed"));
        QCOMPARE(run.emails_sent, 3);
        QCOMPARE(st.history(*first.id)[0].emails_sent(), 3);
        QCOMPARE(st.history(*next[0].id)[0].emails_sent(), 3);
        const QMap<QString, int> received = test::receivedPerAddress(st.server);
        QCOMPARE(received.size(), 3);
        for (auto it = received.begin(); it != received.end(); ++it)
            QVERIFY2(it.value() == 2, qPrintable(it.key()));
    }

    // A campaign marked "scheduled" without a schedule row goes through the campaign's own claim.
    void a_campaign_without_a_schedule_row_is_sent_once() {
        Stand st;
        st.subscribers(2);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Gala"));
        st.session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", T0.addSecs(-60),
                         c);
        st.session->commit();

        QVERIFY(st.scheduler.execute_unscheduled_campaign(c));
        QVERIFY(!st.scheduler.execute_unscheduled_campaign(c));
        QCOMPARE(st.server.messages().size(), 2);
        QCOMPARE(st.campaign(c).status(), QStringLiteral("sent"));
    }

    // A queued row left from an earlier run for someone who has since withdrawn consent is left out: the run's
    // report and its history row count it with its reason beside what was sent.
    void a_run_tells_its_left_out_rows() {
        Stand st;
        st.subscribers(3);
        const qint64 quiet = st.subscribers(1, false).front();
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Newsletter"));
        DeliveryLog leftOver(c, quiet);
        BaseRepository<DeliveryLog>(*st.session).create(leftOver);
        st.session->commit();
        const ScheduledCampaign s = st.scheduler.schedule_campaign(c, T0.addSecs(3600));

        QSignalSpy reports(RunReports::instance(), &RunReports::reported);
        const ScheduleRunResult run = st.runWhenDue(s);
        QCOMPARE(run.status, QStringLiteral("completed"));
        QCOMPARE(st.server.messages().size(), 3);
        const QString counts = QStringLiteral("3 sent, 1 left out: 1 no valid consent");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][1].toString(), QStringLiteral("Scheduled run of 'Newsletter': ") + counts);
        const auto history = st.history(*s.id);
        QCOMPARE(history.size(), size_t(1));
        QCOMPARE(history[0].emails_sent(), 3);
        QCOMPARE(history[0].error_message().value_or(QString()), counts);
    }

    // A run that reached all but a refused recipient completes, and its history row counts the failure with the
    // server's words, as its report does.
    void a_completed_run_counts_its_failures() {
        Stand st;
        test::SmtpTestServer::Options options = test::smtpServerOptions();
        options.rejectRecipient = QStringLiteral("reader1@");
        test::SmtpTestServer refusing(options);
        QVERIFY2(refusing.isRunning(), qPrintable(refusing.error()));
        test::configureSmtpProvider(refusing);
        st.subscribers(3);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Newsletter"));
        const ScheduledCampaign s = st.scheduler.schedule_campaign(c, T0.addSecs(3600));

        QSignalSpy reports(RunReports::instance(), &RunReports::reported);
        const ScheduleRunResult run = st.runWhenDue(s);
        QCOMPARE(run.status, QStringLiteral("completed"));
        QCOMPARE(refusing.messages().size(), 2);
        const QString counts = QStringLiteral("2 sent, 1 failed (Recipients refused: 550 5.1.1 <reader1@example.org>: "
                                              "Recipient address rejected: User unknown)");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0][1].toString(), QStringLiteral("Scheduled run of 'Newsletter': ") + counts);
        const auto history = st.history(*s.id);
        QCOMPARE(history.size(), size_t(1));
        QCOMPARE(history[0].emails_sent(), 2);
        QCOMPARE(history[0].error_message().value_or(QString()), counts);
        QCOMPARE(st.campaign(c).status(), QStringLiteral("sent"));
    }

    // A campaign set back to draft is never sent by this road either (a schedule may reach it before the
    // scheduler's own guard could, or a file of an earlier version holds it): nothing goes out, it stays a draft.
    void a_draft_is_never_sent() {
        Stand st;
        st.subscribers(2);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Stopped"));
        test::LogCapture log;
        const ScheduledSendOutcome outcome = ScheduledCampaignSender::execute(c);
        QCOMPARE(outcome.sent, 0);
        QCOMPARE(outcome.failure_reason.value_or(QString()), QStringLiteral("'Stopped' is a draft: it was not sent"));
        QCOMPARE(st.campaign(c).status(), QStringLiteral("draft"));
        QVERIFY(st.server.messages().isEmpty());
        QCOMPARE(st.session->scalarInt("SELECT count(*) FROM delivery_logs").value_or(-1), qint64(0));
        QVERIFY(log.contains(QStringLiteral("Campaign %1 is a draft: its scheduled send was refused").arg(c)));
    }

    // The disk fills up after the second message went out. The run still counts both, and its final status,
    // which could not be written, is written as soon as the disk has room: on the GUI thread, whether the run
    // was on it (the campaign-only road) or on a pool thread (a schedule's job).
    // The user stops a weekly campaign between its runs at the worst moment: after its run was claimed and
    // checked, before the send claims the campaign. Reset to Draft and Cancel Schedule (which leaves a sent
    // campaign sent) both stop it: nothing goes out, the run is cancelled rather than failed, and nothing more is
    // booked.
    void a_stop_between_the_check_and_the_send_holds_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<QString>("status");
        QTest::newRow("reset to draft") << true << QStringLiteral("draft");
        QTest::newRow("cancel schedule") << false << QStringLiteral("sent");
    }
    void a_stop_between_the_check_and_the_send_holds() {
        QFETCH(bool, reset);
        QFETCH(QString, status);
        Stand st;
        st.subscribers(2);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Weekly news"));
        CampaignScheduler* self = nullptr;
        CampaignScheduler scheduler(*st.session, SchedulerConfig(), [&self, reset](qint64 id) {
            auto other = get_session();
            self->cancel_campaign_runs(*other, id);
            if (reset)
                other->exec("UPDATE campaigns SET status = 'draft' WHERE id = ?", id);
            else
                CampaignScheduler::clear_booking(*other, id);
            other->commit();
            ScheduledCampaignSender::scheduler_callback()(id);
        });
        self = &scheduler;
        const ScheduledCampaign s =
            scheduler.schedule_campaign(c, T0.addDays(1), QStringLiteral("UTC"), RecurrenceType::WEEKLY);
        st.session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", c); // between two runs
        st.session->commit();

        st.clock.set(s.scheduled_time());
        const ScheduleRunResult run = scheduler.execute_campaign(*s.id);
        QVERIFY(!run.executed);
        QCOMPARE(run.status, QStringLiteral("cancelled"));
        QVERIFY(st.server.messages().isEmpty());
        QCOMPARE(st.schedule(*s.id).status(), QStringLiteral("cancelled"));
        QVERIFY(st.history(*s.id).empty());
        QVERIFY(scheduler.get_pending_schedules().empty());
        QCOMPARE(st.campaign(c).status(), status);
    }

    void the_final_status_is_retried_and_the_count_kept_data() {
        QTest::addColumn<bool>("onPoolThread");
        QTest::newRow("campaign-only road") << false;
        QTest::newRow("schedule's job on a pool thread") << true;
    }
    void the_final_status_is_retried_and_the_count_kept() {
        QFETCH(bool, onPoolThread);
        test::FullDisk disk; // before any connection is opened, so that every one writes through it
        Stand st;
        st.subscribers(5);
        const qint64 c = test::addCampaign(*st.session, QStringLiteral("Harvest"));
        std::optional<ScheduledCampaign> s;
        if (onPoolThread) {
            s = st.scheduler.schedule_campaign(c, T0.addSecs(3600));
            st.clock.set(s->scheduled_time());
        } else {
            st.session->exec("UPDATE campaigns SET status = 'sending' WHERE id = ?", c); // as the road's claim leaves it
            st.session->commit();
        }
        QSignalSpy reports(RunReports::instance(), &RunReports::reported);
        disk.fill_when([&st] { return st.server.messages().size() >= 2; });

        std::optional<ScheduledSendOutcome> outcome;
        if (onPoolThread)
            std::thread([&] { st.scheduler.execute_campaign(*s->id); }).join();
        else
            outcome = ScheduledCampaignSender::execute(c);

        QVERIFY(disk.is_full());
        QCOMPARE(st.server.messages().size(), qsizetype(2));
        if (outcome) {
            QCOMPARE(outcome->sent, 2);
            QVERIFY(outcome->failure_reason.value_or(QString()).startsWith(QStringLiteral("Stopped before the end")));
        }
        QTRY_COMPARE(reports.size(), 1);
        const QString report = reports[0][1].toString();
        QVERIFY2(report.contains(QStringLiteral(": 2 sent, ")), qPrintable(report));
        QVERIFY2(report.contains(QStringLiteral("The campaign's status could not be saved yet")), qPrintable(report));
        QCOMPARE(st.campaign(c).status(), QStringLiteral("sending"));
        QTRY_VERIFY(CampaignStatusRetry::is_pending(c)); // a pool thread hands its retry over through the event loop

        disk.free();
        QTRY_COMPARE_WITH_TIMEOUT(st.campaign(c).status(), QStringLiteral("failed"),
                                  4 * CampaignStatusRetry::RETRY_INTERVAL_MS);
        QVERIFY(!CampaignStatusRetry::is_pending(c));
    }

    void a_missing_campaign_changes_nothing() {
        test::FakeClock clock(T0);
        test::TempDatabase db;
        test::LogCapture log;
        const ScheduledSendOutcome outcome = ScheduledCampaignSender::execute(4242);
        QCOMPARE(outcome.sent, 0);
        QCOMPARE(outcome.failure_reason.value_or(QString()), QStringLiteral("Campaign 4242 not found"));
        QVERIFY(log.contains(QStringLiteral("ERROR - Campaign 4242 not found for scheduled send")));
    }
};

QTEST_MAIN(TestScheduledCampaignSender)
#include "test_scheduled_campaign_sender.moc"
