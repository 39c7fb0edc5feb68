/*
 * Starts the built program as a separate process on a temporary database and checks what it did
 * from three sides: the mail that the local SMTP server received, the rows read through the test's
 * own session, and the program's log. Each case stores settings, subscribers and a campaign due
 * within seconds, and commits them before the start, since the other process sees only what has
 * been written. The cases that kill or signal the program handle the process themselves, because
 * runProgram returns only after it has ended.
 */
#include "models/delivery_log.h"
#include "vonnel_paths.h"
#include "models/scheduled_campaign.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"
#include "services/rate_limiter.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/smtp/smtp_sender.h"
#include "ui/dialogs/send_worker.h"
#include "support/silent_port.h"
#include "support/temp_database.h"
#include "ui/scheduling/scheduled_send_fixture.h"

#include <QProcess>
#include <QtTest>
#include <csignal>
#include <unistd.h>

using namespace vonnel;

namespace {

// Runs the built program on the database until it closes itself after ms.
int runProgram(const QString& dbPath, const QString& workDir, int ms, QString* output) {
    // Returns the program's exit code, -1 if it had to be killed for not ending, or -2 if it
    // crashed, so a caller that compares with 0 catches all three kinds of failure. On -1 the
    // output is left as it was.
    QProcess p;
    p.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DB_PATH"), dbPath);
    // An inherited DATABASE_URL must not compete with the DB_PATH set above.
    env.remove(QStringLiteral("DATABASE_URL"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VONNEL_EXIT_AFTER_MS"), QString::number(ms));
    p.setProcessEnvironment(env);
    // Puts standard output and error into one stream, so a single readAll returns the whole log in
    // order.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    // The extra minute allows for a slow start and shutdown; a program still running after that
    // counts as hung.
    if (!p.waitForFinished(ms + 60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    // A program that crashed says where in the last lines of its log.
    if (p.exitStatus() != QProcess::NormalExit)
        qInfo().noquote() << "the program crashed; its log ends:\n" << output->right(6000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

// The program keeps the SMTP password in the Secret Service, which needs a session bus.
bool secretServiceReachable() {
    // Looks only at the address and does not connect: an empty value or one that starts with
    // "disabled" counts as no bus.
    const QString bus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    return !bus.isEmpty() && !bus.startsWith(QLatin1String("disabled"));
}

} // namespace

// The real program, started on a database with a campaign due in 20 s, sends it once through the local SMTP
// server; a second start sends nothing again.
class TestScheduledSendProgram : public QObject {
    Q_OBJECT
private slots:
    void sendsDueCampaignOnceAcrossRestarts() {
        QVERIFY2(secretServiceReachable(),
                 "the program reads the SMTP password from the Secret Service; run under scripts/test");
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::TempDatabase db;
        test::configureSmtpProvider(server);
        // The password is stored here but read by another process, so it has to be in the real
        // store.
        QVERIFY(get_credential_store()->is_secure());
        get_settings_manager()->set_setup_complete(true);
        // Writes the settings out before the program starts and reads them.
        get_settings_manager()->sync();

        auto session = db.session();
        test::addSubscriber(*session, QStringLiteral("ada@example.org"));
        test::addSubscriber(*session, QStringLiteral("bob@example.org"));
        // This subscriber is added with false and must get nothing; the check for exactly two
        // receiving addresses covers it.
        test::addSubscriber(*session, QStringLiteral("nope@example.org"), false);
        const qint64 campaignId = test::addCampaign(*session, QStringLiteral("Spring appeal"));
        qint64 scheduleId = 0;
        {
            // The empty callback keeps this scheduler from sending; it only books the run, so mail
            // that arrives can come only from the program. The block ends the scheduler before the
            // program starts.
            CampaignScheduler scheduler(*session, SchedulerConfig(), [](qint64) {});
            scheduleId = *scheduler.schedule_campaign(campaignId, DateTime::now().addSecs(20)).id;
        }
        // Until this commit the program's own connection could not see the campaign or its
        // booking.
        session->commit();

        QString out;
        // The campaign is due about 20 s after booking, which leaves the program some 25 s to send
        // before it closes itself.
        QCOMPARE(runProgram(db.path(), db.dirPath(), 45000, &out), 0);
        const auto received = test::receivedPerAddress(server);
        if (received.size() != 2)
            qInfo().noquote() << out; // the program's log says why
        QCOMPARE(received.value(QStringLiteral("ada@example.org")), 1);
        QCOMPARE(received.value(QStringLiteral("bob@example.org")), 1);
        QCOMPARE(received.size(), 2);

        // A query without a result becomes -1, which matches no expected count and so fails the
        // check.
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'sent'",
                                    campaignId)
                     .value_or(-1),
                 2);
        {
            auto q = session->query("SELECT status FROM scheduled_campaigns WHERE id = ?", scheduleId);
            QVERIFY(q.next());
            QCOMPARE(q.toText(0), QStringLiteral("completed"));
        }
        {
            auto q = session->query("SELECT status FROM campaigns WHERE id = ?", campaignId);
            QVERIFY(q.next());
            QCOMPARE(q.toText(0), QStringLiteral("sent"));
        }
        // One history row means one execution; a second attempt would show here even if it had
        // sent nothing.
        QCOMPARE(session->scalarInt("SELECT count(*) FROM schedule_execution_history WHERE scheduled_campaign_id = ?",
                                    scheduleId)
                     .value_or(-1),
                 1);

        // Long enough for the 30-second checker to run at least once.
        QCOMPARE(runProgram(db.path(), db.dirPath(), 35000, &out), 0);
        // The server has been running since before the first start, so its count covers both runs:
        // still two messages means that the restart added none.
        QCOMPARE(server.messages().size(), 2);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs").value_or(-1), 2);
    }

    // The real program killed with SIGKILL in the middle of a scheduled send: the next start sends nothing by
    // itself, makes the campaign resumable and knows the row in doubt; the resume (Send Now's worker) then
    // reaches everyone left, and nobody gets the campaign twice.
    void killedScheduledSendIsResumableAndSentOnce() {
        QVERIFY2(secretServiceReachable(),
                 "the program reads the SMTP password from the Secret Service; run under scripts/test");
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::TempDatabase db;
        test::configureSmtpProvider(server);
        get_settings_manager()->set_setup_complete(true);
        get_settings_manager()->sync();

        // Enough readers for the kill at the half-way mark to land while many are still waiting.
        constexpr int READERS = 80;
        auto session = db.session();
        for (int i = 0; i < READERS; ++i)
            test::addSubscriber(*session, QStringLiteral("reader%1@example.org").arg(i));
        test::addSubscriber(*session, QStringLiteral("nope@example.org"), false);
        const qint64 campaignId = test::addCampaign(*session, QStringLiteral("Spring appeal"));
        qint64 scheduleId = 0;
        {
            CampaignScheduler scheduler(*session, SchedulerConfig(), [](qint64) {});
            scheduleId = *scheduler.schedule_campaign(campaignId, DateTime::now().addSecs(6)).id;
        }
        session->commit();

        QProcess program;
        program.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
        program.setWorkingDirectory(db.dirPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DB_PATH"), db.path());
        env.remove(QStringLiteral("DATABASE_URL"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        QElapsedTimer waited;
        waited.start();
        // Polls every 2 ms so that the kill follows closely once 40 messages are in. The loop also
        // ends after a minute or if the program stops by itself; the check on atKill then tells
        // these apart.
        while (server.messages().size() < READERS / 2 && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running)
            QTest::qWait(2);
        ::kill(pid_t(program.processId()), SIGKILL);
        program.waitForFinished(10000);
        // Counted only after the process is gone, because messages can still arrive between the
        // last poll and the kill.
        const int atKill = int(server.messages().size());
        // Outside this range the kill came too early or too late, and the rest of the case would
        // prove nothing about an interrupted send.
        QVERIFY2(atKill >= READERS / 2 && atKill < READERS, qPrintable(QString::fromUtf8(program.readAll())));

        QString out;
        // The campaign is past its due time and only partly sent, which is what could tempt a
        // fresh start to send it again.
        QCOMPARE(runProgram(db.path(), db.dirPath(), 6000, &out), 0);
        QCOMPARE(int(server.messages().size()), atKill); // nothing sent again on its own
        QVERIFY2(out.contains(QStringLiteral("was still sending at start (send interrupted)")), qPrintable(out));
        const auto scalar = [&](const char* sql) { return session->scalarInt(sql, campaignId).value_or(-1); };
        // The campaign, its booking and the history row must agree on failed; the program did not
        // live to write this itself, so it is the next start that has to.
        QCOMPARE(scalar("SELECT count(*) FROM campaigns WHERE id = ? AND status = 'failed'"), 1);
        QCOMPARE(scalar("SELECT count(*) FROM scheduled_campaigns WHERE campaign_id = ? AND status = 'failed'"), 1);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM schedule_execution_history WHERE scheduled_campaign_id = ? "
                                    "AND status = 'failed'",
                                    scheduleId)
                     .value_or(-1),
                 1);
        // Rows and mail agree: every "sent" row arrived, and at most the one row in doubt arrived unmarked.
        const qint64 sentRows = scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'sent'");
        // A row in doubt may or may not have arrived. With 41 rows marked sent, 41 received means
        // that the doubtful one, if there is one, did not arrive, and 42 means that it did.
        const auto doubt = InterruptedSendRecovery::in_doubt_rows(*session, campaignId);
        QVERIFY(doubt.size() <= 1);
        QVERIFY2(atKill == sentRows || (atKill == sentRows + 1 && doubt.size() == 1),
                 qPrintable(QStringLiteral("%1 received, %2 rows sent").arg(atKill).arg(sentRows)));

        // The user's word on the doubt, as the server knows it, then Retry Send's worker.
        for (const InDoubtDelivery& d : doubt)
            InterruptedSendRecovery::resolve(*session, d.delivery_id,
                                             test::receivedPerAddress(server).contains(d.email)
                                                 ? InDoubtChoice::COUNT_AS_SENT
                                                 : InDoubtChoice::SEND_AGAIN);
        // This is the full list of eligible subscribers, including those already served. The
        // worker has to leave those out, and the count of one per address below fails if it does
        // not.
        const std::vector<qint64> recipients = BatchQueue::eligible_subscriber_ids(*session, std::nullopt);
        SendWorker worker(campaignId, recipients, std::make_shared<SMTPSender>(server.config(false)),
                          std::make_shared<RateLimiter>(1000));
        bool finished = false;
        // Without a receiver object the lambda is called directly, and run works on this thread,
        // so the flag is set by the time run returns and no event loop is needed.
        QObject::connect(&worker, &SendWorker::finished, [&](const BatchResult&) { finished = true; });
        worker.run();
        QVERIFY(finished);

        const auto received = test::receivedPerAddress(server);
        QCOMPARE(received.size(), READERS);
        for (auto it = received.begin(); it != received.end(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
        QCOMPARE(scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'sent'"), READERS);
        // Together with the count above this shows that no row is left in another state, that none
        // was doubled by the resume and that the ineligible subscriber got none.
        QCOMPARE(scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ?"), READERS);
    }

    // A booked run stalled on a mail server that never answers (30 s before its time-out) when the program is
    // told to end, by File, Exit or by a log-out's SIGTERM: the send stops at once, the program ends cleanly within
    // seconds, and the messages stay queued (not in doubt) with the run recorded as stopped.
    void aBookedRunStopsAtOnceWhenTheProgramEnds_data() {
        QTest::addColumn<bool>("sigterm");
        QTest::newRow("File, Exit") << false;
        QTest::newRow("SIGTERM") << true;
    }
    void aBookedRunStopsAtOnceWhenTheProgramEnds() {
        QFETCH(bool, sigterm);
        QVERIFY2(secretServiceReachable(),
                 "the program reads the SMTP password from the Secret Service; run under scripts/test");
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::SilentPort silent;
        QVERIFY(silent.port() != 0);
        test::TempDatabase db;
        test::configureSmtpProvider(server);
        // Has to follow configureSmtpProvider, which points the settings at the working server;
        // only the port is changed, to the one that never answers.
        get_settings_manager()->set_value(SettingsManager::KEY_SMTP_PORT, int(silent.port()));
        get_settings_manager()->set_setup_complete(true);
        get_settings_manager()->sync();

        auto session = db.session();
        test::addSubscriber(*session, QStringLiteral("ada@example.org"));
        test::addSubscriber(*session, QStringLiteral("bob@example.org"));
        const qint64 campaignId = test::addCampaign(*session, QStringLiteral("Spring appeal"));
        qint64 scheduleId = 0;
        {
            CampaignScheduler scheduler(*session, SchedulerConfig(), [](qint64) {});
            scheduleId = *scheduler.schedule_campaign(campaignId, DateTime::now().addSecs(8)).id;
        }
        session->commit();

        QProcess program;
        program.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
        program.setWorkingDirectory(db.dirPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DB_PATH"), db.path());
        env.remove(QStringLiteral("DATABASE_URL"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
        // The program closes itself 12 s after its start, about four seconds after the run falls
        // due, so the send is already stalled by then.
        if (!sigterm)
            env.insert(QStringLiteral("VONNEL_EXIT_AFTER_MS"), QStringLiteral("12000")); // as File, Exit closes it
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start();
        QVERIFY(program.waitForStarted(10000));
        QString out;
        QElapsedTimer waited;
        waited.start();
        // Waits for the batch to begin, so that the order to end meets a run under way. readAll
        // empties the buffer, so the pieces are gathered in out for the later checks.
        while (!out.contains(QStringLiteral("Processing batch of")) && waited.elapsed() < 60000 &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            out += QString::fromUtf8(program.readAll());
        }
        QVERIFY2(out.contains(QStringLiteral("Processing batch of")), qPrintable(out));
        QElapsedTimer ending;
        if (sigterm) {
            // Gives the send time to get from the log line to waiting on the silent port.
            QTest::qWait(500);
            ending.start();
            ::kill(pid_t(program.processId()), SIGTERM);
        } else {
            // Here the program decides when to close, so the time is measured from its own log
            // line. The minute in waited is shared with the loop above.
            while (!out.contains(QStringLiteral("Stopping the sends under way")) && waited.elapsed() < 60000 &&
                   program.state() == QProcess::Running) {
                program.waitForReadyRead(100);
                out += QString::fromUtf8(program.readAll());
            }
            ending.start();
        }
        QVERIFY(program.waitForFinished(60000));
        const qint64 took = ending.elapsed();
        // Collects the last lines, written after the loops stopped reading; the messages checked
        // below may be among them.
        out += QString::fromUtf8(program.readAll());
        qInfo("the program ended %lld ms after it was told to", took);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Far below the 30 s time-out: a program that merely waited for the mail server to time
        // out would fail here.
        QVERIFY2(took < 8000, qPrintable(out.right(4000)));
        QVERIFY2(out.contains(sigterm ? QStringLiteral("Asked to end (SIGTERM)")
                                      : QStringLiteral("Stopping the sends under way before closing")),
                 qPrintable(out.right(4000)));
        const auto scalar = [&](const char* sql) { return session->scalarInt(sql, campaignId).value_or(-1); };
        // The empty attempted_at is what separates a message that is simply queued from one in
        // doubt, so both can be sent later without asking the user.
        QCOMPARE(scalar("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' AND "
                        "attempted_at IS NULL"),
                 2);
        // The trailing % accepts further text after the counts, but the counts themselves, 0 sent
        // and 2 remaining, must match.
        QCOMPARE(session
                     ->scalarInt("SELECT count(*) FROM schedule_execution_history WHERE scheduled_campaign_id = ? "
                                 "AND error_message LIKE 'Stopped when asked: 0 sent, 2 remaining%'",
                                 scheduleId)
                     .value_or(-1),
                 1);
    }
};

QTEST_MAIN(TestScheduledSendProgram)
#include "test_scheduled_send_program.moc"
