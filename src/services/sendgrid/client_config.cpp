/*
 * Chooses the address the SendGrid client talks to: the environment override if it passes the
 * loopback check, otherwise the built-in address.
 */
#include "services/sendgrid/client_config.h"

#include "services/loopback_host.h"
#include "utils/logging.h"

#include <QUrl>

namespace vonnel {

QString ClientConfig::default_base_url() {
    const QString fromEnv = qEnvironmentVariable(BASE_URL_ENV).trimmed();
    if (fromEnv.isEmpty())
        return QString::fromLatin1(DEFAULT_BASE_URL);
    if (!is_acceptable_base_url(fromEnv)) {
        get_logger("vonnel_app.services.sendgrid.client")
            ->warn("Ignoring {}: only a loopback address (http or https) is accepted", BASE_URL_ENV);
        return QString::fromLatin1(DEFAULT_BASE_URL);
    }
    return fromEnv;
}

bool ClientConfig::is_acceptable_base_url(const QString& url) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty() || !u.userInfo().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) && is_loopback_host(u.host());
}

} // namespace vonnel
