#pragma once

#include "services/smtp/smtp_config.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace vonnel::test {

// A local SMTP server (tests/support/smtp_test_server.py, Debian's aiosmtpd) in a child process, with a
// certificate made for it by openssl. It saves each message exactly as received.
class SmtpTestServer {
public:
    enum class Mode {
        Plain,       // no TLS offered at all
        StartTls,    // STARTTLS offered and required before AUTH and MAIL
        ImplicitTls, // TLS from the first byte
        Stall,       // accepts connections and never says anything
        DropInData   // accepts the envelope, then closes the line after the first line of DATA
    };
    struct Options {
        Mode mode = Mode::Plain;
        // AUTH PLAIN/LOGIN is offered and required when a user is set.
        QString username;
        QString password;
        // Listen on port 465 (where the client uses implicit TLS) at a loopback address of its own.
        bool port465 = false;
        QString rejectRecipient; // RCPT of addresses containing this is refused with 550
        QString rejectSender;    // MAIL of addresses containing this is refused with 553
        // Always: MAIL from an address whose local part holds "busy" is refused for now with 451, RCPT of one
        // whose local part holds "greylist" with 450, "toomany" with 452, and "greyonce" with 451 the first time
        // only (as greylisting does).
        QString dropRecipient;    // a message to an address containing this is taken in, then the line is cut
        QString swallowRecipient; // a message to an address containing this is saved, and no reply to it comes
        QString deferRecipient;   // RCPT of addresses containing this is refused for now with 450
    };
    struct Message {
        QString mail_from;
        QStringList rcpt_tos;
        bool authenticated = false;
        bool tls = false;
        QByteArray content; // as sent, CRLF kept
    };

    explicit SmtpTestServer(Options options);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    // Port 465 could not be bound (not root): tests needing it skip.
    bool lacksPrivilege() const { return m_lacksPrivilege; }
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // The server's certificate, for the client's trust store.
    QString caFile() const;
    // A client configuration for this server: its credentials, the given TLS flag, its certificate trusted.
    SMTPConfig config(bool use_tls, int timeout = 10) const;
    QList<Message> messages() const;

private:
    bool makeCertificate();
    bool start();

    Options m_options;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_host = QStringLiteral("127.0.0.1");
    quint16 m_port = 0;
    QString m_error;
    bool m_lacksPrivilege = false;
};

} // namespace vonnel::test
