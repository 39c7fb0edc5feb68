#include "services/smtp/smtp_transport.h"

#include "services/curl_global.h"
#include "services/loopback_host.h"

#include <QList>
#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace vonnel {

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); } // sends QUIT on an open connection
};
struct SListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Upload {
    const QByteArray* data;
    qsizetype offset = 0;
};

size_t readMessage(char* buffer, size_t size, size_t count, void* userdata) {
    auto* up = static_cast<Upload*>(userdata);
    const qsizetype room = qsizetype(size * count);
    const qsizetype n = std::min(room, up->data->size() - up->offset);
    if (n <= 0)
        return 0;
    memcpy(buffer, up->data->constData() + up->offset, size_t(n));
    up->offset += n;
    return size_t(n);
}

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

// The server's own lines (never the client's, which carry the login): the last complete reply is what a
// failure is told in.
struct ServerReplies {
    QByteArray pending;     // lines of a reply still going on ("250-...")
    QList<QByteArray> done; // the complete replies, each one's lines joined by a blank

    // The last reply with this code (a refusal is followed by the QUIT's "221"), or the last of all.
    QByteArray last(long code = 0) const {
        for (auto it = done.crbegin(); it != done.crend(); ++it)
            if (code <= 0 || it->startsWith(QByteArray::number(qint64(code))))
                return *it;
        return QByteArray();
    }
};

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto* replies = static_cast<ServerReplies*>(userdata);
    const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
    if (line.isEmpty())
        return 0;
    if (!replies->pending.isEmpty())
        replies->pending += ' ';
    replies->pending += line;
    // "250-" goes on, "250 " (or a bare code) ends the reply.
    if (line.size() < 4 || line.at(3) != '-') {
        if (replies->done.size() >= 8)
            replies->done.removeFirst();
        replies->done.append(replies->pending);
        replies->pending.clear();
    }
    return 0;
}

// A reply as the user reads it: printable text only, of a sane length.
QString replyText(const QByteArray& raw) {
    QString text = QString::fromUtf8(raw.left(400));
    for (QChar& ch : text)
        if (ch.unicode() < 32 || ch.unicode() == 127)
            ch = QLatin1Char(' ');
    return text.simplified();
}

} // namespace

SmtpTransport::SmtpTransport(SMTPConfig config) : m_config(std::move(config)) {
    CurlGlobal::ensure_initialized();
}

QString SmtpTransport::url() const {
    const bool implicitTls = m_config.use_tls && m_config.port == 465;
    QString host = m_config.host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']'); // IPv6 literal
    return (implicitTls ? QStringLiteral("smtps://") : QStringLiteral("smtp://")) + host + QLatin1Char(':') +
           QString::number(m_config.port);
}

bool SmtpTransport::requires_encryption_for_password() const {
    return !m_config.use_tls && !m_config.password.isEmpty() && !is_loopback_host(m_config.host);
}

long SmtpTransport::ssl_level() const {
    if (m_config.use_tls || requires_encryption_for_password())
        return CURLUSESSL_ALL;
    return CURLUSESSL_TRY;
}

