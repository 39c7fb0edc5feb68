#pragma once

#include "services/smtp/smtp_config.h"

#include <QByteArray>
#include <QString>

namespace vonnel {

// One SMTP connection over libcurl, opened per call and closed with QUIT:
// implicit TLS when TLS is on and the port is 465, STARTTLS required when TLS is on otherwise, and with TLS
// off STARTTLS is still taken when the server offers it. A password never travels unencrypted to a host
// outside loopback: there, STARTTLS is required as well.
class SmtpTransport {
public:
    enum class Failure {
        None,
        Authentication,   // the server refused the login
        RecipientRefused, // RCPT refused
        SenderRefused,    // MAIL refused
        Protocol,         // any other SMTP failure: unexpected reply, no STARTTLS, lost connection, reply time-out
        Timeout,          // connecting or the TLS handshake timed out
        Other             // connection refused, unknown host, certificate checks failed
    };
    struct Outcome {
        Failure failure = Failure::None;
        QString description;
        long reply = 0; // the server's reply code, 0 when it gave none
        // The whole message and its end went out and no reply to it came: the server may have taken it.
        bool in_doubt = false;
        // No connection to the server was made: nothing went out.
        bool unreached = false;
        bool ok() const { return failure == Failure::None; }
    };

    explicit SmtpTransport(SMTPConfig config);

    // Sends the message bytes (CRLF line ends) to one recipient.
    Outcome send(const QByteArray& message, const QString& envelope_from, const QString& envelope_to) const;
    // Connects, secures the connection as configured and logs in; nothing is sent.
    Outcome login() const;

    QString url() const;
    // The CURLUSESSL_* level used for this configuration.
    long ssl_level() const;
    // TLS is off, the host is not loopback and a password would be sent: STARTTLS becomes mandatory.
    bool requires_encryption_for_password() const;

private:
    // upload: the message being sent, when there is one.
    Outcome perform(void* curl, const void* upload = nullptr) const;

    SMTPConfig m_config;
};

} // namespace vonnel
