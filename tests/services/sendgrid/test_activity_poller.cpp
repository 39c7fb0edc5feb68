/*
 * Runs ActivityPoller against a local HTTP server that records requests and plays scripted
 * answers. It checks the two halves of the poller's work: the query and error handling of
 * poll_campaign_activity, and the turning of messages into event records by
 * convert_to_event_payloads. Polling tests start the server first, because the client needs its
 * port, and then build the poller on the client. One test passes a poll result on to the
 * conversion; another skips the network and builds its message with _parse_message. Failures are
 * expected as texts in PollResult::errors, not as exceptions.
 */
#include "models/base.h"
#include "vonnel_paths.h"
#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/sendgrid_client.h"
#include "support/closed_port.h"
#include "support/sendgrid_standin.h"
#include "utils/logging.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

using namespace vonnel;
using Answer = test::SendGridStandin::Answer;

namespace {

// Goes into the client's config and is matched again in the authorization header, so both sides
// read this one constant.
const QString KEY = QStringLiteral("SG.poll-key.secret");

// The base URL holds the server's port, which is known only once the server runs, so the config is
// built inside each test. Fields not set here keep their ClientConfig defaults.
ClientConfig configFor(const QString& baseUrl) {
    ClientConfig c;
    c.api_key = KEY;
    c.base_url = baseUrl;
    return c;
}

// The decoded "query" parameter of a recorded request.
QString queryOf(const test::SendGridStandin::Request& r) {
    // A recorded path has no scheme or host; the made-up host lets QUrl parse it as a full URL and
    // split off the query. FullyDecoded then turns %2B back into "+" and %40 into "@".
    const QUrlQuery q(QUrl(QStringLiteral("http://h") + r.path).query());
    return q.queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
}

// A missing key reads as an empty string, so comparing with a non-empty text also proves that the
// key is there. Timestamps are compared as numbers through dictValue instead.
QString recordText(const RecordDict& r, const char* key) {
    return dictValue(r, QString::fromLatin1(key)).value_or(QVariant()).toString();
}

// An unreadable file gives an empty body instead of failing here; the trouble then shows in the
// assertions on the poll result.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VONNEL_SOURCE_DIR "/tests/data/activity/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The full text expected for a 403. A 400 that speaks of authorization gets this text with one
// more line after it.
const QByteArray ACCESS_DENIED_3 = "Activity API access denied. This API requires:\n"
                                   "- SendGrid Essentials/Pro with 'Email Activity Feed' add-on, OR\n"
                                   "- SendGrid Premier plan";

} // namespace

