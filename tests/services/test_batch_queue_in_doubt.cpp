#include "models/campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"
#include "services/sendgrid/email_sender.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_test_server.h"
#include "support/silent_port.h"
#include "support/temp_database.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using namespace vonnel;
using Answer = test::SendGridStandin::Answer;

Q_DECLARE_METATYPE(vonnel::test::SendGridStandin::Answer)

namespace {

struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(100);
    QList<double> sleeps;

    qint64 campaign() {
        Campaign c(QStringLiteral("Appeal"), QStringLiteral("Hello"), QStringLiteral("<p>Hello</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_from_name(QStringLiteral("Charity News"));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return *c.id;
    }
    std::vector<qint64> subscribers(const QStringList& emails) {
        std::vector<qint64> ids;
        for (const QString& email : emails) {
            Subscriber s(email);
            s.set_consent_given(true);
            s.set_consent_date(DateTime::now());
            BaseRepository<Subscriber>(*session).create(s);
            session->commit();
            ids.push_back(*s.id);
        }
        return ids;
    }
    // Waits are recorded, not slept: a retry that happens shows at once.
    RetryPolicy recordedWaits() {
        RetryPolicy p;
        p.sleeper = [this](double s) { sleeps.append(s); };
        return p;
    }
    QStringList inDoubt(qint64 campaign_id) {
        QStringList out;
        for (const InDoubtDelivery& d : InterruptedSendRecovery::in_doubt_rows(*session, campaign_id))
            out << d.email;
        return out;
    }
};

std::shared_ptr<EmailSender> senderFor(const test::SendGridStandin& standin, int timeout) {
    ClientConfig config;
    config.api_key = QStringLiteral("SG.test");
    config.timeout = timeout;
    config.base_url = standin.baseUrl();
    return std::make_shared<EmailSender>(std::make_shared<SendGridClient>(config));
}

// The recipient of each mail send the stand-in received, in order.
QStringList recipientsReceived(const test::SendGridStandin& standin) {
    QStringList out;
    for (const auto& r : standin.requests())
        if (r.path == QLatin1String("/v3/mail/send"))
            out << QJsonDocument::fromJson(r.body)
                       .object()[QLatin1String("personalizations")][0][QLatin1String("to")][0][QLatin1String("email")]
                       .toString();
    return out;
}

// Rows of the campaign whose message may be on its way, as another program reading the file sees them (what a
// start after a kill finds).
int attemptedRows(const QString& path, qint64 campaign_id) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'queued' "
                               "AND attempted_at IS NOT NULL",
                               -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, campaign_id);
            if (sqlite3_step(st) == SQLITE_ROW)
                n = sqlite3_column_int(st, 0);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

} // namespace

class TestBatchQueueInDoubt : public QObject {
    Q_OBJECT
private slots:
    void init() {
        SettingsManager* s = get_settings_manager();
        s->set_unsubscribe_method(QStringLiteral("mailto"));
        s->set_unsubscribe_email(QStringLiteral("leave@charity.org"));
    }

    // A request whose answer was lost after it went out may have been accepted: it is never sent again on its own
    // (neither by the retry nor by the HTTP library on a fresh connection), and the row stays in doubt as after a
    // crash. The stand-in holds each recipient once.
    void lost_answer_after_the_request_is_in_doubt_data() {
        QTest::addColumn<QList<Answer>>("answers"); // in turn, the last repeating
        QTest::addColumn<QString>("doubtful");
        QTest::newRow("202 after the client's time-out")
            << QList<Answer>{Answer::of(202, "", 3), Answer::of(202)} << "a1@example.org";
        QTest::newRow("reset on a reused connection after the request was read")
            << QList<Answer>{Answer::of(202), Answer::connection_reset(), Answer::of(202)} << "a2@example.org";
        QTest::newRow("reset on a fresh connection after the request was read")
            << QList<Answer>{Answer::connection_reset(), Answer::of(202)} << "a1@example.org";
    }
    void lost_answer_after_the_request_is_in_doubt() {
        QFETCH(QList<Answer>, answers);
        QFETCH(QString, doubtful);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("POST /v3/mail/send"), answers);
        Stand st;
        const qint64 c = st.campaign();
        const QStringList everyone{QStringLiteral("a1@example.org"), QStringLiteral("a2@example.org"),
                                   QStringLiteral("a3@example.org")};
        BatchQueue queue(*st.session, senderFor(standin, 1), st.limiter, st.recordedWaits());
        queue.queue_campaign(c, st.subscribers(everyone));
        const BatchResult r = queue.process_batch(c);

