#pragma once

#include "services/rate_limit_status.h"
#include "services/sendgrid_services.h"
#include "utils/logging.h"

#include <QMap>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// What the provider facades (the general one and the SendGrid one) have in common.

namespace vonnel {

class CredentialStore;

// The SendGrid client, its sender and the daily limiter of the key's account.
SendGridServices build_sendgrid_services(const QString& api_key, int daily_limit, const Logger& log);

// Tests the stored SendGrid key against the API; a missing key or a fault comes back as (false, text).
std::pair<bool, QString> test_stored_sendgrid_key(CredentialStore* store, const Logger& log);

// "sent", "remaining" and "limit" of a limiter's status.
QMap<QString, int> rate_limit_status_map(const RateLimitStatus& status);

// The status of the services' limiter; without services, nothing sent out of the state's daily limit
// (read under the state's mutex).
template <class Services, class State>
QMap<QString, int> rate_limit_status_of(const std::optional<Services>& services, State& state) {
    if (services)
        return rate_limit_status_map(services->rate_limiter->get_status());
    RateLimitStatus status;
    {
        std::lock_guard lock(state.mutex);
        status.daily_limit = state.daily_limit;
    }
    status.remaining = status.daily_limit;
    return rate_limit_status_map(status);
}

// A process-wide instance, made on the first get (also when two threads call first together).
template <class T> class ProcessWide {
public:
    std::shared_ptr<T> get() {
        std::lock_guard lock(m_mutex);
        if (!m_instance)
            m_instance = std::make_shared<T>();
        return m_instance;
    }
    // Forgets the instance; the last holder destroys it outside the lock.
    void reset() {
        std::shared_ptr<T> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::move(m_instance);
        }
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<T> m_instance;
};

} // namespace vonnel
