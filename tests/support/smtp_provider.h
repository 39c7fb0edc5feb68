#pragma once

#include "services/credential_store.h"
#include "services/email_provider.h"
#include "services/rate_limiter_registry.h"
#include "services/settings_manager.h"
#include "support/smtp_test_server.h"

namespace vonnel::test {

// The configured provider pointed at a local SMTP server, as Settings would store it, with fresh services and
// limiters so that nothing carries over between tests.
inline void configureSmtpProvider(const SmtpTestServer& server) {
    SettingsManager* s = get_settings_manager();
    s->set_email_provider(QStringLiteral("smtp"));
    s->set_value(SettingsManager::KEY_SMTP_HOST, server.host());
    s->set_value(SettingsManager::KEY_SMTP_PORT, int(server.port()));
    s->set_value(SettingsManager::KEY_SMTP_USE_TLS, false);
    s->set_value(SettingsManager::KEY_SMTP_USERNAME, QStringLiteral("mailer"));
    s->set_unsubscribe_method(QStringLiteral("mailto"));
    s->set_unsubscribe_email(QStringLiteral("leave@charity.org"));
    get_credential_store()->store(CredentialType::SMTP_PASSWORD, QStringLiteral("s3cret"));
    RateLimiterRegistry::instance().clear();
    reset_email_provider();
}

inline SmtpTestServer::Options smtpServerOptions() {
    SmtpTestServer::Options o;
    o.mode = SmtpTestServer::Mode::Plain;
    o.username = QStringLiteral("mailer");
    o.password = QStringLiteral("s3cret");
    return o;
}

} // namespace vonnel::test
