/*
 * Tries an SMTP connection, with a login if a user name is given, and turns the outcome into one
 * message for the user. The values are fixed at construction; run then does the blocking work on
 * the worker's thread, hides the password in the message, logs it and emits the result. The
 * certificate file used by tests is shared by all workers under a mutex.
 */
#include "ui/settings/smtp_test_worker.h"

#include "services/smtp/smtp_transport.h"
#include "ui/settings/secret_redaction.h"
#include "utils/logging.h"

#include <mutex>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.settings.smtp_test_worker");
    return l;
}

// Guards testCaFile, which is to be read or written only while this is held.
std::mutex& caMutex() {
    static std::mutex m;
    return m;
}
QString& testCaFile() {
    static QString f;
    return f;
}

} // namespace

SmtpTestWorker::SmtpTestWorker(QString host, int port, QString username, QString password, bool use_tls)
    : m_host(std::move(host)), m_port(port), m_username(std::move(username)), m_password(std::move(password)),
      m_useTls(use_tls) {
    // Read once here, so changing the file later does not affect a worker that already exists. An
    // empty path leaves the member unset.
    std::lock_guard lock(caMutex());
    if (!testCaFile().isEmpty())
        m_caFile = testCaFile();
}

void SmtpTestWorker::set_ca_file_for_testing(const QString& file) {
    std::lock_guard lock(caMutex());
    testCaFile() = file;
}

void SmtpTestWorker::run() {
    bool ok = false;
    QString message;
    // No exception may leave run: the finished signal would be skipped, and with it the end of the
    // thread and the page's answer.
    try {
        SMTPConfig config(m_host, m_port, m_username, m_password, m_useTls, SMTP_TIMEOUT);
        config.ca_file = m_caFile;
        const SmtpTransport::Outcome outcome = SmtpTransport(config).login();
        const QString where = QStringLiteral("%1:%2").arg(m_host).arg(m_port);
        switch (outcome.failure) {
        case SmtpTransport::Failure::None:
            ok = true;
            message = m_username.isEmpty() ? QStringLiteral("Connected to %1 (no login tried)").arg(where)
                                           : QStringLiteral("Connected and logged in to %1").arg(where);
            break;
        case SmtpTransport::Failure::Authentication:
            message = QStringLiteral("Login failed: ") + outcome.description;
            break;
        case SmtpTransport::Failure::Timeout:
            message = QStringLiteral("Connection timed out after %1s").arg(SMTP_TIMEOUT);
            break;
        // Matched by wording, whatever the case: "Read Timeout" gives "Connection timed out after
        // 15s", while "Host not found" is passed on behind "Connection failed: ".
        default:
            // A greeting or reply that never came is a time-out to the user as well.
            if (outcome.description.contains(QLatin1String("timeout"), Qt::CaseInsensitive) ||
                outcome.description.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
                message = QStringLiteral("Connection timed out after %1s").arg(SMTP_TIMEOUT);
            else
                message = QStringLiteral("Connection failed: ") + outcome.description;
        }
    } catch (const std::exception& e) {
        message = QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Connection failed: unexpected error");
    }
    // Done before both the log and the signal, since a server reply or exception text could repeat
    // the password.
    message = redact_secrets(message, {m_password});
    if (ok)
        logger()->info("SMTP connection test to {}:{} succeeded", m_host, m_port);
    else
        logger()->warn("SMTP connection test to {}:{} failed: {}", m_host, m_port, message);
    // Reached on success and failure alike; startWorker ties this signal to the thread's quit.
    emit finished(ok, message);
}

} // namespace vonnel
