#include "models/campaign.h"
#include "vonnel_paths.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/segmentation/segment_create_request.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/send_worker.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/scheduled_send_fixture.h"

#include <QProcess>
#include <QtTest>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

using namespace vonnel;

// A crash test over the send road of "Send Now" (SendWorker and the batch queue) and the start-up recovery: a
// child process of this executable sends a campaign through the local SMTP server and is killed with SIGKILL at a
// chosen point; a second child starts as the program does (recovery first), carries out the user's word on the
// row in doubt and resumes. The server's mail is the truth the database must agree with.

namespace {

constexpr int CONSENTING = 80;

// The child's seams, read only by this harness.
const char* const CHILD = "VONNEL_CRASH_CHILD";               // database file
const char* const STALL_AFTER = "VONNEL_CRASH_STALL_AFTER";   // stall once the server accepted this many messages
const char* const STALL_AT_END = "VONNEL_CRASH_STALL_AT_END"; // stall after the last row, before the bookkeeping
const char* const RESOLVE = "VONNEL_CRASH_RESOLVE";           // "send_again" or "count_as_sent"

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

[[noreturn]] void stall() {
    say(QStringLiteral("STALL"));
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The real SMTP sender; the process stops dead right after the server accepted the Nth message, that is
// after the message left and before its row is marked.
class StallingSender : public EmailSenderProtocol {
public:
    StallingSender(SMTPConfig config, int stallAfter) : m_inner(std::move(config)), m_stallAfter(stallAfter) {}
    SendResult send(const EmailMessage& message) override {
        SendResult r = m_inner.send(message);
        if (r.success && ++m_accepted == m_stallAfter)
            stall();
        return r;
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString& a, const QString& b, const QString& c) override {
        return m_inner.send_test_email(a, b, c);
    }

private:
    SMTPSender m_inner;
    int m_stallAfter;
    int m_accepted = 0;
};

int runChild() {
    set_engine_for_testing(std::make_shared<Engine>(QStringLiteral("sqlite:///") + qEnvironmentVariable(CHILD), false));
    auto session = get_session();
    // As the main window starts: interrupted sends are recovered and reported before anything else runs.
    for (const InterruptedSend& s : InterruptedSendRecovery::recover(*session)) {
        QStringList doubt;
        for (const InDoubtDelivery& d : s.in_doubt)
            doubt << d.email;
        say(QStringLiteral("RECOVERED %1 %2 %3 %4 %5")
                .arg(s.status)
                .arg(s.sent)
                .arg(s.remaining)
                .arg(s.in_doubt.size())
                .arg(doubt.join(QLatin1Char(','))));
        const QString word = qEnvironmentVariable(RESOLVE);
        for (const InDoubtDelivery& d : s.in_doubt)
            if (!word.isEmpty())
                InterruptedSendRecovery::resolve(*session, d.delivery_id,
                                                 word == QLatin1String("send_again") ? InDoubtChoice::SEND_AGAIN
                                                                                     : InDoubtChoice::COUNT_AS_SENT);
    }
    const qint64 campaign = session->scalarInt("SELECT id FROM campaigns ORDER BY id LIMIT 1").value_or(0);
    QString current;
    {
        auto q = session->query("SELECT status FROM campaigns WHERE id = ?", campaign);
        if (q.next())
            current = q.toText(0);
    }
    if (current == QLatin1String("sent")) {
        say(QStringLiteral("NOTHING TO SEND"));
        return 0;
    }

    SMTPConfig config(qEnvironmentVariable("VONNEL_CRASH_SMTP_HOST"),
                      qEnvironmentVariableIntValue("VONNEL_CRASH_SMTP_PORT"), QStringLiteral("mailer"),
                      QStringLiteral("s3cret"), false, 10);
    auto sender = std::make_shared<StallingSender>(config, qEnvironmentVariableIntValue(STALL_AFTER));
    auto limiter = std::make_shared<RateLimiter>(1000);
    // As the send dialog counts them: the campaign's segment, its members with valid consent now.
    const std::optional<qint64> segment = session->scalarInt("SELECT segment_id FROM campaigns WHERE id = ?", campaign);
    const std::vector<qint64> recipients = BatchQueue::eligible_subscriber_ids(*session, segment);
    session->close();

    // Send Now's worker, run on this thread; the final status as the send dialog sets it.
    SendWorker worker(campaign, recipients, sender, limiter);
    std::optional<BatchResult> finished;
    QString error;
    QObject::connect(&worker, &SendWorker::finished, [&](const BatchResult& r) { finished = r; });
    QObject::connect(&worker, &SendWorker::error, [&](const QString& e) { error = e; });
    worker.run();
    if (!finished) {
        say(QStringLiteral("ERROR ") + error);
        return 1;
    }
    if (qEnvironmentVariableIntValue(STALL_AT_END) == 1)
        stall();
    auto end = get_session();
    const qint64 left = end->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' "
                                       "AND attempted_at IS NULL",
                                       campaign)
                            .value_or(0);
    end->exec("UPDATE campaigns SET status = ? WHERE id = ? AND status = 'sending'",
              QString::fromLatin1(left == 0 && finished->sent > 0 ? "sent" : "failed"), campaign);
    end->commit();
    say(QStringLiteral("DONE %1").arg(finished->sent));
    return 0;
}

struct Child {
    QString output;
    bool stalled = false;
    int exitCode = -1;
};

// Runs a child on the database; with a stall point set, kills it with SIGKILL once it stalls.
Child runChild(const test::TempDatabase& db, const test::SmtpTestServer& server, const QHash<QString, QString>& seams) {
    QProcess p;
    // The test program holds every test of its folder: the child is this file's test again.
    p.setProgram(QCoreApplication::applicationFilePath());
    p.setArguments({QStringLiteral("test_send_crash_recovery")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD), db.path());
    env.insert(QStringLiteral("VONNEL_CRASH_SMTP_HOST"), server.host());
    env.insert(QStringLiteral("VONNEL_CRASH_SMTP_PORT"), QString::number(server.port()));
    for (auto it = seams.begin(); it != seams.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start();
    Child c;
    if (!p.waitForStarted(10000))
        return c;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120000) {
        if (p.waitForReadyRead(200) || p.bytesAvailable())
            c.output += QString::fromUtf8(p.readAllStandardOutput());
        if (c.output.contains(QLatin1String("STALL"))) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(10000);
            c.stalled = true;
            return c;
        }
        if (p.state() == QProcess::NotRunning)
            break;
    }
    p.waitForFinished(10000);
    c.output += QString::fromUtf8(p.readAllStandardOutput());
    c.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    return c;
}

