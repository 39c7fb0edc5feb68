#include "models/campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "ui/dialogs/send_worker.h"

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
    const std::vector<qint64> recipients = BatchQueue::eligible_subscriber_ids(*session, std::nullopt);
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
        if (!server.isRunning())
            QSKIP(qPrintable(QStringLiteral("no local SMTP server: ") + server.error()));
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
