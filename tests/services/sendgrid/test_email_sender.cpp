/*
 * Checks how EmailSender turns an EmailMessage into SendGrid's JSON and how it turns the answer,
 * or the lack of one, into a SendResult. Payload tests call _build_payload directly and compare
 * the written text; the others send to a local HTTP server that plays a scripted answer and
 * records what arrived. A route's script has to be set before the send that uses it. Answers,
 * time-outs and addresses that send refuses come back as a SendResult, while send_test_email
 * throws on a bad address.
 */
#include "services/sendgrid/email_sender.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/sendgrid_standin.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/json_writer.h"

#include <QtTest>

using namespace vonnel;
using Answer = test::SendGridStandin::Answer;

namespace {

// The sender is handed a shared pointer and the tests keep none themselves, so the client lives on
// only through the sender. The timeout can be shortened for the test that waits for it to run out.
std::shared_ptr<SendGridClient> clientFor(const QString& baseUrl, int timeout = 5) {
    ClientConfig c;
    c.api_key = QStringLiteral("SG.key");
    c.timeout = timeout;
    c.base_url = baseUrl;
    return std::make_shared<SendGridClient>(c);
}

// Sets all the optional parts. The arguments are mostly plain strings told apart by position
// alone: recipient, subject, HTML, sender address, sender name, recipient name, plain text, reply
// address, then headers and substitutions. The compiler would not notice two of them swapped; the
// payload test would. The umlaut and the sharp s are there to show how non-ASCII text is written.
EmailMessage fullMessage() {
    return EmailMessage(
        QStringLiteral("jane@example.org"), QStringLiteral("Hi {{first_name}}"),
        QStringLiteral("<p>Grüße {{first_name}}</p>"), QStringLiteral("news@charity.org"),
        QStringLiteral("Charity News"), QStringLiteral("Jane Doe"), QStringLiteral("Hello {{first_name}}"),
        QStringLiteral("office@charity.org"),
        {{QStringLiteral("X-Campaign"), QStringLiteral("7")}, {QStringLiteral("List-Id"), QStringLiteral("news")}},
        {{QStringLiteral("first_name"), QStringLiteral("Jane")},
         {QStringLiteral("email"), QStringLiteral("jane@example.org")}});
}

// Only the five required arguments, with addresses that pass the sender's check, so a test can
// change one field and know that nothing else is the cause of the result.
EmailMessage minimalMessage() {
    return EmailMessage(QStringLiteral("jane@example.org"), QStringLiteral("Hi"), QStringLiteral("<p>x</p>"),
                        QStringLiteral("news@charity.org"), QStringLiteral("Charity"));
}

// Puts together an answer with headers as well as a body, which the tests need for x-message-id
// and retry-after. The stall is the time in seconds the server waits before it answers.
Answer answer(int status, const QByteArray& body = QByteArray(), QList<QPair<QString, QString>> headers = {},
              double stall = 0) {
    Answer a;
    a.status = status;
    a.body = body;
    a.headers = std::move(headers);
    a.stall_seconds = stall;
    return a;
}

} // namespace

class TestEmailSender : public QObject {
    Q_OBJECT
private slots:
    void payloadMembersComeInTheirOrder() {
        // Nothing is sent in this test, so no server has to listen at this address.
        EmailSender sender(clientFor(QStringLiteral("http://127.0.0.1:9/v3")));
        QCOMPARE(JsonWriter::dumps(sender._build_payload(fullMessage())),
                 QStringLiteral(R"({"personalizations": [{"to": [{"email": "jane@example.org", "name": "Jane Doe"}], )"
                                R"("substitutions": {"{{first_name}}": "Jane", "{{email}}": "jane@example.org"}, )"
                                R"("subject": "Hi {{first_name}}"}], )"
                                R"("from": {"email": "news@charity.org", "name": "Charity News"}, )"
                                R"("content": [{"type": "text/plain", "value": "Hello {{first_name}}"}, )"
                                R"({"type": "text/html", "value": "<p>Gr\u00fc\u00dfe {{first_name}}</p>"}], )"
                                R"("reply_to": {"email": "office@charity.org"}, )"
                                R"("headers": {"X-Campaign": "7", "List-Id": "news"}})"));
    }

