#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QSslSocket;

namespace vonnel {

// The server answered NO or BAD (refused login, a folder that cannot be selected, ...).
class ImapProtocolError : public std::runtime_error {
public:
    explicit ImapProtocolError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Anything else: unreachable host, TLS failure, time-out, a dropped connection, or a login
// that would have sent the password in clear.
class ImapConnectionError : public std::runtime_error {
public:
    explicit ImapConnectionError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// A small blocking IMAP4rev1 client over QSslSocket. Every wait for the server is bounded by the
// time-out. It needs no event loop, so it works on the GUI thread as on any worker thread, but an
// object belongs to the thread that made it.
//
// It only reads: folders are opened with EXAMINE and messages fetched with BODY.PEEK[], so no flag
// of any message changes.
class ImapClient {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 15000;

    enum class Status { OK, NO, BAD };
    struct Response {
        Status status = Status::BAD;
        QByteArray text;                               // the tagged line after the status word
        std::vector<QByteArray> untagged;              // untagged lines, literals left out
        std::vector<std::vector<QByteArray>> literals; // literals of each untagged line
    };

    // use_ssl: implicit TLS from the first byte. Otherwise STARTTLS is used when the server offers it.
    ImapClient(QString host, quint16 port, bool use_ssl, int timeout_ms = DEFAULT_TIMEOUT_MS);
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Extra trusted roots on top of the platform's, for servers with a private CA (tests).
    // Certificate checks themselves always stay on.
    void add_ca_certificates(const QList<QSslCertificate>& certificates);

    // Connects, reads the greeting and upgrades with STARTTLS when possible. Throws ImapConnectionError.
    void connect_to_server();
    bool is_encrypted() const;
    const QStringList& capabilities() const { return m_capabilities; }

    // Throws ImapProtocolError when refused, ImapConnectionError when the link fails or is not safe.
    void login(const QString& username, const QString& password);
    // Opens the folder read-only and returns how many messages it holds (its EXISTS count; -1 when the server
    // did not say). Throws ImapProtocolError when refused.
    int examine(const QString& folder);
    // UIDs of the messages whose subject contains text; nullopt when the server refuses the search.
    std::optional<std::vector<qint64>> uid_search_subject(const QString& text);
    // The whole message, unchanged and without setting \Seen; nullopt when the server refuses.
    std::optional<QByteArray> uid_fetch_message(qint64 uid);
    // Says goodbye when the server still answers and closes the link; never throws.
    void logout() noexcept;
    void close() noexcept;

    // One argument of a command: sent as it is, or as a literal (after the server's go-ahead).
    struct Arg {
        QByteArray data;
        bool literal = false;
        static Arg atom(const QByteArray& a) { return {a, false}; }
        // A string argument: a quoted string when it is plain 7-bit text, else a literal.
        static Arg string(const QByteArray& value);
    };
    Response command(const QByteArray& verb, const std::vector<Arg>& args = {});

    // RFC 3501 quoted string ("..." with \ and \" escaped); only for 7-bit text without CR, LF or NUL.
    static QByteArray quote(const QByteArray& value);
    // Mailbox names travel in modified UTF-7 (RFC 3501 5.1.3).
    static QByteArray encode_mailbox_name(const QString& name);

private:
    struct Line {
        QByteArray text;
        std::vector<QByteArray> literals;
    };
    QByteArray readRawLine();
    QByteArray readBytes(qint64 n);
    Line readLine();
    void waitForData();
    void writeAll(const QByteArray& data);
    void refreshCapabilities();
    void readCapabilitiesFrom(const QByteArray& text);
    void startTls();
    [[noreturn]] void failConnection(const QString& message);
    QString describe(const Response& r) const;

    QString m_host;
    quint16 m_port;
    bool m_useSsl;
    int m_timeoutMs;
    QList<QSslCertificate> m_extraCa;
    std::unique_ptr<QSslSocket> m_socket;
    QByteArray m_buffer;
    QStringList m_capabilities;
    int m_tagCounter = 0;
    bool m_loggedIn = false;
};

} // namespace vonnel
