#pragma once

#include <QString>

namespace vonnel {

// Settings of one SendGrid client. The API key is a secret: it is never logged.
struct ClientConfig {
    static constexpr const char* DEFAULT_BASE_URL = "https://api.sendgrid.com/v3";
    // Test servers are reached through this variable. It carries the API key's destination, so it is taken from
    // the process environment only (never from an environment file) and only for a loopback host.
    static constexpr const char* BASE_URL_ENV = "VONNEL_SENDGRID_BASE_URL";

    QString api_key;
    int timeout = 30; // seconds, for connecting and for the answer
    QString base_url = default_base_url();

    // The provider's v3 root, or the environment override when it is an acceptable address.
    static QString default_base_url();
    // An override the key may be sent to: http or https on 127.0.0.0/8, ::1 or localhost.
    static bool is_acceptable_base_url(const QString& url);
};

} // namespace vonnel
