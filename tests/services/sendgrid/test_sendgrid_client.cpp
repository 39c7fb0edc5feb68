/*
 * Checks the SendGrid client and the address rules of its configuration against an HTTP server on
 * the local machine. A typical test starts its own server, scripts answers by method and path,
 * points a client at it with a short timeout, then compares the return value, the requests the
 * server recorded and the captured log lines. The server, client and log capture are local to each
 * test; the process environment is shared, so tests that set variables remove them again. Between
 * them the tests also fix which failures come back as values and which are raised.
 */
#include "database/database_config.h"
#include "services/sendgrid/client_config.h"
#include "services/sendgrid/request_error.h"
#include "services/sendgrid/sendgrid_client.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/sendgrid_standin.h"

#include <QJsonArray>
#include <QtTest>
#include <thread>

using namespace vonnel;
using Answer = test::SendGridStandin::Answer;

namespace {

// The "SG." prefix is what makes the client treat the key as configured; "abc.def" and "sg.abc"
// are refused further down. The tail "secret-part" is the text the logging test searches for.
const QString KEY = QStringLiteral("SG.test-key.secret-part");

// The address must be one the client accepts, because a refused base_url is replaced by the
// default one and requests would then miss the test server. Tests of stalled answers pass a
// timeout of 1 against a stall of 3.
ClientConfig configFor(const test::SendGridStandin& standin, int timeout = 5) {
    ClientConfig c;
    c.api_key = KEY;
    c.timeout = timeout;
    c.base_url = standin.baseUrl();
    return c;
}

// Gives an address where nothing listens, so a connection attempt is refused at once instead of
// running into the timeout.
QString closedBaseUrl() {
    return QStringLiteral("http://127.0.0.1:%1/v3").arg(test::closedLoopbackPort());
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name. A failed check returns from the current slot, so cleanup that
// later tests depend on has to come before the checks.
class TestSendGridClient : public QObject {
    Q_OBJECT
private slots:
    void everyRequestCarriesTheBearerKey() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // Capturing starts before the client exists, because the "initialized" line is expected
        // from its construction.
        test::LogCapture log;
        {
            SendGridClient client(configFor(standin));
            QVERIFY(client.test_connection().first);
            client.get_open_tracking_status();
            client.send_mail(OrderedJson::object());
        }
        const auto requests = standin.requests();
        // Checked before the loop, since paths has exactly three entries and a longer request list
        // would index past its end.
        QCOMPARE(requests.size(), 3);
        // Same order as the three calls above; the server's record is compared position by
        // position.
        const QStringList paths{QStringLiteral("/v3/user/profile"), QStringLiteral("/v3/tracking_settings/open"),
                                QStringLiteral("/v3/mail/send")};
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests[i].path, paths[i]);
            QCOMPARE(requests[i].headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer ") + KEY);
            QCOMPARE(requests[i].headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
        }
        QCOMPARE(requests[2].method, QStringLiteral("POST"));
        QVERIFY(log.contains(QStringLiteral("SendGrid client initialized")));
        QVERIFY(log.contains(QStringLiteral("SendGrid client closed"))); // leaving the scope closes
        // Searches for the tail of the key rather than the whole key, so a line that prints only
        // part of it, for example without the prefix, fails as well.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("secret-part")), qPrintable(line));
    }

    void connectionTest_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<double>("stall");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("200") << 200 << 0.0 << true << "Connection successful"
                             << "INFO - SendGrid connection test successful";
        QTest::newRow("401") << 401 << 0.0 << false << "Authentication failed - invalid API key"
                             << "WARNING - SendGrid authentication failed";
        QTest::newRow("403") << 403 << 0.0 << false << "API returned status 403"
                             << "WARNING - SendGrid connection test failed: 403";
        // The scripted status is 200, so only the stall of 3 against the client's timeout of 1 can
        // turn this row into a failure.
        QTest::newRow("stall") << 200 << 3.0 << false << "Connection timeout"
                               << "ERROR - SendGrid connection timeout";
    }
    void connectionTest() {
        QFETCH(int, status);
        QFETCH(double, stall);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, logLine);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // Scripted before the call, with the key written as method, space and full path including
        // /v3.
        standin.script(QStringLiteral("GET /v3/user/profile"), {Answer::of(status, "{}", stall)});
        test::LogCapture log;
        SendGridClient client(configFor(standin, 1));
        const auto [gotOk, gotMessage] = client.test_connection();
        QCOMPARE(gotOk, ok);
        QCOMPARE(gotMessage, message);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // Keys that count as not configured. The prefix check is case-sensitive, so "sg.abc" belongs
    // here too.
    void connectionTestWithoutUsableKeyMakesNoRequest_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("empty") << QString();
        QTest::newRow("no prefix") << QStringLiteral("abc.def");
        QTest::newRow("lower-case prefix") << QStringLiteral("sg.abc");
    }
    void connectionTestWithoutUsableKeyMakesNoRequest() {
        QFETCH(QString, key);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        ClientConfig c = configFor(standin);
        c.api_key = key;
        SendGridClient client(c);
        QVERIFY(!client.is_configured());
        QCOMPARE(client.test_connection(),
                 std::make_pair(false, QStringLiteral("API key not configured or invalid format")));
        // An empty record shows the key was rejected locally, not by an answer from the server.
        QVERIFY(standin.requests().isEmpty());
    }

    void connectionRefusedIsAConnectionError() {
        ClientConfig c;
        c.api_key = KEY;
        c.base_url = closedBaseUrl();
        test::LogCapture log;
        SendGridClient client(c);
        const auto [ok, message] = client.test_connection();
        QVERIFY(!ok);
        // The length check demands some text after the 18-character prefix, so a bare "Connection
        // error: " does not pass.
        QVERIFY2(message.startsWith(QLatin1String("Connection error: ")) &&
                     message.size() > int(qstrlen("Connection error: ")),
                 qPrintable(message));
        // The system's reason, and no waiting time that would make each try's cause another text.
        QVERIFY2(message.contains(QLatin1String("(Connection refused)")), qPrintable(message));
        QVERIFY2(!message.contains(QLatin1String(" ms")), qPrintable(message));
        QVERIFY(log.contains(QStringLiteral("ERROR - SendGrid connection error: ")));
    }

    // The body columns are QByteArray and need explicit construction, because Qt Test stores a
    // plain string literal as a QString. The log column takes literals directly for that reason.
    void trackingSettings_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("logLine");
        // The logged data keeps a space after each colon and comma, which Qt's compact JSON output
        // would not produce, so the client's log format has to preserve them.
        QTest::newRow("enabled")
            << 200 << QByteArray(R"({"enabled": true, "landing": "x"})") << true
            << QByteArray(R"({"enabled": true, "landing": "x"})")
            << R"(INFO - SendGrid subscription status: enabled (data: {"enabled": true, "landing": "x"}))";
        QTest::newRow("disabled") << 200 << QByteArray(R"({"enabled": false})") << false
                                  << QByteArray(R"({"enabled": false})") << "SendGrid subscription status: disabled";
        // A missing "enabled" member counts as disabled, yet the received object is still returned
        // to the caller.
        QTest::newRow("no enabled member")
            << 200 << QByteArray(R"({"html_content": "x"})") << false << QByteArray(R"({"html_content": "x"})")
            << "SendGrid subscription status: disabled";
        QTest::newRow("500") << 500 << QByteArray("oops") << false << QByteArray("{}")
                             << "WARNING - Failed to get subscription status: 500 - oops";
        // A 200 answer that is not JSON ends as false with an empty object plus an error line;
        // nothing is raised.
        QTest::newRow("200 not json") << 200 << QByteArray("<html>") << false << QByteArray("{}")
                                      << "ERROR - Error checking subscription: ";
    }
    void trackingSettings() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, enabled);
        QFETCH(QByteArray, settings);
        QFETCH(QString, logLine);
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("GET /v3/tracking_settings/subscription"), {Answer::of(status, body)});
        test::LogCapture log;
        SendGridClient client(configFor(standin));
        const auto [gotEnabled, gotSettings] = client.get_subscription_tracking_status();
        QCOMPARE(gotEnabled, enabled);
        // Compares parsed objects, so member order and spacing in the text do not matter.
        QCOMPARE(gotSettings, QJsonDocument::fromJson(settings).object());
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    void trackingQueriesUseTheirOwnPaths() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // The two answers are opposite on purpose: if the click and open queries used each other's
        // path, both checks below would fail.
        standin.script(
            {{QStringLiteral("GET /v3/tracking_settings/click"), {Answer::of(200, R"({"enabled": true})")}},
             {QStringLiteral("GET /v3/tracking_settings/open"), {Answer::of(200, R"({"enabled": false})")}}});
        SendGridClient client(configFor(standin));
        QVERIFY(client.get_click_tracking_status().first);
        QVERIFY(!client.get_open_tracking_status().first);
    }

    // A tracking query turns a timeout into false and an empty object, whereas send_mail raises in
    // the same situation.
    void trackingQueryTimeoutIsNotRaised() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script(QStringLiteral("GET /v3/tracking_settings/click"), {Answer::of(200, R"({"enabled": true})", 3)});
        SendGridClient client(configFor(standin, 1));
        QCOMPARE(client.get_click_tracking_status(), std::make_pair(false, QJsonObject()));
    }

    void sendMailReturnsErrorAnswersAndRaisesOnlyWithoutAnswer() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // The answers are used up in order, one per call: 400, then 500, then a 202 that stalls
        // past the timeout.
        standin.script(QStringLiteral("POST /v3/mail/send"),
                       {Answer::of(400, R"({"errors": []})"), Answer::of(500, "down"), Answer::of(202, "", 3)});
        SendGridClient client(configFor(standin, 1));
        QCOMPARE(client.send_mail(OrderedJson::object()).status_code, 400);
        const HttpResponse r = client.send_mail(OrderedJson::object());
        QCOMPARE(r.status_code, 500);
        QCOMPARE(r.body, QByteArray("down"));
        try {
            client.send_mail(OrderedJson::object());
            QFAIL("a stalled answer must raise");
        } catch (const RequestError& e) {
            // Callers can tell a timeout from other request errors through this flag.
            QVERIFY(e.is_timeout());
        }
    }

    // Suppression lists raise on an error status such as 403, unlike tracking queries, which
    // return false, and send_mail, which returns the answer.
    void suppressionLists() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        standin.script({{QStringLiteral("GET /v3/suppression/bounces"),
                         {Answer::of(200, R"([{"email": "a@b.org", "reason": "550"}, {"email": "c@d.org"}])")}},
                        {QStringLiteral("GET /v3/suppression/unsubscribes"), {Answer::of(403, R"({"errors": []})")}}});
        SendGridClient client(configFor(standin));
        const QList<QJsonObject> bounces = client.get_suppression_bounces();
        // Must hold before bounces[1] is read below.
        QCOMPARE(bounces.size(), 2);
        QCOMPARE(bounces[1].value(QLatin1String("email")).toString(), QStringLiteral("c@d.org"));
        QVERIFY_THROWS_EXCEPTION(RequestError, client.get_suppression_unsubscribes());
    }

    void concurrentRequestsThroughOneClient() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        SendGridClient client(configFor(standin));
        constexpr int THREADS = 4;
        constexpr int EACH = 10;
        // Worker threads only count successes here; the comparison happens on the test's own
        // thread after the joins.
        std::atomic<int> accepted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < EACH; ++i)
                    if (client.send_mail(OrderedJson::object()).status_code == 202)
                        ++accepted;
            });
        // Joining makes the count final and keeps the client and counter alive while the workers
        // still hold references to them.
        for (auto& t : threads)
            t.join();
        QCOMPARE(accepted.load(), THREADS * EACH);
        // Four threads with ten sends each must leave exactly 40 records, so a lost or repeated
        // request shows up.
        QCOMPARE(standin.requests().size(), THREADS * EACH);
    }

    // Accepted overrides are loopback hosts over http or https. Any other host in the table is
    // refused, even over https.
    void baseUrlOverride_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("http loopback v4") << "http://127.0.0.1:8080/v3" << true;
        QTest::newRow("http loopback range") << "http://127.45.6.7:8080/v3" << true;
        QTest::newRow("http localhost") << "http://localhost:1234/v3" << true;
        QTest::newRow("http loopback v6") << "http://[::1]:1234/v3" << true;
        QTest::newRow("https loopback") << "https://127.0.0.1:8443/v3" << true;
        QTest::newRow("https remote") << "https://sendgrid.example.org/v3" << false;
        QTest::newRow("https provider host") << "https://api.sendgrid.com/v4" << false;
        QTest::newRow("http remote") << "http://api.sendgrid.com/v3" << false;
        QTest::newRow("http private range") << "http://10.0.0.5/v3" << false;
        // The text starts like a loopback address but names another host, so a plain prefix
        // comparison would wrongly accept it.
        QTest::newRow("http lookalike host") << "http://127.0.0.1.example.org/v3" << false;
        QTest::newRow("credentials in url") << "http://user:pw@127.0.0.1/v3" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/v3" << false;
        QTest::newRow("garbage") << "not a url" << false;
    }
    void baseUrlOverride() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        QCOMPARE(ClientConfig::is_acceptable_base_url(url), accepted);

        qputenv(ClientConfig::BASE_URL_ENV, url.toUtf8());
        test::LogCapture log;
        const QString chosen = ClientConfig::default_base_url();
        // Removed before the comparisons, because a failing one returns early and would leave the
        // override in place for later rows and tests.
        qunsetenv(ClientConfig::BASE_URL_ENV);
        QCOMPARE(chosen, accepted ? url : QString::fromLatin1(ClientConfig::DEFAULT_BASE_URL));
        QCOMPARE(log.contains(QStringLiteral("WARNING - Ignoring VONNEL_SENDGRID_BASE_URL")), !accepted);

        // A refused address given directly is not used either: the key never goes out in clear.
        ClientConfig c;
        c.api_key = KEY;
        c.base_url = url;
        SendGridClient client(c);
        QCOMPARE(client.config().base_url, accepted ? url : QString::fromLatin1(ClientConfig::DEFAULT_BASE_URL));
    }

    // An environment file (here or in a folder above) cannot redirect the key; the process environment can.
    void baseUrlOverrideIsNotTakenFromAnEnvironmentFile() {
        qunsetenv(ClientConfig::BASE_URL_ENV);
        QTemporaryDir dir;
        const QString envPath = dir.filePath(QStringLiteral(".env"));
        {
            // The inner block closes the file, which flushes its contents to disk before they are
            // loaded.
            QFile f(envPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The second variable is the control: its arrival proves the file was read, so the
            // absence of the first means it was skipped.
            f.write("VONNEL_SENDGRID_BASE_URL=http://127.0.0.1:9/v3\nH16_OTHER_VARIABLE=kept\n");
        }
        test::LogCapture log;
        DatabaseConfig::load_env_file(envPath);
        QVERIFY(!qEnvironmentVariableIsSet(ClientConfig::BASE_URL_ENV));
        QCOMPARE(qEnvironmentVariable("H16_OTHER_VARIABLE"), QStringLiteral("kept"));
        // Loading put this variable into the process environment, where it would otherwise outlast
        // the test.
        qunsetenv("H16_OTHER_VARIABLE");
        QVERIFY(log.contains(QStringLiteral("WARNING - Ignoring VONNEL_SENDGRID_BASE_URL in ")));
        QCOMPARE(ClientConfig::default_base_url(), QString::fromLatin1(ClientConfig::DEFAULT_BASE_URL));
    }

    void defaultsWithoutOverride() {
        // An override inherited from the shell that started the tests would otherwise change the
        // expected address.
        qunsetenv(ClientConfig::BASE_URL_ENV);
        const ClientConfig c;
        QCOMPARE(c.base_url, QStringLiteral("https://api.sendgrid.com/v3"));
        QCOMPARE(c.timeout, 30);
    }
};

// Generates a main() with a core application and no GUI. The .moc include after it is needed
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestSendGridClient)
#include "test_sendgrid_client.moc"
