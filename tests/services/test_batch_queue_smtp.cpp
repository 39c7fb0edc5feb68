#include "models/campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/delivery_log_repository.h"
#include "services/batch_queue.h"
#include "services/sendgrid/email_sender.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/received_mail.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QElapsedTimer>
#include <QtTest>

using namespace vonnel;
using Mode = test::SmtpTestServer::Mode;

namespace {

// One temporary database and one session per case, so rows from one case cannot reach another. The
// session is made from db and must stay declared after it: members are built in declaration order
// and destroyed in reverse, which closes the session before the database goes.
struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    // Commits at once and returns the id that create() filled in. Without consent no consent date
    // is set either, so such a row stands for a person who never agreed and must be left out by
    // eligible_subscriber_ids.
    qint64 subscriber(const QString& email, std::optional<QString> name = std::nullopt, bool consent = true) {
        Subscriber s(email, std::move(name));
        s.set_consent_given(consent);
        if (consent)
            s.set_consent_date(DateTime::now());
        BaseRepository<Subscriber>(*session).create(s);
        session->commit();
        return *s.id;
    }
    qint64 campaign(const QString& subject, const QString& body) {
        Campaign c(QStringLiteral("Appeal"), subject, body);
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_from_name(QStringLiteral("Charity News"));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();
        return *c.id;
    }
    // The loop every send path runs: until nothing is queued, a batch comes back empty or the limit is hit.
    BatchResult sendAll(BatchQueue& queue, qint64 campaign_id, RateLimiter& limiter) {
        // Adds up the batches, so the counts the cases compare are for the whole run and not for
        // the last batch. The test for an empty batch matters when rows stay queued: remaining is
        // then above 0 for good, and the loop would not end without it.
        BatchResult total;
        while (queue.get_status(campaign_id).remaining > 0) {
            const BatchResult r = queue.process_batch(campaign_id);
            total.add(r);
            if (r.total == 0 || !limiter.can_send())
                break;
        }
        return total;
    }
};

// Replaces the sleep between retries with a function that returns at once, so the back-off costs
// no time. The other fields of the policy keep their defaults, so the number of attempts is the
// one used outside the tests.
RetryPolicy noWaits() {
    RetryPolicy p;
    p.sleeper = [](double) {};
    return p;
}

} // namespace

