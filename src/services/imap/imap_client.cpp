/*
 * Speaks IMAP over one blocking socket, one command at a time. A connection starts with the
 * server's greeting and takes TLS either from the first byte or through STARTTLS; login, opening a
 * folder, subject search and message fetch then all go through command(). That writes a tagged
 * line and gathers what the server sends until the tag comes back, while readLine() below it joins
 * lines and their literals out of m_buffer. A refusal by the server comes back as a status and
 * leaves the link up; a time-out or dropped link ends in failConnection(), which aborts the socket
 * and throws.
 */
#include "services/imap/imap_client.h"

#include "utils/logging.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.imap.imap_client");
    return l;
}

// IMAP keywords ignore case. Only the prefix is compared, so a caller that needs a whole word puts
// the following space into the prefix.
bool startsWithNoCase(const QByteArray& text, const char* prefix) {
    const qsizetype n = qsizetype(qstrlen(prefix));
    return text.size() >= n && qstrnicmp(text.constData(), prefix, n) == 0;
}

// "{123}" or "{123+}" at the end of a line announces a literal of that many bytes.
std::optional<qint64> trailingLiteralSize(const QByteArray& line) {
    if (!line.endsWith('}'))
        return std::nullopt;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    // In "a {12+}" (7 bytes, brace at 2) this takes 3 bytes from position 3, "12+", which gives 12
    // once the plus is gone. "{}" and "{-1}" give no size, so such a line counts as complete.
    QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    if (digits.endsWith('+'))
        digits.chop(1);
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok || n < 0)
        return std::nullopt;
    return n;
}

// The socket's certificate complaints, joined; empty when the handshake failed for another reason.
QString handshakeErrorText(const QSslSocket& socket) {
    QStringList texts;
    for (const auto& e : socket.sslHandshakeErrors())
        texts << e.errorString();
    return texts.join(QStringLiteral("; "));
}

} // namespace

// Only stores the settings; the network is first touched by connect_to_server(), which login()
// calls itself when there is no socket yet.
ImapClient::ImapClient(QString host, quint16 port, bool use_ssl, int timeout_ms)
    : m_host(std::move(host)), m_port(port), m_useSsl(use_ssl), m_timeoutMs(timeout_ms) {}

// Drops the link without a LOGOUT; call logout() first to end the session in order.
ImapClient::~ImapClient() {
    close();
}

// Adds to the certificates given before. They are handed over while a socket is set up, so those
// added later count from the next connection on.
void ImapClient::add_ca_certificates(const QList<QSslCertificate>& certificates) {
    m_extraCa += certificates;
}

bool ImapClient::is_encrypted() const {
    return m_socket && m_socket->isEncrypted();
}

// Callers rely on this not returning: the code after a call goes on as if the link were good. The
// aborted socket object stays until close() or a new connection, and command() refuses to use it.
void ImapClient::failConnection(const QString& message) {
    logger()->debug("IMAP link to {}:{} failed: {}", m_host, m_port, message);
    if (m_socket)
        m_socket->abort();
    throw ImapConnectionError(message);
}

