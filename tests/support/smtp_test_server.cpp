/*
 * Runs a Python SMTP server as a child process with a certificate made just before it starts. The
 * constructor makes the certificate, starts the server and blocks until the child prints its port
 * or an error; a port of 0 afterwards means that it is not running. Each message is read back from
 * a pair of files in the mail folder, so messages() shows what has been saved at the moment of the
 * call. The destructor stops the child before the temporary folder goes.
 */
#include "support/smtp_test_server.h"
#include "support/peer_process.h"
#include "vonnel_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace vonnel::test {

SmtpTestServer::SmtpTestServer(Options options) : m_options(std::move(options)) {
    QDir(m_dir.path()).mkdir(QStringLiteral("mail"));
    // Port 465 is shared by every test process: each server takes a loopback address of its own.
    const int tries = m_options.port465 ? 8 : 1;
    // Another try helps when the chosen address is taken, but not when the right to bind is
    // lacking, so that ends the loop. Without port465 there is a single try on 127.0.0.1.
    for (int i = 0; i < tries && !m_port && !m_lacksPrivilege; ++i) {
        if (m_options.port465) {
            auto* rng = QRandomGenerator::global();
            m_host = QStringLiteral("127.%1.%2.%3")
                         .arg(rng->bounded(1, 255))
                         .arg(rng->bounded(0, 256))
                         .arg(rng->bounded(1, 255));
        }
        // The certificate names m_host, so it has to be made anew after each change of address and
        // before the server loads it.
        if (!makeCertificate())
            return;
        start();
    }
}

SmtpTestServer::~SmtpTestServer() {
    stopPeerProcess(m_process.get());
}

QString SmtpTestServer::caFile() const {
    return m_dir.filePath(QStringLiteral("cert.pem"));
}

bool SmtpTestServer::makeCertificate() {
    QProcess openssl;
    // The subject alternative names include m_host, so a client that checks the certificate
    // against the address it connects to finds a match. The key is left unencrypted (-nodes), so
    // no passphrase is asked for.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1,IP:") + m_host, QStringLiteral("-keyout"),
                   m_dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), caFile()});
    // This also fails when openssl could not be started, in which case its stderr has nothing to
    // add to the message.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        m_error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAllStandardError());
        return false;
    }
    return true;
}

bool SmtpTestServer::start() {
    // Indexed by the value of Mode, so the order and number of entries must follow the enum:
    // ImplicitTls is 2 and gives "implicit".
    static const char* modes[] = {"plain", "starttls", "implicit", "stall", "drop-in-data"};
    QStringList args{QStringLiteral(VONNEL_TEST_SUPPORT_DIR "/smtp_test_server.py"),
                     QStringLiteral("--mode"),
                     QString::fromLatin1(modes[int(m_options.mode)]),
                     QStringLiteral("--host"),
                     m_host,
                     QStringLiteral("--cert"),
                     caFile(),
                     QStringLiteral("--key"),
                     m_dir.filePath(QStringLiteral("key.pem")),
                     QStringLiteral("--outdir"),
                     m_dir.filePath(QStringLiteral("mail"))};
    if (m_options.port465)
        args << QStringLiteral("--port") << QStringLiteral("465");
    // The password is passed only along with a user; a password set alone has no effect.
    if (!m_options.username.isEmpty())
        args << QStringLiteral("--user") << m_options.username << QStringLiteral("--password") << m_options.password;
    if (!m_options.rejectRecipient.isEmpty())
        args << QStringLiteral("--reject-rcpt") << m_options.rejectRecipient;
    if (!m_options.rejectSender.isEmpty())
        args << QStringLiteral("--reject-mail") << m_options.rejectSender;
    if (!m_options.dropRecipient.isEmpty())
        args << QStringLiteral("--drop-rcpt") << m_options.dropRecipient;
    if (!m_options.deferRecipient.isEmpty())
        args << QStringLiteral("--defer-rcpt") << m_options.deferRecipient;
    if (!m_options.swallowRecipient.isEmpty())
        args << QStringLiteral("--swallow-rcpt") << m_options.swallowRecipient;

    // Replacing the pointer destroys the process of an earlier try, and QProcess kills a child
    // that is still running when it is destroyed.
    m_process = std::make_unique<QProcess>();
    m_process->start(QStringLiteral("/usr/bin/python3"), args);
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process->errorString();
        return false;
    }
    QDeadlineTimer deadline(20000);
    QByteArray out;
    while (!deadline.hasExpired()) {
        // Lines already buffered are taken first, since waiting for new data would overlook them.
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            while (m_process->canReadLine()) {
                const QByteArray line = m_process->readLine().trimmed();
                if (line.startsWith("PORT ")) {
                    m_port = quint16(line.mid(5).toUInt());
                    return true;
                }
                // A reported error ends the wait at once instead of using up the 20 seconds.
                if (line.startsWith("ERROR ")) {
                    m_error = QString::fromUtf8(line);
                    // Without its first letter the text matches both "Permission denied" and
                    // "permission denied".
                    if (line.contains("ermission denied"))
                        m_lacksPrivilege = true;
                    // The child gets time to exit, so that a further try does not start beside it.
                    m_process->waitForFinished(5000);
                    return false;
                }
                out += line + '\n';
            }
        }
        if (m_process->state() != QProcess::Running)
            break;
    }
    // Reached when the time runs out or the child exits without a PORT or ERROR line; everything
    // it printed goes into the message.
    m_error = QStringLiteral("SMTP server did not get ready: ") + QString::fromUtf8(out) +
              QString::fromUtf8(m_process->readAllStandardError());
    return false;
}

SMTPConfig SmtpTestServer::config(bool use_tls, int timeout) const {
    // use_tls comes from the caller and is not derived from the mode, so a test must pass the flag
    // that suits the server it started.
    SMTPConfig c(m_host, m_port, m_options.username, m_options.password, use_tls, timeout);
    c.ca_file = caFile();
    return c;
}

QList<SmtpTestServer::Message> SmtpTestServer::messages() const {
    QList<Message> out;
    const QDir mail(m_dir.filePath(QStringLiteral("mail")));
    // Sorting by name makes the order of the result depend on the file names alone, not on the
    // order in which the folder lists them.
    for (const QString& name : mail.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile meta(mail.filePath(name));
        if (!meta.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
        Message m;
        m.mail_from = o.value(QLatin1String("mail_from")).toString();
        for (const QJsonValue& v : o.value(QLatin1String("rcpt_tos")).toArray())
            m.rcpt_tos << v.toString();
        m.authenticated = o.value(QLatin1String("authenticated")).toBool();
        m.tls = o.value(QLatin1String("tls")).toBool();
        // Cutting the five characters of ".json" turns "1.json" into "1.eml". If that file cannot
        // be opened, the message is still listed, with empty content.
        QFile eml(mail.filePath(name.chopped(5) + QStringLiteral(".eml")));
        if (eml.open(QIODevice::ReadOnly))
            m.content = eml.readAll();
        out.append(m);
    }
    return out;
}

} // namespace vonnel::test