// Qt Test runs the private slots as cases in the order they are declared; a slot whose name ends
// in _data supplies the rows for its namesake. A failed QCOMPARE or QVERIFY returns from the slot
// at once, so any cleanup has to sit in a destructor or a scope guard.
class TestBatchQueueSmtp : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each case and each data row. The organisation address is cleared
    // on purpose, as a later case checks how an unset one is rendered. Reply-To is not set here,
    // so a case that changes it has to put it back itself.
    void init() {
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(QStringLiteral("smtp"));
        s->set_unsubscribe_method(QStringLiteral("mailto"));
        s->set_unsubscribe_email(QStringLiteral("leave@charity.org"));
        s->set_organization_name(QStringLiteral("Friends of the Park"));
        s->set_organization_address(QString());
    }

    void campaign_arrives_personalised_and_escaped() {
        // The one case that uses STARTTLS and a login; config(true) below goes with that mode,
        // while the plain servers in the other cases are used with config(false).
        test::SmtpTestServer server({Mode::StartTls, QStringLiteral("mailer"), QStringLiteral("s3cret")});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("{{first_name}}, news from {{organization_name}}"),
                                     QStringLiteral("<p>Dear {{first_name}} {{last_name}},</p><p>{{email}}</p>"
                                                    "<footer>{{organization_name}}</footer>{{unsubscribe_links}}"));
        // The index in this list is the number in the address, so person2 is the script tag,
        // person3 the line break with a Bcc header and person4 the invisible characters. The
        // checks at the end of the loop rely on this order.
        const QStringList names{QStringLiteral("Ann Lee"), QStringLiteral("Zoë Ångström"),
                                QStringLiteral("<script>alert('x')</script> \"Q\""),
                                QStringLiteral("Eve\r\nBcc: victim@example.org"),
                                QStringLiteral("Mal\u202Eyrol\u200B")}; // an override and a zero-width space
        QMap<QString, QString> nameOf;
        for (int i = 0; i < names.size(); ++i) {
            const QString email = QStringLiteral("person%1@example.org").arg(i);
            st.subscriber(email, names[i]);
            nameOf.insert(email, names[i]);
        }
        // The sixth subscriber, without consent. It is kept out of nameOf, so a mail to this
        // address would fail the lookup below as well as the count of 5.
        st.subscriber(QStringLiteral("noconsent@example.org"), QStringLiteral("No Consent"), false);

        auto limiter = std::make_shared<RateLimiter>(100);
        BatchQueue queue(*st.session, std::make_shared<SMTPSender>(server.config(true)), limiter, noWaits());
        queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
        const BatchResult r = st.sendAll(queue, c, *limiter);
        QCOMPARE(r.sent, 5);
        QCOMPARE(r.failed, 0);

        const auto received = server.messages();
        QCOMPARE(received.size(), 5);
        for (const auto& m : received) {
            const test::ReceivedMail p = test::parseReceivedMail(m.content);
            const QString html = p.html();
            const QString name = nameOf.value(p.toAddress);
            QVERIFY2(!name.isEmpty(), qPrintable(p.toAddress));
            // The envelope must name exactly the person in the To header: one recipient per
            // message, so readers do not see each other's addresses.
            QCOMPARE(m.rcpt_tos, QStringList{p.toAddress});
            const QString first = name.split(QLatin1Char(' '))
                                      .first()
                                      .split(QLatin1Char('\r'))
                                      .first()
                                      .remove(QChar(0x202E))
                                      .remove(QChar(0x200B));
            // The subject is plain text, so the name stands in it unescaped: for person2 it begins
            // with the literal script tag, while the HTML body of the same mail must show it
            // escaped.
            QCOMPARE(p.subject, first + QStringLiteral(", news from Friends of the Park"));
            // One To and no header that a name smuggled in.
            QCOMPARE(p.headerCount("To"), 1);
            // The Bcc text in the name of person3 would become a header of its own if the line
            // break reached the header block.
            QCOMPARE(p.headerCount("Bcc"), 0);
            QVERIFY(!html.contains(QLatin1String("<script>")));
            QVERIFY(html.contains(QStringLiteral("<footer>Friends of the Park</footer>")));
            // The expected link is built by the queue's own function from the raw name, so this
            // proves that the link reaches the href unchanged, not that its format is right.
            const QString link =
                BatchQueue::build_mailto_link(QStringLiteral("leave@charity.org"), Subscriber(p.toAddress, name));
            QVERIFY(html.contains(QStringLiteral("<a href=\"") + link + QStringLiteral("\" style=")));
            if (p.toAddress == QLatin1String("person1@example.org")) {
                QCOMPARE(p.toName, QStringLiteral("Zoë Ångström"));
                QVERIFY(html.contains(QStringLiteral("<p>Dear Zoë Ångström,</p>")));
            }
            if (p.toAddress == QLatin1String("person2@example.org"))
                QVERIFY(html.contains(
                    QStringLiteral("<p>Dear &lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt; &quot;Q&quot;,</p>")));
            // Only the line break is removed, with nothing put in its place: "Eve" and "Bcc:" join
            // up, and the rest stays as harmless text inside the display name.
            if (p.toAddress == QLatin1String("person3@example.org"))
                QCOMPARE(p.toName, QStringLiteral("EveBcc: victim@example.org"));
            if (p.toAddress == QLatin1String("person4@example.org")) {
                QCOMPARE(p.toName, QStringLiteral("Malyrol"));
                QCOMPARE(p.subject, QStringLiteral("Malyrol, news from Friends of the Park"));
            }
        }
    }

    // What leaves through either provider: the Reply-To of the settings, and an unset organisation address as
    // empty text; over SMTP also Date and a Message-ID that carries the id kept for the row.
    void message_carries_reply_to_and_no_unset_token_data() {
        QTest::addColumn<QString>("provider");
        QTest::newRow("smtp") << QStringLiteral("smtp");
        QTest::newRow("sendgrid") << QStringLiteral("sendgrid");
    }
    void message_carries_reply_to_and_no_unset_token() {
        QFETCH(QString, provider);
        SettingsManager* settings = get_settings_manager();
        // Process-wide settings: put back whatever the outcome, so a failure here cannot change later cases.
        auto restore = qScopeGuard(
            [settings, oldProvider = settings->get_email_provider(), oldReplyTo = settings->get_reply_to()] {
                settings->set_email_provider(oldProvider);
                settings->set_reply_to(oldReplyTo);
            });
        // These calls must stay below the guard: its captures read the old values when the lambda
        // is created, and after this point they would read the test's own values.
        settings->set_email_provider(provider);
        settings->set_reply_to(QStringLiteral("office@charity.org"));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("News from {{organization_name}}"),
                                     QStringLiteral("<footer>{{organization_name}}|{{organization_address}}</footer>"
                                                    "{{unsubscribe_links}}"));
        const qint64 reader = st.subscriber(QStringLiteral("ann@example.org"), QStringLiteral("Ann Lee"));
        // The address token sits right after the bar, so an unset address must leave "Friends of
        // the Park|" with nothing between the bar and the closing tag.
        const QString footer = QStringLiteral("<footer>Friends of the Park|</footer>");

        // Only one of the two servers is created, and the checks further down use that to tell the
        // providers apart. Both are declared outside the branch, ahead of the sender, so the
        // server in use outlives the sender that talks to it.
        std::unique_ptr<test::SmtpTestServer> server;
        std::unique_ptr<test::SendGridStandin> standin;
        std::shared_ptr<EmailSenderProtocol> sender;
        if (provider == QLatin1String("smtp")) {
            server = std::make_unique<test::SmtpTestServer>(
                test::SmtpTestServer::Options{Mode::Plain, QString(), QString()});
            QVERIFY2(server->isRunning(), qPrintable(server->error()));
            sender = std::make_shared<SMTPSender>(server->config(false));
        } else {
            standin = std::make_unique<test::SendGridStandin>();
            QVERIFY2(standin->isRunning(), qPrintable(standin->error()));
            ClientConfig config;
            config.api_key = QStringLiteral("SG.reply-test");
            config.base_url = standin->baseUrl();
            sender = std::make_shared<EmailSender>(std::make_shared<SendGridClient>(config));
        }
        auto limiter = std::make_shared<RateLimiter>(100);
        BatchQueue queue(*st.session, sender, limiter, noWaits());
        queue.queue_campaign(c, {reader});
        QCOMPARE(st.sendAll(queue, c, *limiter).sent, 1);
        // The count of one sent mail is checked first because this line dereferences both the row
        // and its id. The sendgrid_message_id field holds the id for SMTP sends too.
        const QString storedId =
            *DeliveryLogRepository(*st.session).get_by_campaign_and_subscriber(c, reader)->sendgrid_message_id();

        if (server) {
            const auto received = server->messages();
            QCOMPARE(received.size(), 1);
            const test::ReceivedMail p = test::parseReceivedMail(received[0].content);
            QCOMPARE(p.header("Reply-To"), QByteArray("office@charity.org"));
            QCOMPARE(p.header("Message-ID"), QByteArray("<") + storedId.toLatin1() + "@charity.org>");
            QVERIFY(QDateTime::fromString(QString::fromLatin1(p.header("Date")), Qt::RFC2822Date).isValid());
            QVERIFY2(p.html().startsWith(footer), qPrintable(p.html()));
            QVERIFY(!p.html().contains(QLatin1String("{{")));
            QCOMPARE(p.subject, QStringLiteral("News from Friends of the Park"));
        } else {
            const auto requests = standin->requests();
            QCOMPARE(requests.size(), 1);
            const QJsonObject payload = QJsonDocument::fromJson(requests[0].body).object();
            // Compares the whole object, so an extra key, such as a name next to the email, would
            // fail as well.
            QCOMPARE(payload.value(QLatin1String("reply_to")).toObject(),
                     (QJsonObject{{QStringLiteral("email"), QStringLiteral("office@charity.org")}}));
            // SendGrid wants text/plain ahead of text/html in the content array, so the HTML is
            // the last entry whether or not a plain text part comes before it.
            const QString html = payload.value(QLatin1String("content"))
                                     .toArray()
                                     .last()
                                     .toObject()
                                     .value(QLatin1String("value"))
                                     .toString();
            QVERIFY2(html.startsWith(footer), qPrintable(html));
            // Searches the whole request rather than the HTML alone, so a token left in the
            // subject or in a plain text part is found too.
            QVERIFY(!QString::fromUtf8(requests[0].body).contains(QLatin1String("{{")));
            QCOMPARE(storedId, QStringLiteral("standin-1"));
        }
    }

    void limit_of_100_then_the_next_day() {
        // Starts at 22:00, so the three hours added later lead to 01:00 of the next day. It is
        // created before the limiter, so the limiter counts by this clock from its first send.
        test::FakeClock clock(DateTime::fromParts(2024, 5, 1, 22, 0, 0));
        test::SmtpTestServer server({Mode::Plain, QString(), QString()});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("Hello {{first_name}}"), QStringLiteral("<p>Hi {{email}}</p>"));
        for (int i = 0; i < 120; ++i)
            st.subscriber(QStringLiteral("member%1@example.org").arg(i), QStringLiteral("Member %1").arg(i));
        // Seven more without consent. The totals below must come to 120 and not 127.
        for (int i = 0; i < 7; ++i)
            st.subscriber(QStringLiteral("lurker%1@example.org").arg(i), std::nullopt, false);

        auto sender = std::make_shared<SMTPSender>(server.config(false));
        auto limiter = std::make_shared<RateLimiter>(100);
        {
            // The block ends this queue's life together with its paused state. The sender and the
            // limiter live outside it and carry on into the second day, so the limiter has to
            // notice the change of day by itself.
            BatchQueue queue(*st.session, sender, limiter, noWaits());
            queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
            const BatchResult r = st.sendAll(queue, c, *limiter);
            QCOMPARE(r.sent, 100);
            QVERIFY(queue.is_paused());
            const QueueStatus status = queue.get_status(c);
            QCOMPARE(status.sent, 100);
            // 120 queued less the 100 sent. The 20 left over stay queued and do not count as
            // failed.
            QCOMPARE(status.remaining, 20);
            QCOMPARE(status.total, 120);
        }
        QList<test::SmtpTestServer::Message> received = server.messages();
        QCOMPARE(received.size(), 100);
        QSet<QString> recipients;
        // value(0) gives an empty string if a message had no recipient, so such a message shows up
        // in the prefix check below instead of crashing here.
        for (const auto& m : received)
            recipients.insert(m.rcpt_tos.value(0));
        QCOMPARE(recipients.size(), 100);
        for (const QString& r : recipients)
            QVERIFY2(r.startsWith(QLatin1String("member")), qPrintable(r));

        // The next UTC day: a new send of the same campaign reaches the 20 and nobody twice.
        clock.advanceSecs(3 * 3600);
        {
            BatchQueue queue(*st.session, sender, limiter, noWaits());
            // Queues all 120 eligible ids again, yet only 20 mails may follow: rows already sent
            // must not be put back in the queue.
            queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
            const BatchResult r = st.sendAll(queue, c, *limiter);
            QCOMPARE(r.sent, 20);
            QCOMPARE(queue.get_status(c).remaining, 0);
        }
        received = server.messages();
        // The server keeps the messages of both runs. 120 messages together with 120 distinct
        // recipients in the set means that nobody was written to twice.
        QCOMPARE(received.size(), 120);
        for (const auto& m : received)
            recipients.insert(m.rcpt_tos.value(0));
        QCOMPARE(recipients.size(), 120);
        // The new day's count starts at zero; had the first day's 100 been carried over, it would
        // be 120 and the second run would have been blocked.
        QCOMPARE(limiter->get_sent_today(), 20);
    }

    void refused_recipient_does_not_stop_the_batch() {
        test::SmtpTestServer::Options options{Mode::Plain, QString(), QString()};
        options.rejectRecipient = QStringLiteral("bounce");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("Hi"), QStringLiteral("<p>Hi</p>"));
        st.subscriber(QStringLiteral("a@example.org"));
        const qint64 bad = st.subscriber(QStringLiteral("bounce@example.org"));
        st.subscriber(QStringLiteral("c@example.org"));

        auto limiter = std::make_shared<RateLimiter>(100);
        BatchQueue queue(*st.session, std::make_shared<SMTPSender>(server.config(false)), limiter, noWaits());
        queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
        const BatchResult r = st.sendAll(queue, c, *limiter);
        QCOMPARE(r.sent, 2);
        QCOMPARE(r.failed, 1);
        QCOMPARE(server.messages().size(), 2);
        const DeliveryLog row = *DeliveryLogRepository(*st.session).get_by_campaign_and_subscriber(c, bad);
        QCOMPARE(row.status(), QStringLiteral("failed"));
        QVERIFY2(row.error_message()->startsWith(QLatin1String("Recipients refused: ")),
                 qPrintable(*row.error_message()));
        // Three rows were tried but only two count: a refused recipient uses up none of the day's
        // allowance.
        QCOMPARE(limiter->get_sent_today(), 2);
    }

    // A recipient refused for now at RCPT (greylisting, too many recipients) is no refusal for good: the rest of the
    // run goes first, then that one once more; accepted then, it is delivered once, after the others; refused
    // again, it stays queued (not failed, not in doubt) and is named as refused for now.
    void recipient_refused_for_now_is_tried_again_later_in_the_run_data() {
        // The local part alone selects how the test server answers, as no option is set for it.
        // The reply column is read only when the address is never accepted, so it is empty for the
        // row that succeeds.
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("acceptedLater");
        QTest::addColumn<QString>("reply");
        QTest::newRow("greylisted once (451)") << QStringLiteral("greyonce") << true << QString();
        QTest::newRow("greylisted (450)") << QStringLiteral("greylist") << false << QStringLiteral("450 4.2.0");
        QTest::newRow("too many recipients (452)") << QStringLiteral("toomany") << false << QStringLiteral("452 4.5.3");
    }
    void recipient_refused_for_now_is_tried_again_later_in_the_run() {
        QFETCH(QString, local);
        QFETCH(bool, acceptedLater);
        QFETCH(QString, reply);
        test::SmtpTestServer server({Mode::Plain, QString(), QString()});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("Hi"), QStringLiteral("<p>Hi</p>"));
        st.subscriber(QStringLiteral("a@example.org"));
        const qint64 later = st.subscriber(local + QStringLiteral("@example.org"));
        st.subscriber(QStringLiteral("c@example.org"));
        auto limiter = std::make_shared<RateLimiter>(100);
        BatchConfig config;
        // Short enough for a test, long enough to measure: 0.3 seconds is the 300 ms asked of the
        // timer below. That wait has to take real time even though noWaits() empties the retry
        // policy's sleeper.
        config.recipient_retry_seconds = 0.3;
        BatchQueue queue(*st.session, std::make_shared<SMTPSender>(server.config(false)), limiter, noWaits(), config);
        queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
        QElapsedTimer took;
        took.start();
        const BatchResult r = st.sendAll(queue, c, *limiter);
        QVERIFY(took.elapsed() >= 300);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 0);
        QCOMPARE(r.deferred, 0);
        // Counts the postponement itself, so it is 1 in both outcomes; whether the second try
        // worked shows in sent and refused_for_now.
        QCOMPARE(r.set_aside, 1);
        QStringList order;
        for (const auto& m : server.messages())
            order << m.rcpt_tos;
        const DeliveryLog row = *DeliveryLogRepository(*st.session).get_by_campaign_and_subscriber(c, later);
        if (acceptedLater) {
            // The address was stored second but arrives third, which proves that the rest of the
            // run went ahead of the second try.
            QCOMPARE(order, (QStringList{QStringLiteral("a@example.org"), QStringLiteral("c@example.org"),
                                         local + QStringLiteral("@example.org")}));
            QCOMPARE(r.sent, 3);
            QCOMPARE(r.refused_for_now, 0);
            QCOMPARE(row.status(), QStringLiteral("sent"));
        } else {
            QCOMPARE(order, (QStringList{QStringLiteral("a@example.org"), QStringLiteral("c@example.org")}));
            QCOMPARE(r.sent, 2);
            QCOMPARE(r.refused_for_now, 1);
            QCOMPARE(row.status(), QStringLiteral("queued"));
            // With a row still queued and only 2 of 100 slots used, sendAll can end here only
            // through a batch whose total is 0.
            QCOMPARE(queue.get_status(c).remaining, 1);
            QCOMPARE(queue.get_status(c).in_doubt, 0);
            // One error for the recipient although it was refused twice, so the person reading the
            // result is not told of the same address two times.
            QCOMPARE(r.errors.size(), 1);
            QVERIFY2(r.errors[0].contains(reply) && r.errors[0].endsWith(QLatin1String("(refused for now: it stays "
                                                                                        "queued)")),
                     qPrintable(r.errors[0]));
        }
    }

    // The line dies once the message is written: the server may have taken it, so each row is in doubt, not failed
    // (a failed row would go again with the failures), and its slot stays taken.
    void server_closing_in_data_leaves_each_row_in_doubt() {
        test::SmtpTestServer server({Mode::DropInData, QString(), QString()});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("Hi"), QStringLiteral("<p>Hi</p>"));
        st.subscriber(QStringLiteral("a@example.org"));
        st.subscriber(QStringLiteral("b@example.org"));
        auto limiter = std::make_shared<RateLimiter>(100);
        BatchQueue queue(*st.session, std::make_shared<SMTPSender>(server.config(false, 5)), limiter, noWaits());
        queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
        const BatchResult r = st.sendAll(queue, c, *limiter);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.in_doubt, 2);
        QCOMPARE(r.errors.size(), 2);
        QVERIFY2(r.errors[0].startsWith(QLatin1String("a@example.org: SMTP error: ")), qPrintable(r.errors[0]));
        // Both slots count as used because both mails may have been delivered. A clear refusal, by
        // contrast, does not count.
        QCOMPARE(limiter->get_sent_today(), 2);
        // Rows in doubt have left the queue, so the loop ends and sending the remaining rows would
        // not repeat them.
        QCOMPARE(queue.get_status(c).remaining, 0);
        QCOMPARE(queue.get_status(c).in_doubt, 2);
    }

    // A server that cannot be reached refused nobody: after the back-off the run stops, every row queued for a
    // later send, the allowance untouched, and the stop says the server could not be reached.
    void unreachable_server_stops_the_run_with_every_row_queued() {
        quint16 port = 0;
        {
            // Port 0 lets the system pick a free port. The probe closes at the end of the block,
            // and only then does nothing listen there, so the connection attempt fails.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        Stand st;
        const qint64 c = st.campaign(QStringLiteral("Hi"), QStringLiteral("<p>Hi</p>"));
        st.subscriber(QStringLiteral("a@example.org"));
        st.subscriber(QStringLiteral("b@example.org"));
        auto limiter = std::make_shared<RateLimiter>(100);
        BatchQueue queue(
            *st.session,
            std::make_shared<SMTPSender>(SMTPConfig(QStringLiteral("127.0.0.1"), port, QString(), QString(), false, 5)),
            limiter, noWaits());
        queue.queue_campaign(c, BatchQueue::eligible_subscriber_ids(*st.session, std::nullopt));
        const BatchResult r = st.sendAll(queue, c, *limiter);
        QCOMPARE(r.failed, 0);
        QCOMPARE(r.sent, 0);
        // One and not two, although two rows are waiting: the run stops without counting a second
        // row against a server that is not there.
        QCOMPARE(r.deferred, 1);
        QCOMPARE(limiter->get_sent_today(), 0);
        QCOMPARE(queue.get_status(c).remaining, 2);
        QCOMPARE(queue.get_status(c).in_doubt, 0);
        const QString why = BatchQueue::stop_reason(r);
        // The prefix separates this stop from one caused by the daily limit; what follows it is
        // the text of the connection error.
        QVERIFY2(why.startsWith(QLatin1String("The mail server could not be reached: Connection failed: ")),
                 qPrintable(why));
    }
};

// Supplies a main() built on QCoreApplication, so no display is needed. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBatchQueueSmtp)
#include "test_batch_queue_smtp.moc"