QMap<QString, int> received(const test::SmtpTestServer& server) {
    QMap<QString, int> out;
    for (const auto& m : server.messages())
        for (const QString& to : m.rcpt_tos)
            out[to] += 1;
    return out;
}

} // namespace

class TestSendCrashRecovery : public QObject {
    Q_OBJECT
private slots:
    void killedSendIsRecoveredAndResumed_data() {
        QTest::addColumn<int>("stallAfter");
        QTest::addColumn<bool>("stallAtEnd");
        QTest::addColumn<QString>("resolve");
        QTest::addColumn<QString>("recovered"); // the child's report at the second start
        QTest::newRow("at the first message, sent again") << 1 << false << "send_again"
                                                          << "RECOVERED failed 0 79 1 member00@example.org";
        QTest::newRow("mid-way, counted as sent") << 40 << false << "count_as_sent"
                                                  << "RECOVERED failed 39 40 1 member39@example.org";
        QTest::newRow("mid-way, sent again") << 40 << false << "send_again"
                                             << "RECOVERED failed 39 40 1 member39@example.org";
        QTest::newRow("mid-way, decided later") << 40 << false << ""
                                                << "RECOVERED failed 39 40 1 member39@example.org";
        QTest::newRow("after the last message, counted as sent") << CONSENTING << false << "count_as_sent"
                                                                 << "RECOVERED failed 79 0 1 member79@example.org";
        QTest::newRow("after the last row, before the bookkeeping") << 0 << true << ""
                                                                    << "RECOVERED sent 80 0 0 ";
    }

