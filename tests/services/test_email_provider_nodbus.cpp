// Runs without a session bus: the credential store keeps its secrets in memory, as on a desktop without a
// Secret Service.
#include "models/delivery_log.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/rate_limiter_registry.h"
#include "services/sendgrid/client_config.h"
#include "services/sendgrid_provider.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_sender.h"
#include "support/delivery_rows.h"
#include "support/log_capture.h"
#include "support/sendgrid_standin.h"
#include "support/smtp_test_server.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;
using Mode = test::SmtpTestServer::Mode;

namespace {

// Both accessors hand out process-wide objects, so what one test writes through them is still
// there for the next unless init or the test itself replaces it.
SettingsManager* settings() {
    return get_settings_manager();
}
CredentialStore* secrets() {
    return get_credential_store();
}

// Selects SMTP and writes a full set of connection settings in one go. Port and TLS are taken as
// QVariant so that a test can store them as text, as a number or as nothing at all. An empty
// password deletes the secret rather than storing an empty one, so a password from an earlier call
// cannot linger.
void configureSmtp(const QString& host, const QVariant& port, const QString& user, const QString& password,
                   const QVariant& tls = false) {
    settings()->set_email_provider(QStringLiteral("smtp"));
    settings()->set_value(SettingsManager::KEY_SMTP_HOST, host);
    settings()->set_value(SettingsManager::KEY_SMTP_PORT, port);
    settings()->set_value(SettingsManager::KEY_SMTP_USERNAME, user);
    settings()->set_value(SettingsManager::KEY_SMTP_USE_TLS, tls);
    if (password.isEmpty())
        secrets()->delete_(CredentialType::SMTP_PASSWORD);
    else
        secrets()->store(CredentialType::SMTP_PASSWORD, password);
}

// The cast is to a reference, so a sender of another kind throws std::bad_cast and fails the test
// instead of giving a null pointer. The result refers into services, which must stay alive while
// it is used.
const SMTPSender& smtpSender(const EmailServices& services) {
    return dynamic_cast<const SMTPSender&>(*services.sender);
}

// when: the row's last status change; sentAt and account: when and by whom the message went out.
void addDelivery(Session& session, const QString& status, const std::optional<QString>& messageId, const DateTime& when,
                 const OptDateTime& sentAt, const std::optional<QString>& account) {
    // One moment fills timestamp, created_at and updated_at, so only sent_at and sent_account can
    // tell a send of today from a mere status change of today. Campaign 1 and subscriber 1 are not
    // created here; the caller has to switch foreign keys off first.
    session.exec("INSERT INTO delivery_logs (campaign_id, subscriber_id, sendgrid_message_id, status, timestamp, "
                 "error_message, created_at, updated_at, sent_at, sent_account) VALUES (1, 1, ?, ?, ?, NULL, ?, ?, "
                 "?, ?)",
                 messageId, status, when, when, when, sentAt, account);
}

} // namespace

// The facades, limiters, settings and secrets under test are shared by the whole process, so the
// tests depend on init to start clean. Tests that touch rows or build services also open a
// temporary database of their own.
class TestEmailProvider : public QObject {
    Q_OBJECT
private slots:
    // A failure here makes QtTest skip all the tests. That matters because init deletes both
    // credentials, which must not happen in a real keyring.
    void initTestCase() { QVERIFY(!secrets()->is_secure()); }

    // QtTest calls this before each test function and again before each data row. Facades go
    // first, then the limiters and secrets, so neither a cached sender nor a daily count carries
    // over. SendGrid without a key is the starting point; the SMTP host, port, user and TLS
    // settings are not touched, so a test that needs them calls configureSmtp.
    void init() {
        reset_email_provider();
        reset_sendgrid_provider();
        RateLimiterRegistry::instance().clear();
        secrets()->delete_(CredentialType::SENDGRID_API_KEY);
        secrets()->delete_(CredentialType::SMTP_PASSWORD);
        settings()->set_email_provider(QStringLiteral("sendgrid"));
    }

