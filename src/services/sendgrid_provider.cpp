#include "services/sendgrid_provider.h"

#include "services/credential_store.h"
#include "services/rate_limiter_registry.h"
#include "services/sendgrid/client_config.h"

#include <mutex>

namespace vonnel {

struct SendGridProvider::State {
    std::mutex mutex;
    int daily_limit = DEFAULT_DAILY_LIMIT;
    std::optional<SendGridServices> services;
    // Digest of the key the cache was built for; the key itself stays in the client only.
    std::optional<QString> last_key_digest;
};

SendGridProvider::SendGridProvider(int daily_limit)
    : m_state(std::make_shared<State>()), m_credential_store(get_credential_store()),
      m_log(get_logger("vonnel_app.services.sendgrid_provider")) {
    m_state->daily_limit = daily_limit;
    std::weak_ptr<State> weak = m_state;
    m_credential_connection =
        QObject::connect(m_credential_store, &CredentialStore::credential_changed, [weak](CredentialType type) {
            if (type != CredentialType::SENDGRID_API_KEY)
                return;
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->services.reset();
                state->last_key_digest.reset();
            }
        });
    m_log->debug("SendGridProvider initialized with daily_limit={}", daily_limit);
}

SendGridProvider::~SendGridProvider() {
    QObject::disconnect(m_credential_connection);
}

bool SendGridProvider::is_configured() const {
    return m_credential_store->exists(CredentialType::SENDGRID_API_KEY);
}

std::optional<QString> SendGridProvider::get_api_key() const {
    return m_credential_store->retrieve(CredentialType::SENDGRID_API_KEY);
}

std::pair<bool, QString> SendGridProvider::test_connection() {
    try {
        const std::optional<QString> key = get_api_key();
        if (!key || key->isEmpty())
            return {false, QStringLiteral("SendGrid API key not configured")};
        ClientConfig config;
        config.api_key = *key;
        SendGridClient client(config);
        return client.test_connection();
    } catch (const std::exception& e) {
        m_log->error("Error testing SendGrid connection: {}", e.what());
        return {false, QString::fromUtf8(e.what())};
    }
}

std::optional<SendGridServices> SendGridProvider::get_services(bool force_refresh) {
    std::lock_guard lock(m_state->mutex);
    const std::optional<QString> key = get_api_key();
    if (!key || key->isEmpty()) {
        m_log->warn("Cannot create SendGrid services - API key not configured");
        return std::nullopt;
    }
    const QString digest = account_digest(*key);
    if (!m_state->services || force_refresh || m_state->last_key_digest != digest) {
        m_state->services = _create_services(*key);
        m_state->last_key_digest = digest;
    }
    return m_state->services;
}

SendGridServices SendGridProvider::_create_services(const QString& api_key) {
    m_log->info("Creating SendGrid service instances");
    ClientConfig config;
    config.api_key = api_key;
    SendGridServices services;
    services.client = std::make_shared<SendGridClient>(config);
    services.sender = std::make_shared<EmailSender>(services.client);
    services.rate_limiter = RateLimiterRegistry::instance().limiter_for(QStringLiteral("sendgrid"),
                                                                        account_digest(api_key), m_state->daily_limit);
    return services;
}

QMap<QString, int> SendGridProvider::get_rate_limit_status() {
    QMap<QString, int> status;
    if (const std::optional<SendGridServices> services = get_services()) {
        const RateLimitStatus s = services->rate_limiter->get_status();
        status.insert(QStringLiteral("sent"), s.sent_today);
        status.insert(QStringLiteral("remaining"), s.remaining);
        status.insert(QStringLiteral("limit"), s.daily_limit);
        return status;
    }
    int limit = 0;
    {
        std::lock_guard lock(m_state->mutex);
        limit = m_state->daily_limit;
    }
    status.insert(QStringLiteral("sent"), 0);
    status.insert(QStringLiteral("remaining"), limit);
    status.insert(QStringLiteral("limit"), limit);
    return status;
}

void SendGridProvider::set_daily_limit(int limit) {
    std::shared_ptr<RateLimiter> limiter;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->daily_limit = limit;
        if (m_state->services)
            limiter = m_state->services->rate_limiter;
    }
    if (limiter)
        limiter->set_limit(limit);
    m_log->info("Daily limit updated to {}", limit);
}

namespace {
std::mutex g_sendgrid_provider_mutex;
std::shared_ptr<SendGridProvider> g_sendgrid_provider;
} // namespace

std::shared_ptr<SendGridProvider> get_sendgrid_provider() {
    std::lock_guard lock(g_sendgrid_provider_mutex);
    if (!g_sendgrid_provider)
        g_sendgrid_provider = std::make_shared<SendGridProvider>();
    return g_sendgrid_provider;
}

void reset_sendgrid_provider() {
    std::shared_ptr<SendGridProvider> old;
    {
        std::lock_guard lock(g_sendgrid_provider_mutex);
        old = std::move(g_sendgrid_provider);
    }
}

} // namespace vonnel