// QtTest runs the private slots as tests and first calls the slot of the same name ending in
// _data, if there is one, to fill the rows. The class has no members, so no test depends on what
// another left behind.
class TestActivityPoller : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("WARNING")); }

    // The sender's address reaches the query percent-encoded, with the since date and the capped limit.
    void campaignQueryIsEncodedAndCapped() {
        test::SendGridStandin standin;
        // The QtTest macros return from the function when they fail, so nothing below runs against
        // a server that did not start.
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        SendGridClient client(configFor(standin.baseUrl()));
        ActivityPoller poller(client);
        QCOMPARE(poller.activity_url(), QStringLiteral("http://127.0.0.1:%1/v3/messages").arg(standin.port()));
        // 5000 is above the cap, so the request must say limit=1000. The time 23:30 must drop out:
        // only the date 2025-12-23 goes into the query.
        const PollResult r = poller.poll_campaign_activity(
            QStringLiteral("news+spring@example.org"), QDateTime(QDate(2025, 12, 23), QTime(23, 30), Qt::UTC), 5000);
        QVERIFY(r.errors.isEmpty());
        const auto requests = standin.requests();
        // Makes the index 0 below valid, and shows that a limit of 5000 is cut down, not spread
        // over several requests.
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests[0].path.startsWith(QStringLiteral("/v3/messages?limit=1000&query=")));
        // "+" and "=" must not pass as themselves, or the provider reads a space and a new parameter.
        QVERIFY(requests[0].path.contains(QStringLiteral("news%2Bspring%40example.org")));
        // The decoded text shows the query as the provider reads it. BETWEEN needs both ends, so a
        // poll that names only a start gets 2099-12-31 as its end.
        QCOMPARE(queryOf(requests[0]),
                 QStringLiteral("from_email=\"news+spring@example.org\" AND last_event_time BETWEEN TIMESTAMP "
                                "\"2025-12-23\" AND TIMESTAMP \"2099-12-31\""));
        QCOMPARE(requests[0].headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer ") + KEY);
    }

    // The address stands between quotes in the query, so the quote in the first row would end
    // from_email early and turn the rest into an extra OR condition. Percent-encoding does not
    // prevent that, because the provider decodes before it reads the query; hence the check comes
    // first.
    void badSenderAddressIsRefusedWithoutARequest_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("quote breaks out of the query") << QStringLiteral("a\" OR to_email=\"x@y.org");
        QTest::newRow("no domain") << QStringLiteral("news");
        QTest::newRow("empty") << QString();
    }
    void badSenderAddressIsRefusedWithoutARequest() {
        QFETCH(QString, address);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        SendGridClient client(configFor(standin.baseUrl()));
        ActivityPoller poller(client);
        const PollResult r = poller.poll_campaign_activity(address, std::nullopt, 500);
        // The address is repeated as it was given, so the empty row expects the bare prefix with
        // nothing after "address: ".
        QCOMPARE(r.errors, QStringList{QStringLiteral("Invalid sender address: ") + address});
        QVERIFY(r.messages.empty());
        // An error alone could also come from a failed answer; the empty request list proves the
        // refusal came before any sending.
        QCOMPARE(standin.requests().size(), 0);
    }

    // An empty error column means that the text ends in words not fixed here, so the test compares
    // only its prefix.
    void failedAnswersBecomeErrorTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("accessDenied");
        QTest::newRow("401") << 401 << QByteArray("{}") << QStringLiteral("Authentication failed - check API key")
                             << false;
        QTest::newRow("403") << 403 << QByteArray("{}") << QString::fromUtf8(ACCESS_DENIED_3) << true;
        // The body writes the word in capitals, so it has to be found without regard to case. The
        // status is 400, yet the result must count as access denied, unlike the next two rows.
        QTest::newRow("400 naming authorization")
            << 400 << QByteArray("{\"errors\":[{\"message\":\"Bad AUTHORIZATION for this feed\"}]}")
            << QString::fromUtf8(ACCESS_DENIED_3 + "\nFree tier does not include Activity API access.") << true;
        // The second entry has no message and still takes its place in the joined list as an empty
        // string, which is why the expected text ends in a comma and a space.
        QTest::newRow("400 other") << 400 << QByteArray("{\"errors\":[{\"message\":\"bad query\"},{\"field\":\"x\"}]}")
                                   << QStringLiteral("API error: bad query, ") << false;
        // With no JSON to take messages from, the text falls back to the status and the raw body,
        // as it does for the 500.
        QTest::newRow("400 not JSON") << 400 << QByteArray("oops") << QStringLiteral("API error: 400 - oops") << false;
        QTest::newRow("429") << 429 << QByteArray("{}") << QStringLiteral("Rate limited - try again later") << false;
        QTest::newRow("500") << 500 << QByteArray("down") << QStringLiteral("API error: 500 - down") << false;
        // A good status does not make a good poll: the cut-off array must be reported as a failed
        // request, not as an empty feed.
        QTest::newRow("200 malformed JSON") << 200 << QByteArray("{\"messages\": [") << QString() << false;
    }
    void failedAnswersBecomeErrorTexts() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, accessDenied);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("GET /v3/messages"), {Answer::of(status, body)});
        SendGridClient client(configFor(standin.baseUrl()));
        ActivityPoller poller(client);
        const PollResult r = poller.poll_campaign_activity(QStringLiteral("news@example.org"), std::nullopt, 500);
        QCOMPARE(r.errors.size(), 1);
        if (error.isEmpty())
            QVERIFY2(r.errors[0].startsWith(QStringLiteral("Request failed: ")), qPrintable(r.errors[0]));
        else
            QCOMPARE(r.errors[0], error);
        QCOMPARE(r.access_denied, accessDenied);
        QVERIFY(r.messages.empty());
        QCOMPARE(r.total_count, 0);
    }

    void stallAndRefusalAreReported() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // The answer itself is valid and empty, but comes after 5 seconds, longer than the poller
        // below waits. Only the delay can cause the error.
        standin.script(QStringLiteral("GET /v3/messages"), {Answer::of(200, "{\"messages\":[]}", 5)});
        {
            // The block ends this client and poller before the second case, which uses the names
            // poller and r again.
            SendGridClient client(configFor(standin.baseUrl()));
            ActivityPoller poller(client, 1);
            const PollResult r = poller.poll_campaign_activity(QStringLiteral("news@example.org"), std::nullopt, 10);
            QCOMPARE(r.errors, QStringList{QStringLiteral("Request timed out")});
        }
        // Nothing listens on this port, so the connection itself fails. The rest of the error text
        // depends on the platform, hence the prefix check below.
        SendGridClient closed(configFor(QStringLiteral("http://127.0.0.1:%1/v3").arg(test::closedLoopbackPort())));
        ActivityPoller poller(closed, 2);
        const PollResult r = poller.poll_campaign_activity(QStringLiteral("news@example.org"), std::nullopt, 10);
        QCOMPARE(r.errors.size(), 1);
        QVERIFY2(r.errors[0].startsWith(QStringLiteral("Request failed: ")), qPrintable(r.errors[0]));
    }

    // Ids with and without the provider's suffix, epoch and ISO times, an unknown event name, a message
    // without msg_id; each message gives a status record and one per listed event.
    void messagesBecomeEventRecords() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("GET /v3/messages"), {Answer::of(200, fixture("messages.json"))});
        SendGridClient client(configFor(standin.baseUrl()));
        ActivityPoller poller(client);
        const PollResult r = poller.poll_campaign_activity(QStringLiteral("news@example.org"), std::nullopt, 3);
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.total_count, 3);
        QVERIFY(r.has_more); // the answer held as many entries as the limit
        QCOMPARE(r.messages[1].msg_id, QString());
        QVERIFY(!r.messages[2].last_event_time.has_value());

        // Taken before the conversion: a message without a last event time gets the current time
        // in its record, which can then be no earlier than this value.
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const std::vector<RecordDict> records = ActivityPoller::convert_to_event_payloads(r.messages);
        QCOMPARE(records.size(), size_t(6));
        QCOMPARE(recordText(records[0], "event"), QStringLiteral("delivered"));
        // The id is built from fixed parts: "poll_", the whole message id with its suffix, "_" and
        // the event name. Nothing in it depends on when the poll ran.
        QCOMPARE(recordText(records[0], "sg_event_id"), QStringLiteral("poll_abc123.filter0001p1-1-1_delivered"));
        // 1766484900 is 10:15:00 UTC on 2025-12-23; the 1766487600 expected further down is
        // 11:00:00 on the same day.
        QCOMPARE(dictValue(records[0], QStringLiteral("timestamp"))->toDouble(), 1766484900.0);
        // The first open of the list has the id a status record "open" would have: one event, one id.
        QCOMPARE(recordText(records[1], "sg_event_id"), QStringLiteral("poll_abc123.filter0001p1-1-1_open"));
        QCOMPARE(recordText(records[1], "useragent"), QStringLiteral("UA/1"));
        // An ISO 8601 "processed" is read, not replaced by the time of the sync.
        QCOMPARE(dictValue(records[2], QStringLiteral("timestamp"))->toDouble(), 1766487600.0);
        QCOMPARE(recordText(records[2], "url"), QStringLiteral("https://x.org/a"));
        // An event name that is not known keeps its record under "unknown" and is not dropped, so
        // the count of six holds.
        QCOMPARE(recordText(records[3], "event"), QStringLiteral("unknown"));
        QCOMPARE(recordText(records[4], "event"), QStringLiteral("processed"));
        QCOMPARE(recordText(records[5], "event"), QStringLiteral("dropped"));
        QVERIFY(dictValue(records[5], QStringLiteral("timestamp"))->toDouble() >= before);
        // The ids stay the same on the next poll, so the synchroniser skips what it stored.
        const std::vector<RecordDict> again = ActivityPoller::convert_to_event_payloads(r.messages);
        // Only the ids are compared, since a timestamp taken from the clock may differ between two
        // conversions of the same messages.
        for (size_t i = 0; i < records.size(); ++i)
            QCOMPARE(recordText(again[i], "sg_event_id"), recordText(records[i], "sg_event_id"));
    }

    // The current status is one of the provider's events: a message whose list carries it gives one record of
    // it, not two, so a delivered message counts once as delivered and a bounced one once as bounced.
    void eachProviderEventBecomesOneRecord_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("records");
        // Builds the lists from plain literals; l({}) gives an empty one, for a message without
        // events.
        const auto l = [](std::initializer_list<const char*> names) {
            QStringList out;
            for (const char* n : names)
                out << QString::fromLatin1(n);
            return out;
        };
        QTest::newRow("delivered, listed")
            << "delivered" << l({"processed", "delivered", "open"}) << l({"processed", "delivered", "open"});
        // A status missing from the list gets a record of its own, placed before the listed
        // events.
        QTest::newRow("delivered, not listed") << "delivered" << l({"open"}) << l({"delivered", "open"});
        QTest::newRow("bounced") << "not_delivered" << l({"processed", "bounce"}) << l({"processed", "bounce"});
        QTest::newRow("dropped") << "not_delivered" << l({"processed", "dropped"}) << l({"processed", "dropped"});
        // "not_delivered" is no event name. With a bounce or a drop in the list it adds nothing;
        // with neither it becomes "dropped". In the same way "processing" becomes "processed" when
        // nothing is listed.
        QTest::newRow("not delivered, nothing listed") << "not_delivered" << l({}) << l({"dropped"});
        QTest::newRow("processing") << "processing" << l({"processed", "deferred"}) << l({"processed", "deferred"});
        QTest::newRow("processing, nothing listed") << "processing" << l({}) << l({"processed"});
    }
    void eachProviderEventBecomesOneRecord() {
        QFETCH(QString, status);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, records);
        QJsonArray events;
        // Each event gets its own second, 1766485000, 1766485001 and so on, so the order in the
        // list is also the order in time.
        for (qsizetype i = 0; i < listed.size(); ++i)
            events.append(QJsonObject{{QStringLiteral("event_name"), listed[i]},
                                      {QStringLiteral("processed"), 1766485000 + int(i)}});
        const auto message =
            ActivityPoller::_parse_message(QJsonObject{{QStringLiteral("msg_id"), QStringLiteral("m1")},
                                                       {QStringLiteral("to_email"), QStringLiteral("a@x.org")},
                                                       {QStringLiteral("status"), status},
                                                       {QStringLiteral("events"), events}});
        QVERIFY(message);
        QStringList types;
        QSet<QString> ids;
        for (const RecordDict& r : ActivityPoller::convert_to_event_payloads({*message})) {
            types << recordText(r, "event");
            ids.insert(recordText(r, "sg_event_id"));
        }
        // The lists are compared in order, so a record in the wrong place fails as well as one too
        // many. The set then shows that no two records share an id, since a repeat would make it
        // smaller.
        QCOMPARE(types, records);
        QCOMPARE(ids.size(), records.size());
    }
};

// Starts a QCoreApplication, so no display is needed. The .moc include below it belongs to the
// Q_OBJECT class, which is declared in a .cpp and not in a header.
QTEST_GUILESS_MAIN(TestActivityPoller)
#include "test_activity_poller.moc"
