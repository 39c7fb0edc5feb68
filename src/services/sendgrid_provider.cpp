/*
 * Builds the SendGrid client, limiter and sender from the stored API key and caches them until the
 * key changes. get_services is the central path: the rate-limit status and the activity poller
 * both go through it, and it rebuilds when the cache is empty, a refresh is forced or the key's
 * digest differs. A credential signal empties the cache early. The cache, its digest and the daily
 * limit share one mutex in State.
 */
#include "services/sendgrid_provider.h"

#include "services/credential_store.h"
#include "services/provider_support.h"
#include "services/rate_limiter_registry.h"

#include <mutex>

namespace vonnel {

// Held through a shared_ptr so that the signal handler can watch it weakly and need not touch the
// provider object.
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
    // The connection has no receiver object, so the handler runs in the emitting thread and may
    // overlap the provider's destruction. With a weak pointer it either keeps State alive for the
    // length of the reset or finds it gone and does nothing.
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
    return test_stored_sendgrid_key(m_credential_store, m_log);
}

std::optional<SendGridServices> SendGridProvider::get_services(bool force_refresh) {
    std::lock_guard lock(m_state->mutex);
    const std::optional<QString> key = get_api_key();
    if (!key || key->isEmpty()) {
        m_log->warn("Cannot create SendGrid services - API key not configured");
        return std::nullopt;
    }
    const QString digest = account_digest(*key);
    // An empty last_key_digest compares unequal to any digest. Comparing here also catches a key
    // that was replaced without the signal having emptied the cache.
    if (!m_state->services || force_refresh || m_state->last_key_digest != digest) {
        m_state->services = _create_services(*key);
        m_state->last_key_digest = digest;
    }
    // The caller gets a copy of the shared pointers, so its services stay alive when a later
    // refresh replaces the cached ones.
    return m_state->services;
}

// Reads daily_limit without locking because get_services calls it with the mutex already held, and
// locking a std::mutex twice in one thread is undefined.
SendGridServices SendGridProvider::_create_services(const QString& api_key) {
    return build_sendgrid_services(api_key, m_state->daily_limit, m_log);
}

QMap<QString, int> SendGridProvider::get_rate_limit_status() {
    return rate_limit_status_of(get_services(), *m_state);
}

void SendGridProvider::set_daily_limit(int limit) {
    // The limiter is copied out under the lock and told its new limit after the lock is released,
    // so the state mutex is not held during a call into another object.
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

std::unique_ptr<ActivityPoller> SendGridProvider::create_activity_poller() {
    const std::optional<SendGridServices> services = get_services();
    if (!services) {
        m_log->warn("Cannot create ActivityPoller - SendGrid not configured");
        return nullptr;
    }
    return std::make_unique<ActivityPoller>(*services->client);
}

EventSyncService SendGridProvider::create_event_sync_service(Session& session) {
    return EventSyncService(session);
}

EventSimulator SendGridProvider::create_event_simulator(Session& session,
                                                        const std::optional<SimulationConfig>& config) {
    return EventSimulator(session, config.value_or(SimulationConfig()));
}

namespace {
ProcessWide<SendGridProvider> g_sendgrid_provider;
} // namespace

std::shared_ptr<SendGridProvider> get_sendgrid_provider() {
    return g_sendgrid_provider.get();
}

void reset_sendgrid_provider() {
    g_sendgrid_provider.reset();
}

} // namespace vonnel
