#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace vonnel {

// Connects to the SMTP server as a send would (greeting, EHLO, STARTTLS or implicit TLS, AUTH when a user
// is given) and says goodbye, on a thread of its own. Holds copies of what it needs.
class SmtpTestWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int SMTP_TIMEOUT = 15; // seconds

    SmtpTestWorker(QString host, int port, QString username, QString password, bool use_tls);

    // Tests trust their own server's certificate through this file; empty restores the system bundle.
    static void set_ca_file_for_testing(const QString& file);

public slots:
    void run();

signals:
    void finished(bool ok, const QString& message);

private:
    QString m_host;
    int m_port;
    QString m_username;
    QString m_password;
    bool m_useTls;
    std::optional<QString> m_caFile;
};

} // namespace vonnel
