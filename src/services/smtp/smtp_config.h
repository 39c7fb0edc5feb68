#pragma once

#include <QString>
#include <optional>

namespace vonnel {

// Connection settings of the SMTP server. The password is a secret: it is never logged.
struct SMTPConfig {
    QString host;
    int port = 0;
    QString username;
    QString password;
    bool use_tls = true;
    int timeout = 30; // seconds, for connecting and for every server reply
    // Extra trust anchors (PEM) in place of the system bundle; only tests with their own certificate set it.
    // Certificate and host-name checks stay on either way.
    std::optional<QString> ca_file;

    SMTPConfig(QString host_, int port_, QString username_, QString password_, bool use_tls_ = true, int timeout_ = 30)
        : host(std::move(host_)), port(port_), username(std::move(username_)), password(std::move(password_)),
          use_tls(use_tls_), timeout(timeout_) {}
};

} // namespace vonnel