// Also serves to reconnect. Everything learnt from the previous link must go, or bytes left in
// m_buffer would be read as the new greeting; only the tag counter runs on. The time-out holds for
// each wait by itself, so connecting and waiting for the greeting each get the full time.
void ImapClient::connect_to_server() {
    close();
    m_socket = std::make_unique<QSslSocket>();
    m_buffer.clear();
    m_capabilities.clear();
    m_loggedIn = false;
    // Must come before the handshake, which checks the server's certificate against this list.
    if (!m_extraCa.isEmpty()) {
        QSslConfiguration conf = m_socket->sslConfiguration();
        conf.addCaCertificates(m_extraCa);
        m_socket->setSslConfiguration(conf);
    }
    const QString timeoutText = QStringLiteral("Timed out after %1 seconds connecting to %2:%3")
                                    .arg(m_timeoutMs / 1000.0)
                                    .arg(m_host)
                                    .arg(m_port);
    if (m_useSsl) {
        m_socket->connectToHostEncrypted(m_host, m_port);
        if (!m_socket->waitForEncrypted(m_timeoutMs)) {
            // The certificate complaints say more than the socket's general error text, so they
            // are looked at first.
            if (const QString errors = handshakeErrorText(*m_socket); !errors.isEmpty())
                failConnection(QStringLiteral("TLS handshake with %1 failed: %2").arg(m_host, errors));
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                failConnection(timeoutText);
            failConnection(m_socket->errorString());
        }
    } else {
        m_socket->connectToHost(m_host, m_port);
        if (!m_socket->waitForConnected(m_timeoutMs)) {
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                failConnection(timeoutText);
            failConnection(m_socket->errorString());
        }
    }

    const Line greeting = readLine();
    if (startsWithNoCase(greeting.text, "* BYE"))
        failConnection(QStringLiteral("The IMAP server refused the connection: %1")
                           .arg(QString::fromUtf8(greeting.text.mid(5).trimmed())));
    if (!startsWithNoCase(greeting.text, "* OK") && !startsWithNoCase(greeting.text, "* PREAUTH"))
        failConnection(
            QStringLiteral("Not an IMAP server greeting: %1").arg(QString::fromUtf8(greeting.text.left(200))));
    readCapabilitiesFrom(greeting.text);

    // The upgrade depends on the capability list, so it is asked for when the greeting carried
    // none, as in "* OK ready". With implicit TLS this is skipped, and the list may stay empty
    // until login().
    if (!m_useSsl) {
        if (m_capabilities.isEmpty())
            refreshCapabilities();
        if (m_capabilities.contains(QStringLiteral("STARTTLS")))
            startTls();
    }
    logger()->debug("Connected to IMAP server {}:{} (encrypted: {})", m_host, m_port, is_encrypted());
}

// Runs between the greeting and login(). command() has read the server's OK when it returns, so
// the next bytes on the wire belong to the handshake.
void ImapClient::startTls() {
    const Response r = command("STARTTLS");
    if (r.status != Status::OK) {
        // Not fatal here: the link stays in clear, and login() decides whether a password may
        // travel over it.
        logger()->warn("IMAP server {} offered STARTTLS but refused it: {}", m_host, describe(r));
        return;
    }
    // Bytes that arrived before the handshake could have been injected in clear: never trust them.
    if (!m_buffer.isEmpty() || m_socket->bytesAvailable() > 0)
        failConnection(QStringLiteral("The IMAP server sent unexpected data after STARTTLS"));
    m_socket->startClientEncryption();
    if (!m_socket->waitForEncrypted(m_timeoutMs)) {
        const QString errors = handshakeErrorText(*m_socket);
        QString reason = errors.isEmpty() ? m_socket->errorString() : errors;
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        // SSL is off in the settings, so a TLS failure here needs its reason: the upgrade is the program's own.
        failConnection(QStringLiteral("TLS handshake with %1 failed: %2. SSL is off in the settings, but the server "
                                      "offers STARTTLS, so the connection was switched to TLS before logging in: "
                                      "the password is never sent unencrypted when encryption is offered. Give the "
                                      "server a certificate this computer trusts.")
                           .arg(m_host, reason));
    }
    // Capabilities seen before TLS may have been tampered with.
    m_capabilities.clear();
    refreshCapabilities();
}