    void killedSendIsRecoveredAndResumed() {
        QFETCH(int, stallAfter);
        QFETCH(bool, stallAtEnd);
        QFETCH(QString, resolve);
        QFETCH(QString, recovered);
        test::SmtpTestServer::Options options;
        options.username = QStringLiteral("mailer");
        options.password = QStringLiteral("s3cret");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(QStringLiteral("no local SMTP server: ") + server.error()));
        SettingsManager* settings = get_settings_manager();
        settings->set_email_provider(QStringLiteral("smtp"));
        settings->set_unsubscribe_method(QStringLiteral("mailto"));
        settings->set_unsubscribe_email(QStringLiteral("leave@charity.org"));
        settings->sync();

        test::TempDatabase db;
        auto session = db.session();
        // Consenting readers in a random order of ids, and some without consent who must get nothing.
        QList<int> order;
        for (int i = 0; i < CONSENTING + 6; ++i)
            order << i;
        std::shuffle(order.begin(), order.end(), std::mt19937(13));
        for (int i : order) {
            const bool consenting = i < CONSENTING;
            Subscriber s(consenting ? QStringLiteral("member%1@example.org").arg(i, 2, 10, QLatin1Char('0'))
                                    : QStringLiteral("optout%1@example.org").arg(i));
            if (consenting)
                s.give_consent();
            BaseRepository<Subscriber>::insertRecord(*session, s);
        }
        Campaign c(QStringLiteral("Spring appeal"), QStringLiteral("Spring news"),
                   QStringLiteral("<p>Hi {{email}}</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        BaseRepository<Campaign>::insertRecord(*session, c);
        session->commit();
        // Sent in id order, so the row in doubt is the one of the address at that position.
        const QStringList byId = [&] {
            QStringList out;
            auto q = session->query("SELECT email FROM subscribers WHERE consent_given = 1 ORDER BY id");
            while (q.next())
                out << q.toText(0);
            return out;
        }();
        const QString inDoubt = stallAfter > 0 ? byId.at(stallAfter - 1) : QString();
        recovered.replace(QRegularExpression(QStringLiteral("member\\d\\d@example.org")), inDoubt);

        QHash<QString, QString> seams{{QString::fromLatin1(STALL_AFTER), QString::number(stallAfter)}};
        if (stallAtEnd)
            seams.insert(QString::fromLatin1(STALL_AT_END), QStringLiteral("1"));
        const Child first = runChild(db, server, seams);
        QVERIFY2(first.stalled, qPrintable(first.output));
        const int afterKill = int(server.messages().size());
        QCOMPARE(afterKill, stallAtEnd ? CONSENTING : stallAfter);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM campaigns WHERE status = 'sending'").value_or(-1), 1);

        const Child second = runChild(db, server, {{QString::fromLatin1(RESOLVE), resolve}});
        QVERIFY2(second.exitCode == 0, qPrintable(second.output));
        QVERIFY2(second.output.contains(recovered.trimmed()), qPrintable(second.output));

        const bool decided = stallAfter == 0 || !resolve.isEmpty();
        // Every consenting reader has the campaign once; only the row the user chose to resend twice.
        const QMap<QString, int> got = received(server);
        QCOMPARE(got.size(), CONSENTING);
        for (auto it = got.begin(); it != got.end(); ++it) {
            QVERIFY2(it.key().startsWith(QLatin1String("member")), qPrintable(it.key()));
            const int expected = it.key() == inDoubt && resolve == QLatin1String("send_again") ? 2 : 1;
            QVERIFY2(it.value() == expected, qPrintable(it.key() + QStringLiteral(": ") + QString::number(it.value())));
        }

        // The database agrees with the server: one row per reader, "sent" unless the user has not decided yet.
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs WHERE status = 'sent'").value_or(-1),
                 qint64(decided ? CONSENTING : CONSENTING - 1));
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs").value_or(-1), qint64(CONSENTING));
        QCOMPARE(session->scalarInt("SELECT count(DISTINCT subscriber_id) FROM delivery_logs").value_or(-1),
                 qint64(CONSENTING));
        auto q = session->query("SELECT status FROM campaigns");
        QVERIFY(q.next());
        QCOMPARE(q.toText(0), QStringLiteral("sent"));

        // A third start sends nothing; it tells of the doubt still open, or of nothing.
        const Child third = runChild(db, server, {});
        if (decided)
            QVERIFY2(!third.output.contains(QLatin1String("RECOVERED")), qPrintable(third.output));
        else
            QVERIFY2(third.output.contains(QStringLiteral("RECOVERED sent 79 0 1 ") + inDoubt),
                     qPrintable(third.output));
        QCOMPARE(server.messages().size(), qsizetype(CONSENTING + (resolve == QLatin1String("send_again") ? 1 : 0)));
    }

