#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vonnel::test {

// A throw-away dovecot on free loopback ports: one plain listener (STARTTLS offered) and one with
// implicit TLS, a self-signed certificate for localhost, one passwd-file user and a maildir under a
// temporary folder. Stopped in the destructor.
class ImapTestServer {
public:
    ImapTestServer();
    ~ImapTestServer();
    ImapTestServer(const ImapTestServer&) = delete;
    ImapTestServer& operator=(const ImapTestServer&) = delete;

    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }
    quint16 plainPort() const { return m_plainPort; }
    quint16 tlsPort() const { return m_tlsPort; }
    static QString user() { return QStringLiteral("alice"); }
    static QString password() { return QStringLiteral("s3cret \"pass\" \\ x"); }
    // A second account whose name and password are not 7-bit, so they travel as literals.
    static QString otherUser() { return QString::fromUtf8("\xc3\xa9mile"); }
    static QString otherPassword() { return QString::fromUtf8("mot de passe \xc3\xa9t\xc3\xa9"); }
    // The server's self-signed certificate, to be trusted by the client under test.
    QList<QSslCertificate> caCertificates() const;

    // Stores a message through doveadm (works while the server runs).
    bool save(const QByteArray& message, const QString& mailbox = QStringLiteral("INBOX"));
    bool createMailbox(const QString& mailbox);
    // UID to the message's flags as doveadm reports them (e.g. "\\Recent" or "\\Seen \\Recent").
    QMap<qint64, QString> flags(const QString& mailbox = QStringLiteral("INBOX"));

private:
    bool doveadm(const QStringList& args, const QByteArray& input, QByteArray* out = nullptr);
    bool start();

    QTemporaryDir m_dir;
    QString m_conf;
    QString m_cert;
    quint16 m_plainPort = 0;
    quint16 m_tlsPort = 0;
    std::unique_ptr<QProcess> m_process;
    bool m_running = false;
    QString m_error;
};

} // namespace vonnel::test