// Reads the list a server may put into a greeting or an OK: "[CAPABILITY IMAP4rev1 STARTTLS]"
// gives IMAP4REV1 and STARTTLS. Names are stored in upper case, so compare with upper-case text.
// Without such a code the earlier list stays.
void ImapClient::readCapabilitiesFrom(const QByteArray& text) {
    static const QRegularExpression code(QStringLiteral("\\[CAPABILITY ([^\\]]*)\\]"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = code.match(QString::fromLatin1(text));
    if (m.hasMatch())
        m_capabilities = m.captured(1).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void ImapClient::refreshCapabilities() {
    const Response r = command("CAPABILITY");
    for (const QByteArray& line : r.untagged)
        if (startsWithNoCase(line, "* CAPABILITY "))
            m_capabilities = QString::fromLatin1(line.mid(13)).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void ImapClient::login(const QString& username, const QString& password) {
    if (!m_socket)
        connect_to_server();
    if (!is_encrypted() && !m_socket->peerAddress().isLoopback())
        failConnection(QStringLiteral("Refusing to send the password unencrypted to %1: the server offers no STARTTLS. "
                                      "Turn on SSL/TLS in the IMAP settings.")
                           .arg(m_host));
    const QByteArray user = username.toUtf8();
    const QByteArray pass = password.toUtf8();
    // Arg::string() would make a literal of such a value, but an IMAP4rev1 literal may not hold a
    // NUL either.
    if (user.contains('\0') || pass.contains('\0'))
        throw ImapProtocolError(QStringLiteral("The user name or password holds a character IMAP cannot carry"));
    const Response r = command("LOGIN", {Arg::string(user), Arg::string(pass)});
    // A refused login leaves the link open, unlike failConnection().
    if (r.status != Status::OK)
        throw ImapProtocolError(describe(r));
    readCapabilitiesFrom(r.text);
    m_loggedIn = true;
    logger()->debug("Logged in to IMAP server {}", m_host);
}

int ImapClient::examine(const QString& folder) {
    // The encoded name is printable ASCII whatever the folder is called, so it goes out as a
    // quoted string and needs no literal.
    const Response r = command("EXAMINE", {Arg::string(encode_mailbox_name(folder))});
    if (r.status != Status::OK)
        throw ImapProtocolError(QStringLiteral("EXAMINE %1 failed: %2").arg(folder, describe(r)));
    int exists = -1;
    for (const QByteArray& line : r.untagged) {
        // "* 23 EXISTS" splits into three words and gives 23, while "* 2 RECENT" is passed over.
        // If several EXISTS lines come, the last one counts.
        const QList<QByteArray> words = line.simplified().split(' ');
        bool ok = false;
        if (words.size() >= 3 && words[0] == "*" && words[2].toUpper() == "EXISTS")
            if (const int n = words[1].toInt(&ok); ok)
                exists = n;
    }
    return exists;
}

// An empty list means the search ran and found nothing; nullopt means the server refused it, for
// instance because it does not support the charset.
std::optional<std::vector<qint64>> ImapClient::uid_search_subject(const QString& text) {
    const QByteArray value = text.toUtf8();
    const Arg subject = Arg::string(value);
    std::vector<Arg> args;
    // A value that became a literal may hold UTF-8 bytes, so the charset is named before the
    // search key; a quoted one is plain ASCII and needs none.
    if (subject.literal)
        args = {Arg::atom("CHARSET"), Arg::atom("UTF-8"), Arg::atom("SUBJECT"), subject};
    else
        args = {Arg::atom("SUBJECT"), subject};
    const Response r = command("UID SEARCH", args);
    if (r.status != Status::OK)
        return std::nullopt;
    std::vector<qint64> uids;
    for (const QByteArray& line : r.untagged) {
        if (!startsWithNoCase(line, "* SEARCH"))
            continue;
        // 8 is the length of "* SEARCH". The rest, " 4 9", splits into "", "4" and "9", and the
        // empty part is dropped because it is no number. Several SEARCH lines add up.
        for (const QByteArray& part : line.mid(8).split(' ')) {
            bool ok = false;
            const qint64 uid = part.toLongLong(&ok);
            if (ok)
                uids.push_back(uid);
        }
    }
    return uids;
}

// The UID belongs to the folder opened last, so examine() must come first. The result is also
// nullopt when the server says OK but sends no body, as for a UID the folder does not hold; an
// empty array means the body came as NIL or with no bytes.
std::optional<QByteArray> ImapClient::uid_fetch_message(qint64 uid) {
    const Response r = command("UID FETCH", {Arg::atom(QByteArray::number(uid)), Arg::atom("(BODY.PEEK[])")});
    if (r.status != Status::OK)
        return std::nullopt;
    static const QRegularExpression uidItem(QStringLiteral("\\bUID (\\d+)"), QRegularExpression::CaseInsensitiveOption);
    // For UID 42 a line may read "* 5 FETCH (UID 42 BODY[] {1234})", where 5 is the sequence
    // number and not the UID. The "{1234}" mark stays in the text, and the bytes it announces are
    // in r.literals under the same i.
    for (size_t i = 0; i < r.untagged.size(); ++i) {
        const QByteArray& line = r.untagged[i];
        const QByteArray upper = line.toUpper();
        const qsizetype body = upper.indexOf("BODY[] ");
        if (body < 0 || upper.indexOf(" FETCH ") < 0)
            continue;
        // A server may report on other messages in between. The UID may stand before or after the
        // body, since readLine() joins the text around literals; a line that names none is
        // accepted.
        const auto m = uidItem.match(QString::fromLatin1(line));
        if (m.hasMatch() && m.captured(1).toLongLong() != uid)
            continue;
        const QByteArray rest = line.mid(body + 7);
        if (rest.startsWith('{')) {
            // The literal that belongs to BODY[] is the one after every literal announced before it.
            const qsizetype index = line.left(body).count('{');
            if (size_t(index) < r.literals[i].size())
                return r.literals[i][size_t(index)];
        } else if (rest.startsWith('"')) {
            QByteArray out;
            // Reverses quote(): a backslash is dropped and the byte after it taken as it is, so an
            // escaped quote does not end the string.
            for (qsizetype k = 1; k < rest.size() && rest[k] != '"'; ++k) {
                if (rest[k] == '\\' && k + 1 < rest.size())
                    ++k;
                out += rest[k];
            }
            return out;
        } else if (startsWithNoCase(rest, "NIL")) {
            return QByteArray();
        }
    }
    return std::nullopt;
}

// Waits for the server's answer, and a failure there throws; it has to be caught, as an exception
// leaving a noexcept function ends the program.
void ImapClient::logout() noexcept {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        try {
            command("LOGOUT");
        } catch (...) {
            // The server went away first; nothing left to say goodbye to.
        }
    }
    close();
}

// May be called at any time, also twice. Unsent data is discarded; m_buffer and m_capabilities
// keep their content until connect_to_server() clears them.
void ImapClient::close() noexcept {
    if (m_socket) {
        m_socket->abort();
        m_socket.reset();
    }
    m_loggedIn = false;
}

// A CR or LF between quotes would end the command line, and a quoted string holds 7-bit text only,
// so a single such byte makes the whole value a literal. "für" becomes one; "fur" and an empty
// value are quoted.
ImapClient::Arg ImapClient::Arg::string(const QByteArray& value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == '\r' || c == '\n' || c == '\0')
            return {value, true};
    }
    return {quote(value), false};
}

QByteArray ImapClient::quote(const QByteArray& value) {
    QByteArray out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Printable ASCII stays, "&" becomes "&-", and each run of other characters becomes base64 between
// "&" and "-". In "Entwürfe" the ü is the bytes 00 FC, base64 "APw", so the name is sent as
// "Entw&APw-rfe".
QByteArray ImapClient::encode_mailbox_name(const QString& name) {
    QByteArray out;
    QByteArray pending; // UTF-16BE of the current run of non-printable characters
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        QByteArray b64 = pending.toBase64(QByteArray::OmitTrailingEquals);
        b64.replace('/', ',');
        out += '&' + b64 + '-';
        pending.clear();
    };
    for (QChar ch : name) {
        const ushort u = ch.unicode();
        if (u >= 0x20 && u <= 0x7e) {
            // The waiting run must go out before this character, or the two would change places.
            flush();
            out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
        } else {
            // High byte first, as UTF-16BE wants. A character beyond 16 bits arrives as two
            // surrogates, which land in the same run one after the other.
            pending += char(u >> 8);
            pending += char(u & 0xff);
        }
    }
    flush();
    return out;
}

// Sends one command and blocks until its tagged answer. NO and BAD come back in the status, so
// callers must check it; exceptions are for the link.
ImapClient::Response ImapClient::command(const QByteArray& verb, const std::vector<Arg>& args) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        throw ImapConnectionError(QStringLiteral("Not connected to the IMAP server"));
    // Gives V0001, V0002 and so on; after 9999 the tag just grows by a digit.
    const QByteArray tag = "V" + QByteArray::number(++m_tagCounter).rightJustified(4, '0');
    logger()->debug("IMAP {} {}", tag.constData(), verb.constData());
    Response response;

    // Returns true once the tagged line has ended the command, false when the server asks for the
    // announced literal. Other lines met on the way are kept in the response in both cases.
    auto readUntil = [&](bool stopAtContinuation) -> bool {
        for (;;) {
            Line line = readLine();
            if (line.text.startsWith(tag + ' ')) {
                const QByteArray rest = line.text.mid(tag.size() + 1);
                if (startsWithNoCase(rest, "OK"))
                    response.status = Status::OK;
                else if (startsWithNoCase(rest, "NO"))
                    response.status = Status::NO;
                else
                    response.status = Status::BAD;
                const qsizetype space = rest.indexOf(' ');
                response.text = space < 0 ? QByteArray() : rest.mid(space + 1).trimmed();
                return true;
            }
            if (line.text.startsWith('+')) {
                if (stopAtContinuation)
                    return false;
                failConnection(QStringLiteral("The IMAP server asked for data that was not announced"));
            }
            // Both lists grow together, also for a line without literals, so one index fits both.
            response.untagged.push_back(line.text);
            response.literals.push_back(std::move(line.literals));
        }
    };

    QByteArray out = tag + ' ' + verb;
    for (const Arg& arg : args) {
        if (!arg.literal) {
            out += ' ' + arg.data;
            continue;
        }
        // With "ana" and "pä" a LOGIN goes out as V0001 LOGIN "ana" {3}, then waits for "+" before
        // the 3 bytes of "pä" follow. The size counts bytes, not characters.
        out += " {" + QByteArray::number(arg.data.size()) + "}\r\n";
        writeAll(out);
        if (readUntil(true))
            return response; // refused before the literal was sent
        // What comes next must follow the literal's last byte directly, so the literal starts the
        // next piece to be written.
        out = arg.data;
    }
    writeAll(out + "\r\n");
    readUntil(false);
    return response;
}