    // Rows a first run left queued (the daily limit stopped it, or the program was killed) name people who then
    // withdrew their consent, left the campaign's segment or were deleted. Whichever road sends the rest - Retry
    // Send in the send dialog, a scheduled run, the resume after the kill - none of them gets the campaign, each
    // of the others gets it once, the rows say why, and no later run sends to them.
    void queuedRowsOfPeopleNoLongerEligibleAreNeverSent_data() {
        QTest::addColumn<QString>("road");
        QTest::newRow("Retry Send") << QStringLiteral("retry");
        QTest::newRow("scheduled run") << QStringLiteral("scheduled");
        QTest::newRow("resume after a kill") << QStringLiteral("kill");
    }

    void queuedRowsOfPeopleNoLongerEligibleAreNeverSent() {
        QFETCH(QString, road);
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(QStringLiteral("no local SMTP server: ") + server.error()));
        test::configureSmtpProvider(server); // the scheduled road sends through the configured provider
        test::TempDatabase db;
        auto session = db.session();
        SegmentRepository segments(*session);
        SegmentCreateRequest request;
        request.name = QStringLiteral("Volunteers");
        const Segment volunteers = segments.create(request);
        segments.add_rule(*volunteers.id, SegmentField::TAGS, SegmentOperator::CONTAINS,
                          QVariant(QStringLiteral("volunteer")));
        BaseRepository<Subscriber> people(*session);
        std::vector<qint64> ids;
        const auto address = [](int i) {
            return QStringLiteral("volunteer%1@example.org").arg(i, 2, 10, QLatin1Char('0'));
        };
        for (int i = 0; i < 12; ++i) {
            Subscriber s(address(i));
            s.give_consent();
            s.set_tags({QStringLiteral("volunteer")});
            people.create(s);
            ids.push_back(*s.id);
        }
        Subscriber outsider(QStringLiteral("outsider@example.org"));
        outsider.give_consent();
        people.create(outsider);
        Campaign c(QStringLiteral("Spring appeal"), QStringLiteral("Spring news"),
                   QStringLiteral("<p>Hi {{email}}</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_segment_id(*volunteers.id);
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        const auto smtp = [&server] { return std::make_shared<SMTPSender>(server.config(false)); };

        // The first run reaches the first four volunteers and leaves the other eight queued.
        if (road == QLatin1String("kill")) {
            const Child first = runChild(db, server, {{QString::fromLatin1(STALL_AFTER), QStringLiteral("4")}});
            QVERIFY2(first.stalled, qPrintable(first.output));
        } else {
            SendWorker worker(*c.id, BatchQueue::eligible_subscriber_ids(*session, volunteers.id), smtp(),
                              std::make_shared<RateLimiter>(4));
            worker.run();
            // As the send dialog leaves a send the limit cut short: resumable.
            session->exec("UPDATE campaigns SET status = 'failed' WHERE id = ?", *c.id);
            session->commit();
        }
        QCOMPARE(server.messages().size(), qsizetype(4));
        QCOMPARE(
            session->scalarInt("SELECT count(*) FROM delivery_logs WHERE status = 'queued' AND attempted_at IS NULL")
                .value_or(-1),
            qint64(8));

        // Then, while their rows wait: two withdraw consent, one leaves the segment, one is deleted.
        for (const size_t i : {size_t(4), size_t(5)}) {
            Subscriber s = *people.get_by_id(ids[i]);
            s.revoke_consent();
            people.update(s);
        }
        Subscriber leaving = *people.get_by_id(ids[6]);
        leaving.set_tags({});
        people.update(leaving);
        people.delete_(*people.get_by_id(ids[7]));
        session->commit();

        if (road == QLatin1String("retry")) {
            SendCampaignDialog dialog(*session, *BaseRepository<Campaign>(*session).get_by_id(*c.id), smtp(),
                                      std::make_shared<RateLimiter>(1000), volunteers.id);
            QCOMPARE(dialog.recipient_count_label()->text(), QStringLiteral("4 remaining of 8 recipients"));
            auto box = test::answerNextBox(QMessageBox::Yes);
            dialog.send_button()->click();
            QTRY_COMPARE_WITH_TIMEOUT(dialog.current_page(), int(SendCampaignDialog::RESULT_PAGE), 60000);
            QCOMPARE(dialog.outcome(), SendCampaignDialog::Outcome::COMPLETE);
            QCOMPARE(dialog.result_sent_label()->text(), QStringLiteral("Successfully sent: 4"));
            QVERIFY(!dialog.result_left_out_label()->isHidden());
            QCOMPARE(dialog.result_left_out_label()->text(),
                     QStringLiteral("Left out: 3 (2 no longer have valid consent, 1 no longer among the campaign's "
                                    "recipients). They were not sent."));
            QCOMPARE(dialog.left_out_label()->text(), QStringLiteral("Left out: 3"));
            QVERIFY(dialog.log_view()->toPlainText().contains(QStringLiteral("3 left out")));
            QCOMPARE(dialog.status_summary(), QStringLiteral("Campaign sent successfully! (3 left out)"));
            dialog.show();
            QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/send_campaign_left_out.png")));
        } else if (road == QLatin1String("scheduled")) {
            test::FakeClock clock(DateTime::now());
            CampaignScheduler scheduler(*session, SchedulerConfig(), ScheduledCampaignSender::scheduler_callback());
            const ScheduledCampaign due = scheduler.schedule_campaign(*c.id, DateTime::now().addSecs(3600));
            clock.set(due.scheduled_time());
            const ScheduleRunResult run = scheduler.execute_campaign(*due.id);
            QCOMPARE(run.status, QStringLiteral("completed"));
            QCOMPARE(run.emails_sent, qint64(4));
        } else {
            const Child second =
                runChild(db, server, {{QString::fromLatin1(RESOLVE), QStringLiteral("count_as_sent")}});
            QVERIFY2(second.exitCode == 0 && second.output.contains(QLatin1String("DONE 4")),
                     qPrintable(second.output));
        }

        const QMap<QString, int> got = received(server);
        for (int i = 0; i < 12; ++i)
            QVERIFY2(got.value(address(i)) == (i >= 4 && i <= 7 ? 0 : 1),
                     qPrintable(address(i) + QStringLiteral(": ") + QString::number(got.value(address(i)))));
        QCOMPARE(got.size(), 8);
        const auto why = [&](size_t i) {
            auto q = session->query("SELECT status, error_message FROM delivery_logs WHERE subscriber_id = ?", ids[i]);
            return q.next() ? q.toText(0) + QStringLiteral(": ") + q.toText(1) : QStringLiteral("<no row>");
        };
        QCOMPARE(why(4), QStringLiteral("failed: ") + QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT));
        QCOMPARE(why(5), QStringLiteral("failed: ") + QString::fromLatin1(BatchQueue::NOT_SENT_NO_CONSENT));
        QCOMPARE(why(6), QStringLiteral("failed: ") + QString::fromLatin1(BatchQueue::NOT_SENT_NOT_RECIPIENT));
        QCOMPARE(why(7), QStringLiteral("<no row>"));

        // A later send of the campaign finds nothing to send: the left-out rows are not queued again.
        BatchQueue later(*session, smtp(), std::make_shared<RateLimiter>(1000));
        const QueueStatus status =
            later.queue_campaign(*c.id, BatchQueue::eligible_subscriber_ids(*session, volunteers.id));
        QCOMPARE(status.remaining, 0);
        QCOMPARE(status.left_out, 3);
        QCOMPARE(later.process_batch(*c.id).total, 0);
        QCOMPARE(server.messages().size(), qsizetype(8));
    }
};

namespace {

// The child half of the test runs the sender instead of the test class.
int runCrashRecoveryTest(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(CHILD)) {
        QCoreApplication app(argc, argv);
        return runChild();
    }
    QApplication app(argc, argv);
    TestSendCrashRecovery test;
    return QTest::qExec(&test, argc, argv);
}

[[maybe_unused]] const bool registered =
    vonnel::test::registerGroupedTest(__FILE__, "TestSendCrashRecovery", &runCrashRecoveryTest);

} // namespace

#include "test_send_crash_recovery.moc"