        QCOMPARE(recipientsReceived(standin), everyone);
        QCOMPARE(st.sleeps, QList<double>{});
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.retried, 0);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 1);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors[0].startsWith(doubtful + QStringLiteral(": No answer from SendGrid after the message went "
                                                                  "out")),
                 qPrintable(r.errors[0]));
        QVERIFY2(r.errors[0].endsWith(QLatin1String("it may have been accepted")), qPrintable(r.errors[0]));
        const QueueStatus status = queue.get_status(c);
        QCOMPARE(status.in_doubt, 1);
        QCOMPARE(status.remaining, 0);
        QCOMPARE(st.inDoubt(c), QStringList{doubtful});
        // The slot stays taken: the message may count against the day's allowance.
        QCOMPARE(st.limiter->get_sent_today(), 3);
        // A later send of the campaign does not reach it either.
        const QueueStatus again = queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, {}));
        QCOMPARE(again.in_doubt, 1);
        QCOMPARE(queue.process_batch(c).total, 0);
        QCOMPARE(recipientsReceived(standin).size(), 3);
    }

    // The same holds for SMTP when the reply to the end of the message never comes: the sink saved it once.
    void smtp_reply_lost_after_the_message_is_in_doubt() {
        test::SmtpTestServer::Options options;
        options.swallowRecipient = QStringLiteral("b2@");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        get_settings_manager()->set_email_provider(QStringLiteral("smtp"));
        Stand st;
        const qint64 c = st.campaign();
        BatchQueue queue(*st.session, std::make_shared<SMTPSender>(server.config(false, 2)), st.limiter,
                         st.recordedWaits());
        queue.queue_campaign(c, st.subscribers({QStringLiteral("b1@example.org"), QStringLiteral("b2@example.org"),
                                                QStringLiteral("b3@example.org")}));
        const BatchResult r = queue.process_batch(c);
        QStringList received;
        for (const auto& m : server.messages())
            received += m.rcpt_tos;
        QCOMPARE(received, (QStringList{QStringLiteral("b1@example.org"), QStringLiteral("b2@example.org"),
                                        QStringLiteral("b3@example.org")}));
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 1);
        QCOMPARE(r.errors.value(0),
                 QStringLiteral("b2@example.org: SMTP error: no reply came to the end of the message "
                                "(its last reply: \"354 End data with <CR><LF>.<CR><LF>\"), after "
                                "the whole message went out: it may have been accepted"));
        QCOMPARE(st.inDoubt(c), QStringList{QStringLiteral("b2@example.org")});
        QCOMPARE(queue.get_status(c).failed, 0);
    }

    // A stop during the wait a provider asked for, or during a back-off, is heard at once, and the waited message
    // does not go: its row stays queued (not in doubt) for a later send.
    void stop_during_a_wait_is_heard_at_once_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<double>("baseDelay");
        QTest::newRow("Retry-After 25 s") << 429 << "25" << 1.0;
        QTest::newRow("back-off of 25 s after a 503") << 503 << "" << 25.0;
    }
    void stop_during_a_wait_is_heard_at_once() {
        QFETCH(int, status);
        QFETCH(QString, retryAfter);
        QFETCH(double, baseDelay);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        Answer refusal = Answer::of(status, "{\"errors\": [{\"message\": \"slow down\"}]}");
        if (!retryAfter.isEmpty())
            refusal.headers.append({QStringLiteral("Retry-After"), retryAfter});
        standin.script(QStringLiteral("POST /v3/mail/send"), {refusal, Answer::of(202)});
        Stand st;
        const qint64 c = st.campaign();
        RetryPolicy policy; // real waits
        policy.base_delay_seconds = baseDelay;
        BatchQueue queue(*st.session, senderFor(standin, 5), st.limiter, policy);
        queue.queue_campaign(c, st.subscribers({QStringLiteral("c1@example.org"), QStringLiteral("c2@example.org")}));

        QElapsedTimer clock;
        qint64 stoppedAt = 0;
        int attemptedDuringWait = -1;
        std::thread stopper([&] {
            while (recipientsReceived(standin).isEmpty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Refused, not in doubt: a kill now must not leave the message "may or may not have received it".
            attemptedDuringWait = attemptedRows(st.db.path(), c);
            stoppedAt = clock.elapsed();
            queue.pause();
        });
        clock.start();
        const BatchResult r = queue.process_batch(c);
        const qint64 returnedAt = clock.elapsed();
        stopper.join();
        qInfo("stop at %lld ms, batch returned at %lld ms (%lld ms after the stop)", stoppedAt, returnedAt,
              returnedAt - stoppedAt);
        QVERIFY2(returnedAt - stoppedAt < 1000, qPrintable(QString::number(returnedAt - stoppedAt)));
        QCOMPARE(attemptedDuringWait, 0);
        QCOMPARE(recipientsReceived(standin), QStringList{QStringLiteral("c1@example.org")});
        QCOMPARE(r.sent, 0);
        QCOMPARE(r.in_doubt, 0);
        const QueueStatus after = queue.get_status(c);
        QCOMPARE(after.remaining, 2);
        QCOMPARE(after.in_doubt, 0);
        QCOMPARE(st.limiter->get_sent_today(), 0);
    }

    // A stop while the connection stalls before anything of the message went out (no SMTP greeting, a TLS
    // handshake that never ends) is heard within about a second, not at the end of the 30 s time-out; the message
    // stays queued, neither failed nor in doubt.
    void stop_during_a_stalled_connection_is_heard_at_once_data() {
        QTest::addColumn<QString>("provider");
        QTest::newRow("SMTP greeting never comes") << QStringLiteral("smtp");
        QTest::newRow("SendGrid TLS handshake never ends") << QStringLiteral("sendgrid");
    }
    void stop_during_a_stalled_connection_is_heard_at_once() {
        QFETCH(QString, provider);
        test::SilentPort silent;
        QVERIFY(silent.port() != 0);
        std::shared_ptr<EmailSenderProtocol> sender;
        if (provider == QLatin1String("smtp")) {
            sender = std::make_shared<SMTPSender>(
                SMTPConfig(QStringLiteral("127.0.0.1"), silent.port(), QString(), QString(), false, 30));
        } else {
            ClientConfig config;
            config.api_key = QStringLiteral("SG.test");
            config.timeout = 30;
            config.base_url = QStringLiteral("https://127.0.0.1:%1/v3").arg(silent.port());
            sender = std::make_shared<EmailSender>(std::make_shared<SendGridClient>(config));
        }
        Stand st;
        const qint64 c = st.campaign();
        BatchQueue queue(*st.session, sender, st.limiter, RetryPolicy());
        queue.queue_campaign(c, st.subscribers({QStringLiteral("s1@example.org"), QStringLiteral("s2@example.org")}));
        QElapsedTimer clock;
        qint64 stoppedAt = 0;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            stoppedAt = clock.elapsed();
            queue.pause();
        });
        clock.start();
        const BatchResult r = queue.process_batch(c);
        const qint64 returnedAt = clock.elapsed();
        stopper.join();
        QVERIFY2(returnedAt - stoppedAt < 1500, qPrintable(QString::number(returnedAt - stoppedAt)));
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 0);
        QCOMPARE(queue.get_status(c).remaining, 2);
        QCOMPARE(queue.get_status(c).in_doubt, 0);
        QCOMPARE(st.limiter->get_sent_today(), 0);
    }

    // SendGrid refusing connections for a moment is passing trouble: the message is tried again after the back-off
    // and goes once. Refusing them for longer than the retries last stops the run with every row queued, and the
    // stop says SendGrid could not be reached.
    void sendgrid_unreachable_is_ridden_out_or_stops_the_run_data() {
        QTest::addColumn<double>("offlineSeconds");
        QTest::newRow("a second") << 1.0;
        QTest::newRow("longer than the retries") << 20.0;
    }
    void sendgrid_unreachable_is_ridden_out_or_stops_the_run() {
        QFETCH(double, offlineSeconds);
        get_settings_manager()->set_email_provider(QStringLiteral("sendgrid"));
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        Stand st;
        const qint64 c = st.campaign();
        const QStringList people{QStringLiteral("u1@example.org"), QStringLiteral("u2@example.org"),
                                 QStringLiteral("u3@example.org")};
        RetryPolicy policy; // real back-off: 1 s, then 2 s
        BatchQueue queue(*st.session, senderFor(standin, 5), st.limiter, policy);
        queue.queue_campaign(c, st.subscribers(people));
        standin.go_offline(offlineSeconds);
        BatchResult r;
        while (queue.get_status(c).remaining > 0 && !queue.is_paused()) {
            const BatchResult batch = queue.process_batch(c);
            r.add(batch);
            if (batch.total == 0)
                break;
        }
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 0);
        if (offlineSeconds < 2) {
            QCOMPARE(recipientsReceived(standin), people);
            QCOMPARE(r.sent, 3);
            QCOMPARE(r.retried, 1);
        } else {
            QVERIFY(recipientsReceived(standin).isEmpty());
            QCOMPARE(r.deferred, 1);
            QCOMPARE(queue.get_status(c).remaining, 3);
            const QString why = BatchQueue::stop_reason(r);
            QVERIFY2(why.startsWith(QLatin1String("SendGrid could not be reached: Network error: ")), qPrintable(why));
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchQueueInDoubt)
#include "test_batch_queue_in_doubt.moc"
