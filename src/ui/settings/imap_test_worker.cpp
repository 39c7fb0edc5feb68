/*
 * Tries an IMAP login, opens one folder and reports success or failure with a sentence for the
 * user. attempt() talks to the server and turns the client's own errors into messages; run()
 * catches whatever else is thrown, masks the password and emits finished once. The client factory
 * is shared by the workers behind a mutex and copied at construction, so a later change reaches
 * only workers created after it.
 */
#include "ui/settings/imap_test_worker.h"

#include "ui/settings/secret_redaction.h"
#include "utils/logging.h"

#include <mutex>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.settings.imap_test_worker");
    return l;
}

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
ImapTestWorker::ClientFactory& testFactory() {
    static ImapTestWorker::ClientFactory f;
    return f;
}

// "* 12 EXISTS" among the untagged lines of a SELECT or EXAMINE answer.
int existsCount(const ImapClient::Response& r) {
    for (const QByteArray& line : r.untagged) {
        // simplified() trims the line and collapses its spaces, so "* 12 EXISTS" gives three parts
        // and the count 12, while "* 3 RECENT" is passed over.
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() == 3 && parts[0] == "*" && parts[2].toUpper() == "EXISTS") {
            bool ok = false;
            const int n = parts[1].toInt(&ok);
            if (ok)
                return n;
        }
    }
    // Without such a line the count is 0, and the test still succeeds.
    return 0;
}

} // namespace

ImapTestWorker::ImapTestWorker(QString host, int port, QString username, QString password, bool use_ssl, QString folder)
    : m_host(std::move(host)), m_port(port), m_username(std::move(username)), m_password(std::move(password)),
      m_useSsl(use_ssl), m_folder(std::move(folder)) {
    std::lock_guard lock(factoryMutex());
    m_factory = testFactory();
}

void ImapTestWorker::set_client_factory_for_testing(ClientFactory factory) {
    std::lock_guard lock(factoryMutex());
    testFactory() = std::move(factory);
}

void ImapTestWorker::run() {
    std::pair<bool, QString> result;
    try {
        result = attempt();
    } catch (const std::exception& e) {
        result = {false, QStringLiteral("Connection failed: ") + QString::fromUtf8(e.what())};
    } catch (...) {
        result = {false, QStringLiteral("Connection failed: unexpected error")};
    }
    // Masked before both the log and the signal, since an error text may quote the password.
    result.second = redact_secrets(result.second, {m_password});
    // A missing folder is told to the user but not logged as a failure. The check goes by the
    // words "not found" in attempt()'s message, so the two must change together.
    if (!result.first && !result.second.contains(QLatin1String("not found")))
        logger()->warn("IMAP connection test to {}:{} failed: {}", m_host, m_port, result.second);
    emit finished(result.first, result.second);
}

std::pair<bool, QString> ImapTestWorker::attempt() {
    // The constant is in seconds and the client's argument in milliseconds: 15 becomes 15000. A
    // client from the factory brings its own time-out.
    std::unique_ptr<ImapClient> client =
        m_factory ? m_factory(m_host, quint16(m_port), m_useSsl)
                  : std::make_unique<ImapClient>(m_host, quint16(m_port), m_useSsl, IMAP_TIMEOUT * 1000);
    try {
        client->connect_to_server();
        client->login(m_username, m_password);
        // EXAMINE answers as SELECT does but opens the mailbox read-only, so the test alters no
        // message flags.
        const ImapClient::Response r =
            client->command("EXAMINE", {ImapClient::Arg::string(ImapClient::encode_mailbox_name(m_folder))});
        std::pair<bool, QString> out;
        if (r.status == ImapClient::Status::OK) {
            const int count = existsCount(r);
            out = {true, QStringLiteral("Connected! %1 messages in %2").arg(count).arg(m_folder)};
            logger()->info("IMAP connection test to {}:{} succeeded: {} messages in {}", m_host, m_port, count,
                           m_folder);
        } else {
            // The login has passed by now, so any answer but OK is put down to the folder.
            out = {false, QStringLiteral("Connected but folder '%1' not found").arg(m_folder)};
        }
        client->logout();
        return out;
    } catch (const ImapProtocolError& e) {
        client->close();
        return {false, QStringLiteral("Login failed: ") + e.message()};
    } catch (const ImapConnectionError& e) {
        client->close();
        // A time-out is told from other connection errors only by how the client's message begins.
        if (e.message().startsWith(QLatin1String("Timed out")))
            return {false, QStringLiteral("Connection timed out after %1s").arg(IMAP_TIMEOUT)};
        return {false, QStringLiteral("Connection failed: ") + e.message()};
    }
}

} // namespace vonnel