    // Identity is compared, not content: two calls must give the same object, and a reset must
    // lead to a different one.
    void accessor_gives_one_facade_until_reset() {
        const auto a = get_email_provider();
        QCOMPARE(get_email_provider(), a);
        reset_email_provider();
        QVERIFY(get_email_provider() != a);
        const auto s = get_sendgrid_provider();
        QCOMPARE(get_sendgrid_provider(), s);
    }

    // Separates what is_configured reports from what get_services builds. The two can differ, so
    // the table has a column for the first and two for the port and TLS flag that end up in the
    // sender.
    void smtp_configuration_data() {
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<QVariant>("tls");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<int>("builtPort");
        QTest::addColumn<bool>("builtTls");
        // An invalid QVariant plays the port that was never saved. is_configured then says no, yet
        // services are still built, with port 587.
        QTest::newRow("port never saved") << QVariant() << QVariant(true) << false << 587 << true;
        // Both values arrive as text: "2525" has to become the number 2525, and "FALSE" has to be
        // read without regard to case.
        QTest::newRow("text port, TLS text FALSE")
            << QVariant(QStringLiteral("2525")) << QVariant(QStringLiteral("FALSE")) << true << 2525 << false;
        QTest::newRow("TLS text True") << QVariant(465) << QVariant(QStringLiteral("True")) << true << 465 << true;
        // "yes" is neither true nor false, so TLS ends up off and the log has to say so.
        QTest::newRow("TLS text yes is off") << QVariant(25) << QVariant(QStringLiteral("yes")) << true << 25 << false;
    }
    // Runs once for each row above: stores the settings, builds the services through a fresh
    // facade and reads the result back from the sender's own config.
    void smtp_configuration() {
        QFETCH(QVariant, port);
        QFETCH(QVariant, tls);
        QFETCH(bool, configured);
        QFETCH(int, builtPort);
        QFETCH(bool, builtTls);
        test::TempDatabase db;
        configureSmtp(QStringLiteral("mail.example.org"), port, QStringLiteral("mailer"), QStringLiteral("pw"), tls);
        // The capture starts before the provider exists, so that whatever is logged while the
        // settings are read and the services built falls into it.
        test::LogCapture log;
        EmailProvider provider;
        QCOMPARE(provider.get_provider_type(), QStringLiteral("smtp"));
        QCOMPARE(provider.is_configured(), configured);
        const auto services = provider.get_services();
        QVERIFY(services);
        QCOMPARE(services->provider_type, QStringLiteral("smtp"));
        QCOMPARE(smtpSender(*services).config().port, builtPort);
        QCOMPARE(smtpSender(*services).config().use_tls, builtTls);
        // configureSmtp stores no timeout, so 30 is the value used when none was set by the test.
        QCOMPARE(smtpSender(*services).config().timeout, 30);
        // A stored value the sender cannot take as written is replaced, and that is said.
        const bool replaced = tls.typeId() == QMetaType::QString &&
                              tls.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) != 0 &&
                              tls.toString().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
        // Comparing two booleans checks both directions: the message must appear for "yes" and
        // must be absent for "True", "FALSE" and a real bool, whose type is not QString.
        QCOMPARE(log.contains(QStringLiteral("Setting smtp/use_tls: the stored value \"%1\" is not used as written; "
                                             "using false")
                                  .arg(tls.toString())),
                 replaced);
    }

    // Goes through the ways of having no services: no API key, no user name, a port that is not a
    // number and an unknown provider. One provider object lives through all of them, so each step
    // also shows that changed settings are read again instead of being remembered.
    void absent_services() {
        test::TempDatabase db;
        test::LogCapture log;
        EmailProvider provider;
        QVERIFY(!provider.is_configured());
        QVERIFY(!provider.get_services());
        QVERIFY(log.contains(QStringLiteral("Cannot create SendGrid services - API key not configured")));

        // Host, port and password are all present here, so the empty user name alone makes the
        // configuration incomplete.
        configureSmtp(QStringLiteral("mail.example.org"), 587, QString(), QStringLiteral("pw"));
        QVERIFY(!provider.get_services());
        QVERIFY(log.contains(QStringLiteral("Cannot create SMTP services - configuration incomplete")));

        // A port that is no number gives no services rather than an error escaping to the send path.
        configureSmtp(QStringLiteral("mail.example.org"), QStringLiteral("abc"), QStringLiteral("u"),
                      QStringLiteral("pw"));
        QVERIFY(!provider.get_services());

        // The unknown name is accepted when it is stored and shows up only when the provider is
        // used, as a null result, a log line or a failed connection test, not as an exception.
        settings()->set_email_provider(QStringLiteral("carrier-pigeon"));
        QVERIFY(!provider.is_configured());
        QVERIFY(!provider.get_services());
        QVERIFY(log.contains(QStringLiteral("Unknown provider type: carrier-pigeon")));
        QCOMPARE(provider.test_connection(), qMakePair(false, QStringLiteral("Unknown provider: carrier-pigeon")));
        const QMap<QString, int> status = provider.get_rate_limit_status();
        // The default of -1 tells a missing "sent" entry from a real zero. The other two entries
        // need no such default, because a missing one would read 0 and not 100.
        QCOMPARE(status.value(QStringLiteral("sent"), -1), 0);
        QCOMPARE(status.value(QStringLiteral("remaining")), 100);
        QCOMPARE(status.value(QStringLiteral("limit")), 100);
    }

    // Follows one facade through a wrong password, a corrected one and a new user name. The sender
    // must be rebuilt after both changes, while the limiter may change only with the account.
    void new_secret_reaches_the_next_send() {
        test::TempDatabase db;
        // The server knows one login, mailer with "right", so the same message is refused before
        // the password is corrected and accepted after.
        test::SmtpTestServer server({Mode::Plain, QStringLiteral("mailer"), QStringLiteral("right")});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        configureSmtp(server.host(), server.port(), QStringLiteral("mailer"), QStringLiteral("wrong"));
        const EmailMessage message(QStringLiteral("to@example.org"), QStringLiteral("S"), QStringLiteral("<p>x</p>"),
                                   QStringLiteral("from@example.org"), QStringLiteral("F"));

        const auto provider = get_email_provider();
        const auto before = provider->get_services();
        QVERIFY(before);
        QCOMPARE(provider->get_services()->sender, before->sender); // cached
        QCOMPARE(toString(before->sender->send(message).status), QStringLiteral("unauthorized"));
        // Puts a recognisable count of 1 into the limiter by hand, since the sender does not count
        // its own sends: after the successful send below the count is still 1.
        before->rate_limiter->record_send();

        // Saved in Settings while the program runs: no restart, no provider switch.
        secrets()->store(CredentialType::SMTP_PASSWORD, QStringLiteral("right"));
        const auto after = provider->get_services();
        QVERIFY(after->sender != before->sender);
        QVERIFY(after->sender->send(message).success);
        QCOMPARE(server.messages().size(), 1);
        // Same account, same allowance: the rebuild does not hand out a fresh daily count.
        QCOMPARE(after->rate_limiter, before->rate_limiter);
        QCOMPARE(after->rate_limiter->get_sent_today(), 1);

        // A changed connection setting is a new account with a limiter of its own.
        settings()->set_value(SettingsManager::KEY_SMTP_USERNAME, QStringLiteral("other"));
        // Only the user name differs. An SMTP account key has the form user@host:port, so this is
        // another account even though server and password are the same.
        const auto third = provider->get_services();
        QVERIFY(third->sender != after->sender);
        QVERIFY(third->rate_limiter != after->rate_limiter);
        QCOMPARE(smtpSender(*third).config().username, QStringLiteral("other"));
    }

    // Checks that both facades follow a changed API key and meet in one limiter per key, although
    // each one is asked for its services separately.
    void sendgrid_key_change_and_shared_limiter() {
        test::TempDatabase db;
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        // Points the client at the local test server. It has to be set before the first services
        // are built, and is removed at the end so that later tests do not inherit it.
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.first"));

        const auto general = get_email_provider()->get_services();
        const auto sendgrid = get_sendgrid_provider()->get_services();
        QVERIFY(general && sendgrid);
        QCOMPARE(general->provider_type, QStringLiteral("sendgrid"));
        // Every send path of one account counts against one allowance.
        QCOMPARE(general->rate_limiter, sendgrid->rate_limiter);

        const EmailMessage message(QStringLiteral("to@example.org"), QStringLiteral("S"), QStringLiteral("<p>x</p>"),
                                   QStringLiteral("from@example.org"), QStringLiteral("F"));
        // Sent with the first services before the key changes, so that the server records one
        // request under each key.
        QVERIFY(general->sender->send(message).success);

        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.second"));
        const auto general2 = get_email_provider()->get_services();
        const auto sendgrid2 = get_sendgrid_provider()->get_services();
        QVERIFY(general2->sender != general->sender);
        // The second facade must have noticed the new key as well, though the key was changed
        // through the credential store and neither facade was told.
        QCOMPARE(sendgrid2->client->config().api_key, QStringLiteral("SG.second"));
        QVERIFY(general2->sender->send(message).success);
        QCOMPARE(general2->rate_limiter, sendgrid2->rate_limiter);
        // For SendGrid the key itself identifies the account, so a new key brings a new limiter.
        // This is the opposite of SMTP, where a new password keeps the old one.
        QVERIFY(general2->rate_limiter != general->rate_limiter);

        const auto requests = standin.requests();
        // One request for each of the two sends: fetching services and limiters must not contact
        // the provider.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer SG.first"));
        QCOMPARE(requests[1].headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer SG.second"));

        // A deleted key is no longer handed out.
        secrets()->delete_(CredentialType::SENDGRID_API_KEY);
        QVERIFY(!get_sendgrid_provider()->get_services());
        QVERIFY(!get_email_provider()->get_services());
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }

    // A restart restores each account's own sends since UTC midnight: not rows whose status changed today,
    // not another account's sends.
    void limiter_restarts_from_todays_sends() {
        // The clock stands at 15:00 on 10 June. The two moments below lie one second after and one
        // second before that day's midnight, which puts the boundary itself to the test.
        test::FakeClock clock(DateTime::fromParts(2024, 6, 10, 15, 0, 0));
        test::TempDatabase db;
        auto session = db.session();
        const DateTime today = DateTime::fromParts(2024, 6, 10, 0, 0, 1);
        const DateTime yesterday = DateTime::fromParts(2024, 6, 9, 23, 59, 59);
        const QString mailer =
            RateLimiterRegistry::account_key(QStringLiteral("smtp"), QStringLiteral("mailer@mail.example.org:587"));
        // The row carries a digest of the API key, so the account can be recognised again without
        // the key being written to the database.
        const QString sendgrid =
            RateLimiterRegistry::account_key(QStringLiteral("sendgrid"), account_digest(QStringLiteral("SG.key")));
        session->execScript("PRAGMA foreign_keys = OFF");
        addDelivery(*session, QStringLiteral("sent"), QStringLiteral("smtp-1"), today, today, mailer);
        addDelivery(*session, QStringLiteral("delivered"), QStringLiteral("smtp-2"), today, today, mailer);
        addDelivery(*session, QStringLiteral("bounced"), QStringLiteral("smtp-3"), today, today, mailer);
        // Sent yesterday, moved by today's events: not today's send.
        addDelivery(*session, QStringLiteral("opened"), QStringLiteral("smtp-4"), today, yesterday, mailer);
        // A failed and a queued row have neither a send time nor an account, so they count for
        // nobody although their status changed today.
        addDelivery(*session, QStringLiteral("failed"), std::nullopt, today, std::nullopt, std::nullopt);
        addDelivery(*session, QStringLiteral("queued"), std::nullopt, today, std::nullopt, std::nullopt);
        addDelivery(*session, QStringLiteral("sent"), QStringLiteral("sg-abc"), today, today, sendgrid);
        addDelivery(*session, QStringLiteral("opened"), std::nullopt, today, today, sendgrid); // no id returned
        // The provider is not handed this session, so the rows must be committed before it can
        // find them.
        session->commit();

        // Three for the mailer: sent, delivered and bounced all left today, while smtp-4 left
        // yesterday. Two for SendGrid, one of them without a message id, so the count must rest on
        // send time and account and not on the id.
        QCOMPARE(RateLimiterRegistry::count_sent_today(*session, mailer), 3);
        QCOMPARE(RateLimiterRegistry::count_sent_today(*session, sendgrid), 2);

        // A restart: a new process builds its services and finds today's count.
        configureSmtp(QStringLiteral("mail.example.org"), 587, QStringLiteral("mailer"), QStringLiteral("pw"));
        // init emptied the registry, so this limiter is created now and has to take its count from
        // the table: 3 used of 100 leaves the 97 checked below.
        const auto services = get_email_provider()->get_services();
        QCOMPARE(services->rate_limiter->account_key(), mailer);
        QCOMPARE(services->rate_limiter->get_sent_today(), 3);
        QCOMPARE(get_email_provider()->get_rate_limit_status().value(QStringLiteral("remaining")), 97);

        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.key"));
        // SMTP is still the selected provider at this point; the SendGrid facade works from its
        // key alone and does not follow that setting.
        QCOMPARE(get_sendgrid_provider()->get_services()->rate_limiter->get_sent_today(), 2);

        // Another SMTP account on the same server starts from its own (empty) day.
        configureSmtp(QStringLiteral("mail.example.org"), 587, QStringLiteral("volunteer"), QStringLiteral("pw"));
        QCOMPARE(get_email_provider()->get_services()->rate_limiter->get_sent_today(), 0);

        // The count belongs to its day.
        clock.set(DateTime::fromParts(2024, 6, 11, 0, 0, 5));
        // This is the limiter that reported 3 a moment ago. Nothing was rebuilt or reset; the move
        // to 11 June alone brings it back to 0.
        QCOMPARE(services->rate_limiter->get_sent_today(), 0);
    }

    // The status is read at the default of 100 first, then the limit is lowered to 40. Limiter and
    // status must both show the new value, and with nothing sent the remainder is 40 too. A limit
    // of 0 is refused with InvalidArgument.
    void set_daily_limit_reaches_the_cached_limiter() {
        test::TempDatabase db;
        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.key"));
        SendGridProvider provider;
        QCOMPARE(provider.get_rate_limit_status().value(QStringLiteral("limit")), 100);
        provider.set_daily_limit(40);
        QCOMPARE(provider.get_services()->rate_limiter->daily_limit(), 40);
        QCOMPARE(provider.get_rate_limit_status().value(QStringLiteral("remaining")), 40);
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, provider.set_daily_limit(0));
    }

    // The facade's event services: no poller without a key (said in the log); with one, a poller that asks the
    // provider with the stored key, and a synchroniser and a simulator working on the caller's session.
    void sendgrid_event_services() {
        test::TempDatabase db;
        auto session = db.session();
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        // Created while no key is stored. The same object must give a poller later, once the key
        // is there, without being rebuilt.
        SendGridProvider provider;
        {
            test::LogCapture log;
            QVERIFY(!provider.create_activity_poller());
            QVERIFY(log.contains(QStringLiteral("Cannot create ActivityPoller - SendGrid not configured")));
        }
        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.events"));
        const std::unique_ptr<ActivityPoller> poller = provider.create_activity_poller();
        QVERIFY(poller);
        // The address is the base URL from the environment with /v3/messages added, which shows
        // that the poller uses the same override as the sending client.
        QCOMPARE(poller->activity_url(), QStringLiteral("http://127.0.0.1:%1/v3/messages").arg(standin.port()));
        QVERIFY(poller->poll_campaign_activity(QStringLiteral("news@example.org"), std::nullopt, 10).errors.isEmpty());
        QCOMPARE(standin.requests().size(), 1);
        QCOMPARE(standin.requests()[0].headers.value(QStringLiteral("authorization")),
                 QStringLiteral("Bearer SG.events"));

        const qint64 campaign = test::addCampaign(*session, QStringLiteral("Spring"));
        // Address and message id share their number, r0 with m0 up to r2 with m2. The event
        // processed further down relies on that pair to find its delivery.
        for (int i = 0; i < 3; ++i)
            test::addDelivery(*session, campaign,
                              test::addSubscriber(*session, QStringLiteral("r%1@example.org").arg(i)),
                              QStringLiteral("sent"), QStringLiteral("m%1").arg(i), DateTime::now());
        // A rate of 1.0 takes chance out of the simulation and a delay of 0 takes out the waiting:
        // three deliveries must give exactly three bounces and three stored events.
        SimulationConfig everyoneBounces;
        everyoneBounces.bounce_rate = 1.0;
        everyoneBounces.event_delay_ms = 0;
        EventSimulator simulator = provider.create_event_simulator(*session, everyoneBounces);
        const SimulationResult simulated = simulator.simulate_campaign_events(campaign);
        QCOMPARE(simulated.bounced, 3);
        QCOMPARE(simulated.sync_result->created, 3);

        // A hand-made open event for r0 and m0, carrying an event id of its own, so it must be
        // added next to the simulated bounce for that delivery and not be taken for it.
        EventSyncService sync = provider.create_event_sync_service(*session);
        const EventSyncResult synced = sync.process_event({{QStringLiteral("event"), QStringLiteral("open")},
                                                           {QStringLiteral("email"), QStringLiteral("r0@example.org")},
                                                           {QStringLiteral("sg_message_id"), QStringLiteral("m0")},
                                                           {QStringLiteral("sg_event_id"), QStringLiteral("e-open")},
                                                           {QStringLiteral("timestamp"), 1766485000.0}},
                                                          campaign);
        QCOMPARE(synced.created, 1);
        // Three simulated bounces plus one open make four. They are counted on the caller's
        // session, where both services did their work.
        QCOMPARE(session->scalarInt("SELECT count(*) FROM email_events").value_or(0), 4);
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }

    // Each of the last three rows leaves exactly one field empty, so the reported text has to name
    // that field and no other.
    void smtp_connection_test_data() {
        QTest::addColumn<QString>("host"); // "server" for the test server
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expectedStart");
        QTest::newRow("logged in") << "server"
                                   << "mailer"
                                   << "right"
                                   << "Successfully connected to 127.0.0.1:";
        QTest::newRow("wrong password") << "server"
                                        << "mailer"
                                        << "wrong"
                                        << "Authentication failed: ";
        QTest::newRow("no host") << ""
                                 << "mailer"
                                 << "right"
                                 << "SMTP host not configured";
        QTest::newRow("no user") << "server"
                                 << ""
                                 << "right"
                                 << "SMTP username not configured";
        QTest::newRow("no password") << "server"
                                     << "mailer"
                                     << ""
                                     << "SMTP password not configured";
    }
    // Only the start of the text is compared, because the rest varies, for example with the port
    // the test server was given.
    void smtp_connection_test() {
        QFETCH(QString, host);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expectedStart);
        test::SmtpTestServer server({Mode::Plain, QStringLiteral("mailer"), QStringLiteral("right")});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        // The word "server" in the table is replaced by the real address here, since the server
        // does not yet run when the rows are built. Any other host, such as the empty one, is
        // passed on unchanged.
        configureSmtp(host == QLatin1String("server") ? server.host() : host, server.port(), user, password);
        EmailProvider provider;
        const auto [ok, text] = provider.test_connection();
        QVERIFY2(text.startsWith(expectedStart), qPrintable(text));
        // The expected flag is derived from the expected text: it is true only for the row that
        // starts with "Successfully".
        QCOMPARE(ok, expectedStart.startsWith(QLatin1String("Successfully")));
        QVERIFY(server.messages().isEmpty()); // nothing is sent
    }

    // Asks both facades, first without a key and then with one. The provider object is created
    // before the key is stored, so its second answer must come from a fresh look at the credential
    // store.
    void sendgrid_connection_test() {
        test::SendGridStandin standin;
        QVERIFY2(standin.isRunning(), qPrintable(standin.error()));
        qputenv(ClientConfig::BASE_URL_ENV, standin.baseUrl().toUtf8());
        EmailProvider provider;
        QCOMPARE(provider.test_connection(), qMakePair(false, QStringLiteral("SendGrid API key not configured")));
        QCOMPARE(get_sendgrid_provider()->test_connection().second, QStringLiteral("SendGrid API key not configured"));
        secrets()->store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.key"));
        QVERIFY(provider.test_connection().first);
        QVERIFY(get_sendgrid_provider()->test_connection().first);
        qunsetenv(ClientConfig::BASE_URL_ENV);
    }
};

// The tests need an event loop but no GUI, so this main creates a QCoreApplication. The moc
// include after it is needed because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestEmailProvider)
#include "test_email_provider_nodbus.moc"