SmtpTransport::Outcome SmtpTransport::perform(void* handle, const void* upload) const {
    CURL* curl = static_cast<CURL*>(handle);
    const QByteArray url = this->url().toUtf8();
    const QByteArray user = m_config.username.toUtf8();
    const QByteArray password = m_config.password.toUtf8();
    const QByteArray caFile = m_config.ca_file ? m_config.ca_file->toLocal8Bit() : QByteArray();
    const long timeout = std::max(1, m_config.timeout);
    char errbuf[CURL_ERROR_SIZE] = {0};
    // The QUIT at clean-up must not write into this frame.
    struct ErrorBufferGuard {
        CURL* curl;
        ~ErrorBufferGuard() { curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr); }
    } guard{curl};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, ssl_level());
    if (!caFile.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    ServerReplies replies;
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    struct DebugGuard {
        CURL* curl;
        ~DebugGuard() { curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L); }
    } debugGuard{curl};

    const auto* message = static_cast<const Upload*>(upload);
    CURLcode rc = CURLE_OK;
    {
        const CurlStopBeforeBody stop(curl, message ? &message->offset : nullptr);
        rc = curl_easy_perform(curl);
    }
    Outcome out;
    if (rc == CURLE_OK)
        return out;

    const QString detail = curl_error_detail(curl, rc, errbuf);
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    out.description = detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(rc)) : detail;
    out.reply = reply;
    const QString codeReply = replyText(replies.last(reply));
    const bool refused = detail.startsWith(QLatin1String("RCPT failed")) ||
                         detail.startsWith(QLatin1String("MAIL failed")) ||
                         detail.startsWith(QLatin1String("DATA failed"));
    // The line went dead under us: no answer came, or a write found it closed.
    const bool closed = rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || (rc == CURLE_SEND_ERROR && !refused);
    if (refused && !codeReply.isEmpty()) {
        out.description = codeReply; // "550 5.1.1 <x@y>: Recipient address rejected: User unknown"
    } else if (closed) {
        out.description = QStringLiteral("the server closed the connection");
        // The QUIT after a dead line gets no answer, so the last reply is the one before.
        if (const QString lastReply = replyText(replies.last()); !lastReply.isEmpty())
            out.description += QStringLiteral(" (its last reply: \"%1\")").arg(lastReply);
    } else if (reply > 0 && !codeReply.isEmpty() && !out.description.contains(codeReply)) {
        out.description += QStringLiteral(" (server reply: \"%1\")").arg(codeReply);
    } else if (reply > 0 && !out.description.contains(QString::number(reply))) {
        out.description += QStringLiteral(" (server reply %1)").arg(reply);
    }

    // The server's last word was its go-ahead for the message, all of which went out: its answer to the message was
    // lost, not a refusal of it. A write that failed left the end of the message unsent, and without it the server
    // takes nothing.
    out.in_doubt = message && message->offset == message->data->size() && replies.last().startsWith("354") &&
                   rc != CURLE_SEND_ERROR;
    if (out.in_doubt && rc == CURLE_OPERATION_TIMEDOUT)
        out.description = QStringLiteral("no reply came to the end of the message (its last reply: \"%1\")")
                              .arg(replyText(replies.last()));

    out.unreached = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                    (rc == CURLE_OPERATION_TIMEDOUT && connectTime == 0 &&
                     !detail.contains(QLatin1String("SSL"), Qt::CaseInsensitive) &&
                     !detail.contains(QLatin1String("response timeout"), Qt::CaseInsensitive));
    switch (rc) {
    case CURLE_LOGIN_DENIED:
        // No common mechanism is no refusal of the credentials.
        out.failure =
            detail.contains(QLatin1String("No known authentication")) ? Failure::Protocol : Failure::Authentication;
        break;
    case CURLE_OPERATION_TIMEDOUT:
        if (detail.contains(QLatin1String("response timeout"), Qt::CaseInsensitive))
            out.failure = Failure::Protocol; // a reply that never came
        else if (connectTime == 0 || detail.contains(QLatin1String("SSL"), Qt::CaseInsensitive))
            out.failure = Failure::Timeout;
        else
            out.failure = Failure::Protocol;
        break;
    case CURLE_USE_SSL_FAILED:
        out.failure = Failure::Protocol;
        if (requires_encryption_for_password())
            out.description = QStringLiteral("the server does not offer STARTTLS, and the password is not sent "
                                             "unencrypted to a host outside this computer (%1)")
                                  .arg(out.description);
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        out.failure = Failure::Other;
        break;
    default:
        if (detail.startsWith(QLatin1String("RCPT failed")))
            out.failure = Failure::RecipientRefused;
        else if (detail.startsWith(QLatin1String("MAIL failed")) && reply != 530)
            out.failure = Failure::SenderRefused; // 530: the server wants a login it never offered
        else
            out.failure = Failure::Protocol;
    }
    return out;
}

SmtpTransport::Outcome SmtpTransport::send(const QByteArray& message, const QString& envelope_from,
                                           const QString& envelope_to) const {
    const QByteArray from = (QLatin1Char('<') + envelope_from + QLatin1Char('>')).toUtf8();
    const QByteArray to = (QLatin1Char('<') + envelope_to + QLatin1Char('>')).toUtf8();
    // Declared before the handle so that they outlive its clean-up.
    std::unique_ptr<curl_slist, SListDeleter> rcpt(curl_slist_append(nullptr, to.constData()));
    Upload upload{&message};
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {Failure::Other, QStringLiteral("could not create a libcurl handle")};
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    return perform(curl.get(), &upload);
}

SmtpTransport::Outcome SmtpTransport::login() const {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {Failure::Other, QStringLiteral("could not create a libcurl handle")};
    // Stops after greeting, EHLO, STARTTLS and AUTH; the clean-up sends QUIT.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    return perform(curl.get());
}

} // namespace vonnel
