#pragma once

#include "services/email_services.h"
#include "utils/logging.h"

#include <QMap>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>

namespace vonnel {

class CredentialStore;
class SettingsManager;

// Turns the stored provider configuration (settings and credential stores) into a ready sender with the
// daily limiter of its account. The services are cached and shared by every send path; the cache is
// dropped as soon as the provider settings or a provider secret change, so new credentials take effect at
// the next send without a restart. Safe to use from several threads.
class EmailProvider {
public:
    static constexpr int DEFAULT_DAILY_LIMIT = 100;
    // What every screen says of that limit: no setting raises it.
    static constexpr const char* DAILY_LIMIT_FIXED_NOTE = "The daily limit is fixed: no setting raises it.";

    explicit EmailProvider(int daily_limit = DEFAULT_DAILY_LIMIT);
    ~EmailProvider();
    EmailProvider(const EmailProvider&) = delete;
    EmailProvider& operator=(const EmailProvider&) = delete;

    QString get_provider_type() const;
    bool is_configured() const;
    // What the chosen provider still lacks, in the words of the Settings page: "API key" for SendGrid; "host",
    // "port", "username", "password" for SMTP; "email provider" when none of the two is chosen. Empty when
    // configured.
    QStringList missing_settings() const;
    // Absent (with a WARNING or ERROR line) when the chosen provider is not fully configured.
    std::optional<EmailServices> get_services(bool force_refresh = false);
    std::optional<EmailServices> _create_sendgrid_services();
    std::optional<EmailServices> _create_smtp_services();

    std::pair<bool, QString> test_connection();
    std::pair<bool, QString> _test_sendgrid_connection();
    std::pair<bool, QString> _test_smtp_connection();

    // "sent", "remaining" and "limit".
    QMap<QString, int> get_rate_limit_status();

    // Drops the cached services; the next get_services builds anew.
    void invalidate();

private:
    struct State;
    std::shared_ptr<State> m_state;
    CredentialStore* m_credential_store;
    SettingsManager* m_settings;
    Logger m_log;
    QMetaObject::Connection m_settings_connection;
    QMetaObject::Connection m_credential_connection;
};

// The process-wide facade, made on the first call (also when two threads call first together).
std::shared_ptr<EmailProvider> get_email_provider();
// Forgets it, so that the next call makes a new one.
void reset_email_provider();

} // namespace vonnel
