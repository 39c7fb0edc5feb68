#include "services/sendgrid/client_config.h"
#include "settings_fixture.h"
#include "support/closed_port.h"
#include "support/imap_test_server.h"
#include "support/log_capture.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "ui/components/theme_colours.h"
#include "ui/settings/imap_test_worker.h"
#include "ui/settings/smtp_test_worker.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;

namespace {

const QString KEY = u"SG.abcdefghijklmnopqrstuvwxyz0123"_s;
// Plain accents, before the theme adapts them; compare them with a label through coloured(), not
// directly.
const char* SUCCESS = "#27ae60";
const char* WARNING = "#e67e22";
const char* FAILURE = "#e74c3c";

using Answer = SendGridStandin::Answer;

Answer json(const char* body, int status = 200) {
    Answer a;
    a.status = status;
    a.body = QByteArray(body);
    return a;
}

// The status colour as the theme writes it: the light looks darken an accent until it reads on the window.
bool coloured(QLabel* label, const char* colour) {
    // Sends "color: #27ae60;" through the theme, keeps what follows the colon, chops the semicolon
    // and trims, which leaves the bare colour to look for in the label's sheet. This way the check
    // holds in a look that darkens the accent.
    const QString themed = themed_style_sheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label->styleSheet().contains(themed.section(QLatin1Char(':'), 1).chopped(1).trimmed());
}

} // namespace

class TestSettingsConnections : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<SendGridStandin> m_standin;
    qsizetype m_seen = 0;

    // What the stand-in received since this case began.
    QList<SendGridStandin::Request> requests() const { return m_standin->requests().mid(m_seen); }