    // A null QString and an empty one are different values in Qt, and the two rows use that: the
    // first leaves the fields as the constructor set them, the second sets them to empty strings.
    // Both must give the same payload.
    void optionalMembersAreLeftOut_data() {
        QTest::addColumn<QString>("toName");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("replyTo");
        QTest::newRow("absent") << QString() << QString() << QString();
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("") << QStringLiteral("");
    }
    void optionalMembersAreLeftOut() {
        QFETCH(QString, toName);
        QFETCH(QString, plain);
        QFETCH(QString, replyTo);
        EmailMessage m = minimalMessage();
        // toName decides for all three fields, as each row makes them all null or all empty.
        if (!toName.isNull()) {
            m.to_name = toName;
            m.plain_content = plain;
            m.reply_to = replyTo;
        }
        EmailSender sender(clientFor(QStringLiteral("http://127.0.0.1:9/v3")));
        // Members without a value are missing altogether, not written as null or "". This holds
        // for substitutions and headers too, which the minimal message never sets.
        QCOMPARE(JsonWriter::dumps(sender._build_payload(m)),
                 QStringLiteral(R"({"personalizations": [{"to": [{"email": "jane@example.org"}], "subject": "Hi"}], )"
                                R"("from": {"email": "news@charity.org", "name": "Charity"}, )"
                                R"("content": [{"type": "text/html", "value": "<p>x</p>"}]})"));
    }

