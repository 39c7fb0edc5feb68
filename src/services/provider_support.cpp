/*
 * Builds the objects needed to send through SendGrid, tests the stored API key and turns a rate
 * limit status into a map. The first two each make their own client from a ClientConfig in which
 * just the key is set.
 */
#include "services/provider_support.h"

#include "services/credential_store.h"
#include "services/rate_limiter_registry.h"
#include "services/sendgrid/client_config.h"

namespace vonnel {

// The sender holds the same client that is returned, so both work with one configuration. The
// limiter is looked up by a digest of the key rather than the key itself.
SendGridServices build_sendgrid_services(const QString& api_key, int daily_limit, const Logger& log) {
    log->info("Creating SendGrid service instances");
    ClientConfig config;
    config.api_key = api_key;
    SendGridServices services;
    services.client = std::make_shared<SendGridClient>(config);
    services.sender = std::make_shared<EmailSender>(services.client);
    services.rate_limiter =
        RateLimiterRegistry::instance().limiter_for(QStringLiteral("sendgrid"), account_digest(api_key), daily_limit);
    return services;
}

// The store must not be null. A missing or empty key is reported before a client is made, and a
// standard exception comes back as false with its text.
std::pair<bool, QString> test_stored_sendgrid_key(CredentialStore* store, const Logger& log) {
    try {
        const std::optional<QString> key = store->retrieve(CredentialType::SENDGRID_API_KEY);
        if (!key || key->isEmpty())
            return {false, QStringLiteral("SendGrid API key not configured")};
        ClientConfig config;
        config.api_key = *key;
        SendGridClient client(config);
        return client.test_connection();
    } catch (const std::exception& e) {
        log->error("Error testing SendGrid connection: {}", e.what());
        return {false, QString::fromUtf8(e.what())};
    }
}

// The map's keys are fixed names that callers look up, so renaming one breaks them.
QMap<QString, int> rate_limit_status_map(const RateLimitStatus& status) {
    QMap<QString, int> map;
    map.insert(QStringLiteral("sent"), status.sent_today);
    map.insert(QStringLiteral("remaining"), status.remaining);
    map.insert(QStringLiteral("limit"), status.daily_limit);
    return map;
}

} // namespace vonnel