QString ImapClient::describe(const Response& r) const {
    const QString text = QString::fromUtf8(r.text).trimmed();
    if (!text.isEmpty())
        return text;
    return r.status == Status::NO ? QStringLiteral("refused by the server") : QStringLiteral("rejected by the server");
}

void ImapClient::writeAll(const QByteArray& data) {
    m_socket->write(data);
    // One wait may send only part of a large literal, so this goes on until the socket's queue is
    // empty. The time-out starts anew with each wait.
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(m_timeoutMs)) {
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
                failConnection(QStringLiteral("Timed out after %1 seconds sending to the IMAP server %2")
                                   .arg(m_timeoutMs / 1000.0)
                                   .arg(m_host));
            failConnection(m_socket->errorString());
        }
    }
}

// Returns at once when bytes are already there: waitForReadyRead() waits for new ones and could
// time out with the answer in hand.
void ImapClient::waitForData() {
    if (m_socket->bytesAvailable() > 0)
        return;
    if (!m_socket->waitForReadyRead(m_timeoutMs)) {
        if (m_socket->error() == QAbstractSocket::SocketTimeoutError)
            failConnection(QStringLiteral("Timed out after %1 seconds waiting for the IMAP server %2")
                               .arg(m_timeoutMs / 1000.0)
                               .arg(m_host));
        if (m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
            m_socket->state() != QAbstractSocket::ConnectedState)
            failConnection(QStringLiteral("The IMAP server %1 closed the connection").arg(m_host));
        failConnection(m_socket->errorString());
    }
}

// Takes one line out of m_buffer without its line end. Bytes after it stay there for the next
// call, as one read may bring several lines or the start of a literal.
QByteArray ImapClient::readRawLine() {
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        waitForData();
        m_buffer += m_socket->readAll();
    }
}

// Counts bytes and ignores line ends, so a literal may hold any content. For 0 it returns an empty
// array without waiting.
QByteArray ImapClient::readBytes(qint64 n) {
    while (m_buffer.size() < n) {
        waitForData();
        m_buffer += m_socket->readAll();
    }
    QByteArray out = m_buffer.left(n);
    m_buffer.remove(0, n);
    return out;
}

// A logical line goes on after each literal: "BODY[] {5}", five bytes and ")" give the text
// "BODY[] {5})" and one literal.
ImapClient::Line ImapClient::readLine() {
    Line line;
    QByteArray raw = readRawLine();
    for (;;) {
        line.text += raw;
        // Tests the newest piece, not the joined text: after a literal followed by an empty rest,
        // the joined text would still end in "}" and the same size would be read twice.
        const auto size = trailingLiteralSize(raw);
        if (!size)
            break;
        line.literals.push_back(readBytes(*size));
        raw = readRawLine();
    }
    return line;
}

} // namespace vonnel