private slots:
    void initTestCase() {
        m_standin = std::make_unique<SendGridStandin>();
        QVERIFY2(m_standin->isRunning(), qPrintable(m_standin->error()));
        qputenv(ClientConfig::BASE_URL_ENV, m_standin->baseUrl().toUtf8());
    }
    void cleanupTestCase() {
        qunsetenv(ClientConfig::BASE_URL_ENV);
        m_standin.reset();
    }
    void init() {
        m_db = std::make_unique<TempDatabase>();
        clearStores();
        // Drops what an earlier case scripted. Unscripted requests still get an answer: the
        // profile is accepted and the tracking settings read as off, as the "21 characters" row
        // further down shows.
        m_standin->script(QMap<QString, QList<Answer>>{});
        m_seen = m_standin->requests().size();
    }
    // The empty factory and the empty path take back overrides that would otherwise reach the next
    // case. The stores are emptied here as well as in init, so the last case leaves no settings or
    // secrets behind.
    void cleanup() {
        ImapTestWorker::set_client_factory_for_testing({});
        SmtpTestWorker::set_ca_file_for_testing({});
        clearStores();
        m_db.reset();
    }

    // ---- SendGrid ------------------------------------------------------------------------------------------

    void sendgridTracking_data() {
        QTest::addColumn<QByteArray>("sub");
        QTest::addColumn<QByteArray>("click");
        QTest::addColumn<QByteArray>("open"); // a body, or "fail" for a 500 answer
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("opensEnabled");
        QTest::addColumn<bool>("clicksEnabled");
        const QByteArray on = R"({"enabled": true})";
        const QByteArray off = R"({"enabled": false})";
        QTest::newRow("all off") << off << off << off << u"\u2713 Connected | No tracking services enabled"_s
                                 << u"mailto"_s << false << false;
        QTest::newRow("only clicks") << off << on << off << u"\u2713 Connected | Enabled: Click Tracking"_s
                                     << u"mailto"_s << false << true;
        QTest::newRow("subscription and opens")
            << on << off << on << u"\u2713 Connected | Enabled: Subscription Tracking, Open Tracking"_s
            << u"sendgrid_tracking"_s << true << false;
        // A read that fails says nothing about the account: the cards stay as they were.
        QTest::newRow("reads fail")
            << QByteArray("fail") << QByteArray("fail") << QByteArray("fail")
            << u"\u2713 Connected | Could not check: Subscription Tracking, Click Tracking, Open Tracking"_s
            << u"sendgrid_tracking"_s << false << false;
        // A mixed outcome: the setting that could not be read is named apart from the enabled
        // ones, and its check box stays disabled.
        QTest::newRow("open read fails")
            << on << on << QByteArray("fail")
            << u"\u2713 Connected | Enabled: Subscription Tracking, Click Tracking | Could not check: Open Tracking"_s
            << u"sendgrid_tracking"_s << false << true;
    }
    void sendgridTracking() {
        QFETCH(QByteArray, sub);
        QFETCH(QByteArray, click);
        QFETCH(QByteArray, open);
        QFETCH(QString, status);
        QFETCH(QString, method);
        QFETCH(bool, opensEnabled);
        QFETCH(bool, clicksEnabled);
        auto answer = [](const QByteArray& body) {
            return body == "fail" ? json(R"({"errors": []})", 500) : json(body.constData());
        };
        // Only the three settings are scripted. The profile request keeps its default answer, so
        // the connection itself succeeds in each row.
        m_standin->script({{u"GET /v3/tracking_settings/subscription"_s, {answer(sub)}},
                           {u"GET /v3/tracking_settings/click"_s, {answer(click)}},
                           {u"GET /v3/tracking_settings/open"_s, {answer(open)}}});
        // Stored before the page is built, which reads it on loading. By itself "url" shows as the
        // sendgrid_tracking card, as the "reads fail" row proves; a subscription setting read as
        // off moves the choice to mailto.
        get_settings_manager()->set_unsubscribe_method(u"url"_s);
        SettingsView v;
        find<QLineEdit>(v, "apiKeyEdit")->setText(KEY);
        QSignalSpy done(&v, &SettingsView::sendgrid_test_finished);
        find<QPushButton>(v, "sendgridTestButton")->click();
        QVERIFY(done.wait(10000));
        auto* label = find<QLabel>(v, "sendgridTestStatus");
        QCOMPARE(label->text(), status);
        // Success even in the rows with failed reads: the key was accepted, and the text alone
        // tells what could not be checked.
        QVERIFY(coloured(label, SUCCESS));
        QCOMPARE(selected(v, "unsubCards"), method);
        QCOMPARE(find<QCheckBox>(v, "trackOpensCheck")->isEnabled(), opensEnabled);
        QCOMPARE(find<QCheckBox>(v, "trackClicksCheck")->isEnabled(), clicksEnabled);
        // One profile request and the three settings, each with the typed key.
        const auto seen = requests();
        QCOMPARE(seen.size(), 4);
        // Only the profile request has a fixed place; the order of the other three is left open.
        QCOMPARE(seen[0].path, u"/v3/user/profile"_s);
        for (const auto& r : seen)
            QCOMPARE(r.headers.value(u"authorization"_s), u"Bearer "_s + KEY);
        QVERIFY(find<QPushButton>(v, "sendgridTestButton")->isEnabled());
    }

    // The length limit lies between the last two rows: "SG." and 17 letters make 20 characters and
    // are refused, one letter more is accepted. The refusal names the prefix even when the length
    // is at fault, and blanks alone count as no key.
    void sendgridKeyChecks_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("expectedRequests");
        QTest::newRow("empty") << u"   "_s << u"Enter an API key first"_s << 0;
        QTest::newRow("no prefix") << u"XX.abcdefghijklmnopqrstuvwxyz"_s << u"API key should start with 'SG.'"_s << 0;
        QTest::newRow("20 characters") << u"SG.abcdefghijklmnopq"_s << u"API key should start with 'SG.'"_s << 0;
        QTest::newRow("21 characters") << u"SG.abcdefghijklmnopqr"_s
                                       << u"\u2713 Connected | No tracking services enabled"_s << 4;
    }
    void sendgridKeyChecks() {
        QFETCH(QString, key);
        QFETCH(QString, status);
        QFETCH(int, expectedRequests);
        SettingsView v;
        find<QLineEdit>(v, "apiKeyEdit")->setText(key);
        QSignalSpy done(&v, &SettingsView::sendgrid_test_finished);
        v._test_sendgrid();
        // A key refused by the page has its status set when the call returns, so there is nothing
        // to wait for. An accepted one costs four requests: the profile and three tracking
        // settings.
        if (expectedRequests > 0)
            QVERIFY(done.wait(10000));
        QCOMPARE(find<QLabel>(v, "sendgridTestStatus")->text(), status);
        QCOMPARE(requests().size(), expectedRequests);
    }

    void sendgridRejectedKeyKeepsWhatWasLearnt() {
        SettingsView v;
        // Hands the page a finished result directly, with subscription tracking on and the other
        // two off, to give it something learnt without any request.
        v._on_sendgrid_test_finished(SendGridTestWorker::Result{true, false, QString(), TrackingState::ON,
                                                                TrackingState::OFF, TrackingState::OFF});
        QCOMPARE(selected(v, "unsubCards"), u"sendgrid_tracking"_s);
        m_standin->script(u"GET /v3/user/profile"_s, {json(R"({"errors": [{"message": "bad key"}]})", 401)});
        find<QLineEdit>(v, "apiKeyEdit")->setText(KEY);
        QSignalSpy done(&v, &SettingsView::sendgrid_test_finished);
        v._test_sendgrid();
        QVERIFY(done.wait(10000));
        auto* label = find<QLabel>(v, "sendgridTestStatus");
        QCOMPARE(label->text(), u"Connection failed: Authentication failed - invalid API key"_s);
        QVERIFY(coloured(label, FAILURE));
        QVERIFY(v.subscription_tracking() == TrackingState::ON);
        QVERIFY(card(v, "unsubCards", "sendgrid_tracking")->isEnabled());
        // The profile is asked for first, and its 401 ends the test before the three tracking
        // reads are sent.
        QCOMPARE(requests().size(), 1);
    }

    void sendgridTestRunsOffTheGuiThread() {
        Answer slow = json(R"({"username": "x"})");
        // Long enough to act while the test runs. In 0.8 s a 20 ms timer can fire about 40 times;
        // the case asks for 10, which leaves room for a slow machine, whereas a blocked event loop
        // would give next to none.
        slow.stall_seconds = 0.8;
        m_standin->script(u"GET /v3/user/profile"_s, {slow});
        SettingsView v;
        find<QLineEdit>(v, "apiKeyEdit")->setText(KEY);
        QSignalSpy done(&v, &SettingsView::sendgrid_test_finished);
        auto* button = find<QPushButton>(v, "sendgridTestButton");
        button->click();
        // The click returned at once; the event loop runs while the request waits.
        QVERIFY(v.is_sendgrid_test_running());
        QVERIFY(!button->isEnabled());
        QCOMPARE(find<QLabel>(v, "sendgridTestStatus")->text(), u"Testing connection..."_s);
        QTimer tick;
        int ticks = 0;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(20);
        // Called directly because the disabled button would ignore a click. The page must refuse
        // the second start by itself and only change the label.
        v._test_sendgrid();
        QCOMPARE(find<QLabel>(v, "sendgridTestStatus")->text(), u"Test already in progress..."_s);
        QVERIFY(done.wait(10000));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(button->isEnabled());
        QCOMPARE(requests().size(), 4); // the second press started nothing
    }

    void sendgridTestAtLoadUsesTheStoredKey() {
        m_standin->script(u"GET /v3/tracking_settings/subscription"_s, {json(R"({"enabled": true})")});
        get_credential_store()->store(CredentialType::SENDGRID_API_KEY, KEY);
        get_settings_manager()->set_email_provider(u"sendgrid"_s);
        get_settings_manager()->set_unsubscribe_method(u"mailto"_s);
        LogCapture log;
        SettingsView v;
        // Nothing waits on the network while the page is built.
        QCOMPARE(requests().size(), 0);
        // The stored key is used without being put into the field.
        QVERIFY(find<QLineEdit>(v, "apiKeyEdit")->text().isEmpty());
        // In time although the page already exists: the test at load starts from the event loop,
        // which has not run since the page was built.
        QSignalSpy done(&v, &SettingsView::sendgrid_test_finished);
        QVERIFY(done.wait(10000));
        // value(0) gives an empty request if none came, so the comparison fails instead of the
        // program crashing.
        QCOMPARE(requests().value(0).headers.value(u"authorization"_s), u"Bearer "_s + KEY);
        QCOMPARE(selected(v, "unsubCards"), u"sendgrid_tracking"_s);
        QVERIFY(!v.has_unsaved_changes()); // part of the load, not a change of the user's
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(KEY), qPrintable(line));

        // Any other stored provider: no test at load.
        get_settings_manager()->set_email_provider(u"SendGrid"_s);
        SettingsView other;
        // A test at load would start late, from the event loop, so the loop gets 100 ms before its
        // absence is checked. The 4 requests are those of the first page.
        QTest::qWait(100);
        QVERIFY(!other.is_sendgrid_test_running());
        QCOMPARE(requests().size(), 4);

        // A stored key too short to be one is named at load, without a request.
        get_settings_manager()->set_email_provider(u"sendgrid"_s);
        get_credential_store()->store(CredentialType::SENDGRID_API_KEY, u"SG.short"_s);
        SettingsView shortKey;
        // Retried, because this message too is set only after the page has been built.
        QTRY_COMPARE(find<QLabel>(shortKey, "sendgridTestStatus")->text(), u"API key should start with 'SG.'"_s);
        QCOMPARE(requests().size(), 4);
    }

    // ---- SMTP ----------------------------------------------------------------------------------------------

    void smtpTestConnects_data() {
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("start");
        // An empty password field falls back on the stored password, so the first two rows must
        // end alike. The texts are beginnings only: the host, or the reason for the refusal,
        // follows.
        QTest::newRow("good login") << u"s3cret word"_s << QString() << true << u"Connected and logged in to "_s;
        QTest::newRow("stored password") << QString() << u"s3cret word"_s << true << u"Connected and logged in to "_s;
        QTest::newRow("wrong password") << u"not it"_s << QString() << false << u"Login failed: "_s;
    }
    void smtpTestConnects() {
        QFETCH(QString, typedPassword);
        QFETCH(QString, storedPassword);
        QFETCH(bool, ok);
        QFETCH(QString, start);
        SmtpTestServer::Options options;
        options.mode = SmtpTestServer::Mode::StartTls;
        options.username = u"mailer"_s;
        options.password = u"s3cret word"_s;
        SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        // Makes the worker accept the test server's certificate; without it the TLS handshake
        // would fail before any login.
        SmtpTestWorker::set_ca_file_for_testing(server.caFile());
        if (!storedPassword.isEmpty())
            get_credential_store()->store(CredentialType::SMTP_PASSWORD, storedPassword);
        // Starts before the page exists, so lines logged while it is built are searched for the
        // passwords too.
        LogCapture log;
        SettingsView v;
        find<QLineEdit>(v, "smtpHostEdit")->setText(server.host());
        find<QSpinBox>(v, "smtpPortSpin")->setValue(server.port());
        find<QLineEdit>(v, "smtpUsernameEdit")->setText(u"mailer"_s);
        find<QLineEdit>(v, "smtpPasswordEdit")->setText(typedPassword);
        QSignalSpy done(&v, &SettingsView::smtp_test_finished);
        find<QPushButton>(v, "smtpTestButton")->click();
        // Read right after the click, while the event loop has not run: the button is disabled by
        // the click itself, not by a later signal.
        QVERIFY(!find<QPushButton>(v, "smtpTestButton")->isEnabled());
        QVERIFY(done.wait(20000));
        auto* label = find<QLabel>(v, "smtpTestStatus");
        QVERIFY2(label->text().startsWith(start), qPrintable(label->text()));
        QVERIFY(coloured(label, ok ? SUCCESS : FAILURE));
        QVERIFY(server.messages().isEmpty()); // a test sends nothing
        // Both words are looked for in each row, since a failure text built from the server's
        // reply could carry the password just as a log line could.
        for (const QString& secret : {u"s3cret word"_s, u"not it"_s}) {
            QVERIFY(!label->text().contains(secret));
            for (const QString& line : log.lines())
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

    // One page goes through four states in turn: no host, a closed port, a server without
    // STARTTLS, and that same server with TLS switched off. The steps build on each other, so
    // their order matters.
    void smtpTestFailures() {
        SettingsView v;
        auto* label = find<QLabel>(v, "smtpTestStatus");
        v._test_smtp();
        QCOMPARE(label->text(), u"Enter SMTP host first"_s);
        QVERIFY(coloured(label, WARNING));

        // Nothing listening: a failure, never "valid".
        const quint16 port = closedLoopbackPort();
        // 0 stands for no port found, in which case the next attempt would prove nothing.
        QVERIFY(port != 0);
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"127.0.0.1"_s);
        find<QSpinBox>(v, "smtpPortSpin")->setValue(port);
        // Serves all three attempts: each wait() ends with the next emission. The missing host
        // above needs no wait, as its message is set within the call.
        QSignalSpy done(&v, &SettingsView::smtp_test_finished);
        v._test_smtp();
        QVERIFY(done.wait(20000));
        QVERIFY2(label->text().startsWith(u"Connection failed: "_s), qPrintable(label->text()));
        QVERIFY(coloured(label, FAILURE));

        // A plain server cannot give the STARTTLS that TLS asks for.
        SmtpTestServer plain(SmtpTestServer::Options{});
        QVERIFY2(plain.isRunning(), qPrintable(plain.error()));
        // Only the port changes; the host typed above stays.
        find<QSpinBox>(v, "smtpPortSpin")->setValue(plain.port());
        v._test_smtp();
        QVERIFY(done.wait(20000));
        QVERIFY2(label->text().startsWith(u"Connection failed: "_s), qPrintable(label->text()));
        // The same server now succeeds, so the failure before it came from the demand for TLS. The
        // username is still empty, hence no login.
        find<QCheckBox>(v, "smtpTlsCheck")->setChecked(false);
        v._test_smtp();
        QVERIFY(done.wait(20000));
        QCOMPARE(label->text(), u"Connected to %1:%2 (no login tried)"_s.arg(plain.host()).arg(plain.port()));
    }

    // ---- IMAP ----------------------------------------------------------------------------------------------

    void imapTest_data() {
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<bool>("smtpCredentials");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("trusted"); // the server's self-signed certificate
        const QString good = ImapTestServer::password();
        QTest::newRow("implicit TLS") << true << false << good << u"INBOX"_s << u"Connected! 2 messages in INBOX"_s
                                      << QString::fromLatin1(SUCCESS) << true;
        QTest::newRow("STARTTLS on the plain port")
            << false << false << good << u"INBOX"_s << u"Connected! 2 messages in INBOX"_s
            << QString::fromLatin1(SUCCESS) << true;
        // The folder is blank here, and the expected text shows that blanks stand for INBOX.
        QTest::newRow("stored SMTP credentials")
            << true << true << good << u"  "_s << u"Connected! 2 messages in INBOX"_s << QString::fromLatin1(SUCCESS)
            << true;
        // Orange and not red: connection and login worked, and only the folder is wrong.
        QTest::newRow("missing folder") << true << false << good << u"Archive/Old"_s
                                        << u"Connected but folder 'Archive/Old' not found"_s
                                        << QString::fromLatin1(WARNING) << true;
        QTest::newRow("refused login") << true << false << u"wrong"_s << u"INBOX"_s << u"Login failed: "_s
                                       << QString::fromLatin1(FAILURE) << true;
        // SSL off, yet TLS: the message says why.
        QTest::newRow("STARTTLS with an untrusted certificate")
            << false << false << good << u"INBOX"_s
            << u"Connection failed: TLS handshake with localhost failed: The certificate is self-signed, and "
               "untrusted. SSL is off in the settings, but the server offers STARTTLS, so the connection was "
               "switched to TLS before logging in: the password is never sent unencrypted when encryption is "
               "offered. Give the server a certificate this computer trusts."_s
            << QString::fromLatin1(FAILURE) << false;
    }
    void imapTest() {
        QFETCH(bool, ssl);
        QFETCH(bool, smtpCredentials);
        QFETCH(QString, password);
        QFETCH(QString, folder);
        QFETCH(QString, status);
        QFETCH(QString, colour);
        QFETCH(bool, trusted);
        ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Two messages are stored, the number the success texts report.
        QVERIFY(server.save("From: a@example.org\r\nSubject: one\r\n\r\nx\r\n"));
        QVERIFY(server.save("From: b@example.org\r\nSubject: two\r\n\r\ny\r\n"));
        // Reading mail can set flags such as Seen; comparing them before and after shows that the
        // test leaves the mailbox alone.
        const auto before = server.flags();
        // With an empty list the client knows no issuer for the server's certificate, and the
        // handshake fails as the last row expects.
        const auto ca = trusted ? server.caCertificates() : QList<QSslCertificate>();
        // The certificates are captured by value, because the worker class keeps the factory until
        // cleanup, after this function's variables are gone. The last constructor argument is the
        // time-out in milliseconds.
        ImapTestWorker::set_client_factory_for_testing([ca](const QString& h, quint16 p, bool s) {
            auto c = std::make_unique<ImapClient>(h, p, s, 5000);
            c->add_ca_certificates(ca);
            return c;
        });
        get_settings_manager()->set_email_provider(u"smtp"_s);
        get_settings_manager()->set_imap_use_smtp_credentials(smtpCredentials);
        if (smtpCredentials) {
            // The fields are empty; what is stored serves.
            get_settings_manager()->set_value(SettingsManager::KEY_SMTP_USERNAME, ImapTestServer::user());
            get_credential_store()->store(CredentialType::SMTP_PASSWORD, password);
        }
        SettingsView v;
        // The page loads the stored username into its field. Emptying it proves that the test
        // falls back on the stored value.
        if (smtpCredentials)
            find<QLineEdit>(v, "smtpUsernameEdit")->clear();
        find<QCheckBox>(v, "inboxScanningCheck")->setChecked(true);
        // The last row's message repeats this host, so the two have to agree.
        find<QLineEdit>(v, "imapHostEdit")->setText(u"localhost"_s);
        // Implicit TLS has a port of its own. With SSL off the plain port is used, where the
        // connection is switched to TLS by STARTTLS.
        find<QSpinBox>(v, "imapPortSpin")->setValue(ssl ? server.tlsPort() : server.plainPort());
        find<QCheckBox>(v, "imapSslCheck")->setChecked(ssl);
        if (!smtpCredentials) {
            find<QLineEdit>(v, "imapUsernameEdit")->setText(ImapTestServer::user());
            find<QLineEdit>(v, "imapPasswordEdit")->setText(password);
        }
        find<QLineEdit>(v, "imapFolderEdit")->setText(folder);
        LogCapture log;
        QSignalSpy done(&v, &SettingsView::imap_test_finished);
        find<QPushButton>(v, "imapTestButton")->click();
        QVERIFY(!find<QPushButton>(v, "imapTestButton")->isEnabled());
        QCOMPARE(find<QLabel>(v, "imapTestStatus")->text(), u"Testing..."_s);
        // The second start only changes the label, which the result of the first then overwrites.
        v._test_imap();
        QCOMPARE(find<QLabel>(v, "imapTestStatus")->text(), u"Test already in progress..."_s);
        QVERIFY(done.wait(20000));
        auto* label = find<QLabel>(v, "imapTestStatus");
        // Compares the beginning, as a refused login is followed by a reason that the row does not
        // spell out.
        QVERIFY2(label->text().startsWith(status), qPrintable(label->text()));
        QVERIFY(coloured(label, colour.toLatin1().constData()));
        QVERIFY(find<QPushButton>(v, "imapTestButton")->isEnabled());
        // Retried, because the worker may still be winding up when its result arrives.
        QTRY_VERIFY(!v.is_imap_test_running());
        QCOMPARE(server.flags(), before); // read-only
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(ImapTestServer::password()), qPrintable(line));
    }

    // The checks come in a fixed order, host before credentials, and each step below supplies what
    // the last message asked for to reach the next. No server is needed, since no attempt starts.
    void imapTestChecksItsInput() {
        get_settings_manager()->set_email_provider(u"smtp"_s);
        get_settings_manager()->set_imap_use_smtp_credentials(true);
        SettingsView v;
        auto* label = find<QLabel>(v, "imapTestStatus");
        v._test_imap();
        QCOMPARE(label->text(), u"Enter IMAP host first"_s);
        QVERIFY(coloured(label, WARNING));
        find<QLineEdit>(v, "imapHostEdit")->setText(u"imap.example.org"_s);
        v._test_imap();
        // The stores were emptied by init, so there are no SMTP credentials to borrow.
        QCOMPARE(label->text(), u"Configure SMTP credentials first"_s);
        cards(v, "imapCredCards")->set_selected(u"separate_creds"_s);
        // A username without a password is still refused.
        find<QLineEdit>(v, "imapUsernameEdit")->setText(u"reader"_s);
        v._test_imap();
        QCOMPARE(label->text(), u"Enter IMAP username and password"_s);
        QVERIFY(!v.is_imap_test_running());
    }

    void imapSilentServerTimesOut() {
        QTcpServer silent;
        // Port 0 lets the system pick a free one. Connections are accepted by the system, but
        // nobody ever writes to them, so a client waits in vain for the IMAP greeting.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        ImapTestWorker::set_client_factory_for_testing(
            [](const QString& h, quint16 p, bool s) { return std::make_unique<ImapClient>(h, p, s, 300); });
        SettingsView v;
        cards(v, "imapCredCards")->set_selected(u"separate_creds"_s);
        find<QLineEdit>(v, "imapHostEdit")->setText(u"127.0.0.1"_s);
        find<QSpinBox>(v, "imapPortSpin")->setValue(silent.serverPort());
        // Without SSL the client waits for the greeting instead of starting a TLS handshake.
        find<QCheckBox>(v, "imapSslCheck")->setChecked(false);
        find<QLineEdit>(v, "imapUsernameEdit")->setText(u"reader"_s);
        find<QLineEdit>(v, "imapPasswordEdit")->setText(u"pw"_s);
        QSignalSpy done(&v, &SettingsView::imap_test_finished);
        v._test_imap();
        QVERIFY(done.wait(10000));
        // The 15 s are fixed wording: the client made here gives up after 300 ms.
        QCOMPARE(find<QLabel>(v, "imapTestStatus")->text(), u"Connection timed out after 15s"_s);
        QVERIFY(coloured(find<QLabel>(v, "imapTestStatus"), FAILURE));
    }

    void imapTestOutlivesItsPage() {
        // Declared before the page and alive to the end of the case, so the attempt ends by its
        // time-out and not by a closed connection.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        // 2600 ms is longer than the 2 s that cleanup() waits, so the attempt is still running,
        // with about 0.6 s to go, when the page is destroyed. The 1500 ms wait at the end covers
        // that rest.
        ImapTestWorker::set_client_factory_for_testing(
            [](const QString& h, quint16 p, bool s) { return std::make_unique<ImapClient>(h, p, s, 2600); });
        auto v = std::make_unique<SettingsView>();
        cards(*v, "imapCredCards")->set_selected(u"separate_creds"_s);
        find<QLineEdit>(*v, "imapHostEdit")->setText(u"127.0.0.1"_s);
        find<QSpinBox>(*v, "imapPortSpin")->setValue(silent.serverPort());
        find<QCheckBox>(*v, "imapSslCheck")->setChecked(false);
        find<QLineEdit>(*v, "imapUsernameEdit")->setText(u"reader"_s);
        find<QLineEdit>(*v, "imapPasswordEdit")->setText(u"pw"_s);
        QSignalSpy done(v.get(), &SettingsView::imap_test_finished);
        v->_test_imap();
        QVERIFY(v->is_imap_test_running());
        v->cleanup(); // waits its 2 s, then lets the attempt finish on its own
        // The page counts the test as over and frees its button although the attempt itself goes
        // on.
        QVERIFY(!v->is_imap_test_running());
        QVERIFY(find<QPushButton>(*v, "imapTestButton")->isEnabled());
        v.reset();
        // The attempt ends on its own after its time-out; nobody hears it, nothing breaks.
        QTest::qWait(1500);
        // The spy may outlive the page and keeps its count: 0 shows that neither cleanup() nor the
        // late end of the attempt was reported as a result.
        QCOMPARE(done.count(), 0);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include below it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestSettingsConnections)
#include "test_settings_connections.moc"