    // One row for each kind of answer. The status travels as an int and is cast back in the test,
    // so the enum needs no registration as a metatype. The last column is a piece of a log line,
    // in most rows with its level in front.
    void answersMapToResults_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("responseBody"); // written out, empty when absent
        QTest::addColumn<QString>("logLine");
        QTest::newRow("202 with id") << 202 << QByteArray() << true << int(SendStatus::SUCCESS) << QString() << 202
                                     << QString()
                                     << "INFO - Email sent successfully to jane@example.org, message_id=msg-1";
        QTest::newRow("202 without id") << 202 << QByteArray() << false << int(SendStatus::SUCCESS) << QString() << 202
                                        << QString() << "Email sent successfully to jane@example.org";
        // Only 202 means that the message was accepted. This row also sends a message id, and the
        // result must not carry it, because the send counts as failed.
        QTest::newRow("200 is no success")
            << 200 << QByteArray("{}") << true << int(SendStatus::FAILED) << "API error: 200" << 200 << "{}"
            << "ERROR - SendGrid API error: 200";
        // The field name is put before the message, giving "from: bad from". The response body is
        // kept whole, with its null member.
        QTest::newRow("400 json") << 400
                                  << QByteArray(
                                         R"({"errors": [{"message": "bad from", "field": "from", "help": null}]})")
                                  << false << int(SendStatus::INVALID_REQUEST) << "Validation error: from: bad from"
                                  << 400 << R"({"errors": [{"message": "bad from", "field": "from", "help": null}]})"
                                  << "WARNING - SendGrid validation error: ";
        // The line break becomes a space in the error text, which keeps it on one line, but stays
        // as it was in the body kept under "raw".
        QTest::newRow("400 not json") << 400 << QByteArray("Bad\nRequest") << false << int(SendStatus::INVALID_REQUEST)
                                      << "Validation error: Bad Request" << 400 << R"({"raw": "Bad\nRequest"})"
                                      << "SendGrid validation error";
        // For 401 and 429 the result carries no response body, even when the answer had one, as
        // here. With no message in the errors list, the error text stands without any addition.
        QTest::newRow("401") << 401 << QByteArray(R"({"errors": []})") << false << int(SendStatus::UNAUTHORIZED)
                             << "Authentication failed - check API key" << 401 << QString()
                             << "ERROR - SendGrid authentication failed";
        QTest::newRow("429") << 429 << QByteArray() << false << int(SendStatus::RATE_LIMITED)
                             << "Rate limit exceeded - try again later" << 429 << QString()
                             << "WARNING - SendGrid rate limit exceeded";
        QTest::newRow("500") << 500 << QByteArray(R"({"errors": [{"message": "down"}]})") << false
                             << int(SendStatus::FAILED) << "API error: 500: down" << 500
                             << R"({"errors": [{"message": "down"}]})"
                             << "ERROR - SendGrid API error: 500";
        // A null field adds no prefix: the text is "payload too large", not ": payload too large".
        QTest::newRow("413") << 413 << QByteArray(R"({"errors": [{"message": "payload too large", "field": null}]})")
                             << false << int(SendStatus::FAILED) << "API error: 413: payload too large" << 413
                             << R"({"errors": [{"message": "payload too large", "field": null}]})"
                             << "ERROR - SendGrid API error: 413";
        // A body that is not JSON adds nothing to the error text here, unlike in the 400 row, so
        // no HTML ends up in a message meant for reading. The page is still kept under "raw".
        QTest::newRow("500 page") << 500 << QByteArray("<html><body>oops</body></html>") << false
                                  << int(SendStatus::FAILED) << "API error: 500" << 500
                                  << R"({"raw": "<html><body>oops</body></html>"})"
                                  << "SendGrid API error: 500";
    }
    void answersMapToResults() {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, withId);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, code);
        QFETCH(QString, responseBody);
        QFETCH(QString, logLine);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        QList<QPair<QString, QString>> headers;
        if (withId)
            headers.append({QStringLiteral("x-message-id"), QStringLiteral("msg-1")}); // any letter case
        // Set before the send; the body and headers come from the row.
        standin.script(QStringLiteral("POST /v3/mail/send"), {answer(httpStatus, body, headers)});
        // Has to exist before the send, as it can hold only the lines logged during its lifetime.
        test::LogCapture log;
        EmailSender sender(clientFor(standin.baseUrl()));
        const SendResult r = sender.send(minimalMessage());
        // Compared as text so that a failure names the two statuses instead of showing two
        // numbers.
        QCOMPARE(toString(r.status), toString(SendStatus(status)));
        QCOMPARE(r.success, status == int(SendStatus::SUCCESS));
        QCOMPARE(r.status_code, code);
        QCOMPARE(r.error_message.value_or(QString()), error);
        // An absent body is written as an empty string, which no JSON value can be, so the rows
        // can tell "no body" from an empty object "{}".
        QCOMPARE(r.response_body ? JsonWriter::dumps(*r.response_body) : QString(), responseBody);
        // A success without the header must have no id at all, not an empty one.
        if (r.success)
            QCOMPARE(r.message_id, withId ? std::optional<QString>(QStringLiteral("msg-1")) : std::nullopt);
        else
            QVERIFY(!r.message_id);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A refusal for now (the rate limit, the service down) is told apart from one of the message or the key, with
    // the wait the provider asked for; refused credentials are told in the provider's words too.
    void refusalsForNowCarryTheAskedWait_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("retryAfter");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<double>("wait"); // -1: none named
        QTest::addColumn<QString>("error");
        const QByteArray down = R"({"errors": [{"message": "Service temporarily unavailable; please retry"}]})";
        QTest::newRow("429 in seconds") << 429 << "60" << QByteArray() << true << 60.0
                                        << "Rate limit exceeded - try again later";
        // 10:01:30 is 90 seconds after the clock's 10:00:00, so a date and a number of seconds end
        // up in the same unit.
        QTest::newRow("429 as a date") << 429 << "Mon, 02 Mar 2026 10:01:30 GMT" << QByteArray() << true << 90.0
                                       << "Rate limit exceeded - try again later";
        // The date lies an hour back, which would give -3600; the wait stops at 0, meaning that a
        // new try may follow at once.
        QTest::newRow("429 with a date gone by") << 429 << "Mon, 02 Mar 2026 09:00:00 GMT" << QByteArray() << true
                                                 << 0.0 << "Rate limit exceeded - try again later";
        // A wait that cannot be read counts as none named. It does not change the kind of refusal:
        // a 429 stays temporary.
        QTest::newRow("429 unreadable wait")
            << 429 << "soon" << QByteArray() << true << -1.0 << "Rate limit exceeded - try again later";
        QTest::newRow("503") << 503 << "" << down << true << -1.0
                             << "API error: 503: Service temporarily unavailable; please retry";
        QTest::newRow("503 with a wait") << 503 << "30" << down << true << 30.0
                                         << "API error: 503: Service temporarily unavailable; please retry";
        QTest::newRow("500") << 500 << "" << QByteArray() << true << -1.0 << "API error: 500";
        // Not each 5xx is temporary: 501 says that the server does not support the request, so
        // sending it again would not help. 500 and 503 are told apart from it.
        QTest::newRow("501 never changes") << 501 << "" << QByteArray() << false << -1.0 << "API error: 501";
        QTest::newRow("413 is the message's") << 413 << "" << QByteArray() << false << -1.0 << "API error: 413";
        // The provider's message is added in brackets after the fixed text, which stays in front.
        // The 401 row of the other table, with an empty errors list, shows the text without it.
        QTest::newRow("401 in the provider's words")
            << 401 << ""
            << QByteArray(
                   R"({"errors": [{"field": null, "message": "The provided authorization grant is invalid, expired, or revoked"}]})")
            << false << -1.0
            << "Authentication failed - check API key (SendGrid says: The provided authorization grant is invalid, "
               "expired, or revoked)";
    }
    void refusalsForNowCarryTheAskedWait() {
        QFETCH(int, httpStatus);
        QFETCH(QString, retryAfter);
        QFETCH(QByteArray, body);
        QFETCH(bool, temporary);
        QFETCH(double, wait);
        QFETCH(QString, error);
        // Fixes the time before the send, because a Retry-After date becomes a number of seconds
        // only by comparison with now. With the real clock the 90 seconds would change at each
        // run.
        test::FakeClock clock(DateTime::fromParts(2026, 3, 2, 10, 0, 0));
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        QList<QPair<QString, QString>> headers;
        if (!retryAfter.isEmpty())
            headers.append({QStringLiteral("retry-after"), retryAfter});
        standin.script(QStringLiteral("POST /v3/mail/send"), {answer(httpStatus, body, headers)});
        const SendResult r = EmailSender(clientFor(standin.baseUrl())).send(minimalMessage());
        QVERIFY(!r.success);
        QCOMPARE(r.temporary, temporary);
        // Turns the table's -1 into an empty optional. A wait of 0 is a real value and must not be
        // mixed up with none.
        QCOMPARE(r.retry_after_seconds, wait < 0 ? std::optional<double>() : std::optional<double>(wait));
        QCOMPARE(r.error_message.value_or(QString()), error);
    }

    // Two ways to get no answer that must not be treated alike: after a time-out the message may
    // already be on its way, so a repeat could deliver it twice; after a refused connection it
    // cannot be.
    void noAnswerMapsToTimeoutOrNetworkError() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // The 202 would be a success if it came in time. It is held back for 3 seconds while the
        // client gets a timeout of 1.
        standin.script(QStringLiteral("POST /v3/mail/send"), {answer(202, "", {}, 3)});
        test::LogCapture log;
        // The request went out before the time-out: SendGrid may have taken it, so it is in doubt.
        const SendResult timedOut = EmailSender(clientFor(standin.baseUrl(), 1)).send(minimalMessage());
        QCOMPARE(toString(timedOut.status), toString(SendStatus::TIMEOUT));
        QCOMPARE(*timedOut.error_message,
                 QStringLiteral("No answer from SendGrid after the message went out (timeout): it may have been "
                                "accepted"));
        QVERIFY(timedOut.in_doubt);
        // 0 stands for no HTTP status, since no answer was read.
        QCOMPARE(timedOut.status_code, 0);
        QVERIFY(log.contains(QStringLiteral("ERROR - SendGrid gave no answer after the request went out")));

        // Nothing listens on this port, so the attempt ends before any request is written.
        const quint16 port = test::closedLoopbackPort();
        const SendResult refused =
            EmailSender(clientFor(QStringLiteral("http://127.0.0.1:%1/v3").arg(port))).send(minimalMessage());
        QCOMPARE(toString(refused.status), toString(SendStatus::FAILED));
        QVERIFY(!refused.in_doubt); // nothing reached a peer
        // Only the prefix is fixed; what follows it depends on the platform's own error text.
        QVERIFY2(refused.error_message->startsWith(QLatin1String("Network error: ")),
                 qPrintable(*refused.error_message));
        QVERIFY(!refused.response_body);
        QVERIFY(log.contains(QStringLiteral("ERROR - SendGrid request failed: ")));
    }

    // One row for each side. In the second the recipient is valid, so the error can only come from
    // the check of the sender, whose last domain part has a single letter.
    void invalidAddressesAreRefusedWithoutARequest_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("error");
        QTest::newRow("recipient without dot") << "jane@localhost"
                                               << "news@charity.org"
                                               << "Invalid recipient email address: jane@localhost";
        QTest::newRow("sender, recipient fine") << "jane@example.org"
                                                << "news@charity.o"
                                                << "Invalid sender email address: news@charity.o";
    }
    void invalidAddressesAreRefusedWithoutARequest() {
        QFETCH(QString, to);
        QFETCH(QString, from);
        QFETCH(QString, error);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        EmailMessage m = minimalMessage();
        m.to_email = to;
        m.from_email = from;
        const SendResult r = EmailSender(clientFor(standin.baseUrl())).send(m);
        // The same status as for a 400 from the provider, though the refusal is made locally; the
        // caller has one case for a message that must be changed before it can go out.
        QCOMPARE(toString(r.status), toString(SendStatus::INVALID_REQUEST));
        QCOMPARE(*r.error_message, error);
        // The server is running and would have recorded a request, so the empty list shows that
        // the check came first.
        QVERIFY(standin.requests().isEmpty());
    }

    // The body on the wire has to be the text that _build_payload and JsonWriter give for the
    // merged message, so what the payload tests show also holds for what is sent.
    void wireBodyIsThePayloadAndHeadersMerge() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        EmailSender sender(clientFor(standin.baseUrl()));
        const EmailMessage m = fullMessage();
        // List-Id is already in the message and is replaced; X-New is not and is added.
        const SendResult r = sender.send_with_headers(m, {{QStringLiteral("List-Id"), QStringLiteral("override")},
                                                          {QStringLiteral("X-New"), QStringLiteral("1")}});
        QVERIFY(r.success);
        // No script is set for this route, so the id is the one the server gives by default.
        QCOMPARE(r.message_id, std::optional<QString>(QStringLiteral("standin-1")));
        const auto requests = standin.requests();
        QCOMPARE(requests.size(), 1);
        EmailMessage merged = m;
        // The override keeps the place of the old List-Id, second, and the new header goes to the
        // end. As the comparison below is on text, another order would fail it.
        merged.headers = {{QStringLiteral("X-Campaign"), QStringLiteral("7")},
                          {QStringLiteral("List-Id"), QStringLiteral("override")},
                          {QStringLiteral("X-New"), QStringLiteral("1")}};
        QCOMPARE(QString::fromUtf8(requests[0].body), JsonWriter::dumps(sender._build_payload(merged)));
        QCOMPARE(m.headers.size(), 2); // the given message is not changed
    }

    void testEmail() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        EmailSender sender(clientFor(standin.baseUrl()));
        QVERIFY(sender
                    .send_test_email(QStringLiteral("jane@example.org"), QStringLiteral("news@charity.org"),
                                     QStringLiteral("Charity"))
                    .success);
        // Parsed here and not compared as a whole, because only some members matter. The
        // references taken below point into payload, which therefore has to stay alive to the end
        // of the checks.
        const auto payload = OrderedJson::parse(standin.requests().at(0).body);
        QVERIFY(payload);
        const OrderedJson& personalization = payload->find(QStringLiteral("personalizations"))->toArray().at(0);
        // The test message has no personal data to fill in, so substitutions must be missing, like
        // reply_to and headers below.
        QVERIFY(!personalization.contains(QStringLiteral("substitutions")));
        QCOMPARE(personalization.find(QStringLiteral("subject"))->toString(),
                 QStringLiteral("Test Email from Non-Profit Vonnel"));
        const auto& content = payload->find(QStringLiteral("content"))->toArray();
        QCOMPARE(content.size(), size_t(2));
        QCOMPARE(content[0].find(QStringLiteral("type"))->toString(), QStringLiteral("text/plain"));
        QCOMPARE(content[0].find(QStringLiteral("value"))->toString(),
                 QStringLiteral("This is a test email from Non-Profit Vonnel. If you received this message, your "
                                "email configuration is working correctly."));
        QVERIFY(content[1].find(QStringLiteral("value"))->toString().contains(QLatin1String("<h1>Test Email</h1>")));
        QVERIFY(!payload->contains(QStringLiteral("reply_to")));
        QVERIFY(!payload->contains(QStringLiteral("headers")));

        // Unlike send, which reports a bad address in its result, send_test_email throws
        // InvalidArgument for it.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument,
                                 sender.send_test_email(QStringLiteral("nobody"), QStringLiteral("news@charity.org"),
                                                        QStringLiteral("Charity")));
        // Still the one request of the first call: the refused one sent nothing.
        QCOMPARE(standin.requests().size(), 1);
    }

    // In the last row the body says true but the status is 401. The answer must be false, so the
    // status has to be looked at before the body is believed.
    void subscriptionTracking_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("on") << 200 << QByteArray(R"({"enabled": true})") << true;
        QTest::newRow("off") << 200 << QByteArray(R"({"enabled": false})") << false;
        QTest::newRow("refused") << 401 << QByteArray(R"({"enabled": true})") << false;
    }
    void subscriptionTracking() {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("GET /v3/tracking_settings/subscription"), {answer(httpStatus, body)});
        // The method gives a plain bool, so a caller cannot tell "switched off" from "could not
        // ask"; both read as false.
        QCOMPARE(EmailSender(clientFor(standin.baseUrl())).is_subscription_tracking_enabled(), enabled);
    }
};

QTEST_GUILESS_MAIN(TestEmailSender)
#include "test_email_sender.moc"
