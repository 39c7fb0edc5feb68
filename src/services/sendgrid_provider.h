#pragma once

#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/event_simulator.h"
#include "services/sendgrid/event_sync.h"
#include "services/sendgrid/simulation_config.h"
#include "services/sendgrid_services.h"
#include "utils/logging.h"

#include <QMap>
#include <QMetaObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace vonnel {

class CredentialStore;
class Session;

// SendGrid only: the sender, the client and the daily limiter of the stored key's account (the same limiter
// the general provider facade hands out for that account). A changed or deleted key takes effect at the
// next get_services. Safe to use from several threads.
class SendGridProvider {
public:
    static constexpr int DEFAULT_DAILY_LIMIT = 100;

    explicit SendGridProvider(int daily_limit = DEFAULT_DAILY_LIMIT);
    ~SendGridProvider();
    SendGridProvider(const SendGridProvider&) = delete;
    SendGridProvider& operator=(const SendGridProvider&) = delete;

    bool is_configured() const;
    std::optional<QString> get_api_key() const;
    std::pair<bool, QString> test_connection();
    std::optional<SendGridServices> get_services(bool force_refresh = false);
    SendGridServices _create_services(const QString& api_key);
    // "sent", "remaining" and "limit".
    QMap<QString, int> get_rate_limit_status();
    // Later builds use the limit; cached services' limiter takes it at once (InvalidArgument below 1).
    void set_daily_limit(int limit);

    // A poller on the services' client; nothing (with a warning) when no key is stored.
    std::unique_ptr<ActivityPoller> create_activity_poller();
    EventSyncService create_event_sync_service(Session& session);
    // The simulator's default settings when none are given.
    EventSimulator create_event_simulator(Session& session,
                                          const std::optional<SimulationConfig>& config = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> m_state;
    CredentialStore* m_credential_store;
    Logger m_log;
    QMetaObject::Connection m_credential_connection;
};

std::shared_ptr<SendGridProvider> get_sendgrid_provider();
void reset_sendgrid_provider();

} // namespace vonnel
