#pragma once

#include "services/imap/imap_client.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace vonnel {

// Logs in to the IMAP server and opens the folder read-only, on a thread of its own. It holds copies of
// everything it needs, so the page may go away while it runs; its result then reaches nobody.
class ImapTestWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int IMAP_TIMEOUT = 15; // seconds, for each network step

    using ClientFactory = std::function<std::unique_ptr<ImapClient>(const QString& host, quint16 port, bool use_ssl)>;

    ImapTestWorker(QString host, int port, QString username, QString password, bool use_ssl, QString folder);

    // Tests hand in clients that trust their server's certificate or wait less; empty restores the default.
    static void set_client_factory_for_testing(ClientFactory factory);

public slots:
    void run();

signals:
    void finished(bool ok, const QString& message);

private:
    std::pair<bool, QString> attempt();

    QString m_host;
    int m_port;
    QString m_username;
    QString m_password;
    bool m_useSsl;
    QString m_folder;
    ClientFactory m_factory;
};

} // namespace vonnel
