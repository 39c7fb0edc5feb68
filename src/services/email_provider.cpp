/*
 * Reads the stored provider choice, settings and secrets, builds the matching sender and limiter
 * on demand, and keeps them until a change signal, a forced refresh or another provider choice
 * calls for new ones. The cache lives in a State shared with the signal handlers and guarded by
 * its mutex. The connection tests and the list of missing settings go round the cache and read the
 * stores afresh, so they tell of the configuration as it is stored now.
 */
#include "services/email_provider.h"

#include "services/credential_store.h"
#include "services/provider_support.h"
#include "services/rate_limiter_registry.h"
#include "services/sendgrid/email_sender.h"
#include "services/sendgrid/sendgrid_client.h"
#include "services/settings_manager.h"
#include "services/smtp/smtp_config.h"
#include "services/smtp/smtp_sender.h"
#include "services/smtp/smtp_transport.h"

#include <mutex>

namespace vonnel {

namespace {

constexpr int DEFAULT_SMTP_PORT = 587;
// Below the 30 that the real sender is configured with, so a connection test gives up sooner than
// a send.
constexpr int SMTP_TEST_TIMEOUT = 10;

// The SMTP settings as the builder and the connection test read them.
struct SmtpSettings {
    QString host;
    std::optional<int> port; // absent when the stored text is not a whole number
    // Kept beside the number so that an error can quote a text that did not parse.
    QString portText;
    bool use_tls = true;
    QString username;
};

// Gathers the stored values without judging them: an empty host or username and an unreadable port
// are left for the callers to refuse.
SmtpSettings readSmtpSettings(const SettingsManager& settings) {
    SmtpSettings s;
    s.host = settings.get_value(SettingsManager::KEY_SMTP_HOST, QString()).toString();
    const QVariant port = settings.get_value(SettingsManager::KEY_SMTP_PORT, DEFAULT_SMTP_PORT);
    s.portText = port.toString().trimmed();
    bool ok = false;
    // The text is trimmed first, so " 25 " gives 25, while "abc" leaves the port absent and its
    // text in portText.
    const int n = s.portText.toInt(&ok);
    if (ok)
        s.port = n;
    else if (s.portText.isEmpty())
        s.port = DEFAULT_SMTP_PORT; // a cleared value counts as never saved
    const QVariant tls = settings.get_value(SettingsManager::KEY_SMTP_USE_TLS, true);
    // The flag may come back as text rather than a bool. Then "TRUE" and "true" turn TLS on and
    // other text reads as false.
    s.use_tls = tls.typeId() == QMetaType::QString
                    ? tls.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
                    : tls.toBool();
    // Text that is neither "true" nor "false", such as "yes", is reported together with the value
    // used in its place.
    if (tls.typeId() == QMetaType::QString && !s.use_tls &&
        tls.toString().compare(QLatin1String("false"), Qt::CaseInsensitive) != 0)
        settings.log_unused_value(SettingsManager::KEY_SMTP_USE_TLS, tls, QStringLiteral("false"));
    s.username = settings.get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString();
    return s;
}

// Every SMTP login of one user at one server is one account.
QString smtpAccount(const SmtpSettings& s) {
    return s.username + QLatin1Char('@') + s.host.toLower() + QLatin1Char(':') + QString::number(s.port.value_or(0));
}

} // namespace

// Held by shared pointer so that a signal handler can outlast the provider. The mutex guards
// services and last_provider, which are set and cleared together.
struct EmailProvider::State {
    std::mutex mutex;
    int daily_limit = DEFAULT_DAILY_LIMIT;
    std::optional<EmailServices> services;
    std::optional<QString> last_provider;

    // Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the
    // lock held. A drop that arrives during a build waits until that build is stored, then clears
    // it.
    void dropServices() {
        std::lock_guard lock(mutex);
        services.reset();
        last_provider.reset();
    }
};

EmailProvider::EmailProvider(int daily_limit)
    : m_state(std::make_shared<State>()), m_credential_store(get_credential_store()),
      m_settings(get_settings_manager()), m_log(get_logger("vonnel_app.services.email_provider")) {
    m_state->daily_limit = daily_limit;
    // Direct connections: the cache is dropped on the thread that saved the change, before it goes on.
    std::weak_ptr<State> weak = m_state;
    // The handler holds State weakly: once the provider is gone it does nothing, and while it runs
    // its own pointer keeps State alive.
    const auto drop = [weak] {
        if (auto state = weak.lock())
            state->dropServices();
    };
    m_settings_connection = QObject::connect(m_settings, &SettingsManager::provider_settings_changed, drop);
    m_credential_connection =
        QObject::connect(m_credential_store, &CredentialStore::credential_changed, [drop](CredentialType type) {
            // Changes to other kinds of credential leave the cache alone, as no sender is built
            // from them.
            if (type == CredentialType::SENDGRID_API_KEY || type == CredentialType::SMTP_PASSWORD)
                drop();
        });
    m_log->debug("EmailProvider initialized");
}

EmailProvider::~EmailProvider() {
    // The connections have no receiver object whose end would cut them, so they are cut by hand.
    QObject::disconnect(m_settings_connection);
    QObject::disconnect(m_credential_connection);
}

QString EmailProvider::get_provider_type() const {
    return m_settings->get_email_provider();
}

bool EmailProvider::is_configured() const {
    return missing_settings().isEmpty();
}

// Tells what is absent, not whether the values work: a port of "abc" is not listed, though the
// SMTP builder refuses it.
QStringList EmailProvider::missing_settings() const {
    const QString provider = get_provider_type();
    QStringList missing;
    if (provider == QLatin1String("sendgrid")) {
        if (!m_credential_store->exists(CredentialType::SENDGRID_API_KEY))
            missing << QStringLiteral("API key");
    } else if (provider == QLatin1String("smtp")) {
        // A port never saved counts as missing here, although the builder would take 587.
        const QString host = m_settings->get_value(SettingsManager::KEY_SMTP_HOST, QString()).toString();
        const QString port = m_settings->get_value(SettingsManager::KEY_SMTP_PORT, 0).toString().trimmed();
        const QString user = m_settings->get_value(SettingsManager::KEY_SMTP_USERNAME, QString()).toString();
        if (host.isEmpty())
            missing << QStringLiteral("host");
        if (port.isEmpty() || port == QLatin1String("0"))
            missing << QStringLiteral("port");
        if (user.isEmpty())
            missing << QStringLiteral("username");
        if (!m_credential_store->exists(CredentialType::SMTP_PASSWORD))
            missing << QStringLiteral("password");
    } else {
        missing << QStringLiteral("email provider");
    }
    return missing;
}

void EmailProvider::invalidate() {
    m_state->dropServices();
}

std::optional<EmailServices> EmailProvider::get_services(bool force_refresh) {
    // Held through the whole build, so two threads that find the cache empty do not both build.
    std::lock_guard lock(m_state->mutex);
    const QString provider = get_provider_type();
    // A build that failed leaves services empty, so the next call tries again instead of
    // remembering the failure.
    if (!m_state->services || force_refresh || m_state->last_provider != provider) {
        std::optional<EmailServices> built;
        if (provider == QLatin1String("sendgrid")) {
            built = _create_sendgrid_services();
        } else if (provider == QLatin1String("smtp")) {
            built = _create_smtp_services();
        } else {
            m_log->error("Unknown provider type: {}", provider);
            return std::nullopt;
        }
        m_state->services = std::move(built);
        m_state->last_provider = provider;
    }
    // The copy shares ownership of the sender and limiter, so a caller in the middle of a send
    // keeps both even if the cache is dropped meanwhile.
    return m_state->services;
}

// Runs under the lock that get_services took and takes none itself. An empty key is refused like
// an absent one.
std::optional<EmailServices> EmailProvider::_create_sendgrid_services() {
    const std::optional<QString> key = m_credential_store->retrieve(CredentialType::SENDGRID_API_KEY);
    if (!key || key->isEmpty()) {
        m_log->warn("Cannot create SendGrid services - API key not configured");
        return std::nullopt;
    }
    const SendGridServices built = build_sendgrid_services(*key, m_state->daily_limit, m_log);
    EmailServices services;
    services.sender = built.sender;
    services.rate_limiter = built.rate_limiter;
    services.provider_type = QStringLiteral("sendgrid");
    return services;
}

std::optional<EmailServices> EmailProvider::_create_smtp_services() {
    const SmtpSettings s = readSmtpSettings(*m_settings);
    const std::optional<QString> password = m_credential_store->retrieve(CredentialType::SMTP_PASSWORD);
    if (s.host.isEmpty() || s.username.isEmpty() || !password || password->isEmpty()) {
        m_log->warn("Cannot create SMTP services - configuration incomplete");
        return std::nullopt;
    }
    // A cleared port has already become 587, so this catches just text that is not a whole number.
    if (!s.port) {
        m_log->error("Cannot create SMTP services - invalid port: {}", s.portText);
        return std::nullopt;
    }
    m_log->info("Creating SMTP service instances for {}:{}", s.host, *s.port);
    EmailServices services;
    services.sender = std::make_shared<SMTPSender>(SMTPConfig(s.host, *s.port, s.username, *password, s.use_tls, 30));
    // The limiter is asked for by account: a rebuild after a password change asks for the same
    // one, while another username, host or port asks for a different one.
    services.rate_limiter =
        RateLimiterRegistry::instance().limiter_for(QStringLiteral("smtp"), smtpAccount(s), m_state->daily_limit);
    services.provider_type = QStringLiteral("smtp");
    return services;
}

std::pair<bool, QString> EmailProvider::test_connection() {
    const QString provider = get_provider_type();
    if (provider == QLatin1String("sendgrid"))
        return _test_sendgrid_connection();
    if (provider == QLatin1String("smtp"))
        return _test_smtp_connection();
    return {false, QStringLiteral("Unknown provider: ") + provider};
}

std::pair<bool, QString> EmailProvider::_test_sendgrid_connection() {
    return test_stored_sendgrid_key(m_credential_store, m_log);
}

// Checks the settings one by one and reports the first that is missing, then tries a login with a
// transport of its own; the cached sender is not touched.
std::pair<bool, QString> EmailProvider::_test_smtp_connection() {
    try {
        const SmtpSettings s = readSmtpSettings(*m_settings);
        if (s.host.isEmpty())
            return {false, QStringLiteral("SMTP host not configured")};
        if (s.username.isEmpty())
            return {false, QStringLiteral("SMTP username not configured")};
        const std::optional<QString> password = m_credential_store->retrieve(CredentialType::SMTP_PASSWORD);
        if (!password || password->isEmpty())
            return {false, QStringLiteral("SMTP password not configured")};
        if (!s.port)
            return {false, QStringLiteral("Invalid SMTP port: ") + s.portText};

        const SmtpTransport transport(SMTPConfig(s.host, *s.port, s.username, *password, s.use_tls, SMTP_TEST_TIMEOUT));
        // The test goes no further than the login; no message is handed over.
        const SmtpTransport::Outcome outcome = transport.login();
        using Failure = SmtpTransport::Failure;
        switch (outcome.failure) {
        case Failure::None:
            return {true, QStringLiteral("Successfully connected to ") + s.host + QLatin1Char(':') +
                              QString::number(*s.port)};
        case Failure::Authentication:
            return {false, QStringLiteral("Authentication failed: ") + outcome.description};
        case Failure::RecipientRefused:
        case Failure::SenderRefused:
        case Failure::Protocol:
            return {false, QStringLiteral("SMTP error: ") + outcome.description};
        case Failure::Timeout:
            return {false, QStringLiteral("Connection timed out")};
        case Failure::Other:
            m_log->error("Error testing SMTP connection: {}", outcome.description);
            return {false, outcome.description};
        }
        // Reached when the failure is none of the values listed above; the description is still
        // returned.
        return {false, outcome.description};
    } catch (const std::exception& e) {
        m_log->error("Error testing SMTP connection: {}", e.what());
        return {false, QString::fromUtf8(e.what())};
    }
}

// May build the services as a side effect when none are cached. get_services has released the
// mutex by the time State is passed on.
QMap<QString, int> EmailProvider::get_rate_limit_status() {
    return rate_limit_status_of(get_services(), *m_state);
}

namespace {
ProcessWide<EmailProvider> g_email_provider;
} // namespace

std::shared_ptr<EmailProvider> get_email_provider() {
    return g_email_provider.get();
}

// Callers that still hold the old provider keep it alive with its own cache; the next
// get_email_provider returns a separate one.
void reset_email_provider() {
    g_email_provider.reset();
}

} // namespace vonnel
