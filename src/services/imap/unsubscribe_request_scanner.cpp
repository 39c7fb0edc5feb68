#include "services/imap/unsubscribe_request_scanner.h"

#include "services/email_sender_protocol.h"
#include "services/smtp/gmime_support.h"
#include "utils/logging.h"

#include <QSet>
#include <cerrno>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.imap.unsubscribe_request_scanner");
    return l;
}

// Text of a decoded body in its charset; undecodable bytes are dropped. nullopt for an unknown charset.
std::optional<QString> decodeCharset(const QByteArray& bytes, const QByteArray& charset) {
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    QByteArray in = bytes;
    char* inPtr = in.data();
    size_t inLeft = size_t(in.size());
    char buffer[4096];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, qsizetype(sizeof buffer - outLeft));
        if (rc != size_t(-1))
            continue;
        if (errno == E2BIG)
            continue;
        if (errno == EILSEQ) {
            ++inPtr; // drop the byte that cannot be read
            --inLeft;
            continue;
        }
        break; // EINVAL: an incomplete sequence at the end is dropped as well
    }
    g_mime_iconv_close(cd);
    return QString::fromUtf8(out);
}

void collectPartText(GMimeObject* object, QStringList& out) {
    if (!GMIME_IS_PART(object))
        return;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content)
        return;
    GMimeStream* stream = g_mime_stream_mem_new();
    if (g_mime_data_wrapper_write_to_stream(content, stream) < 0) {
        g_object_unref(stream);
        return;
    }
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    const QByteArray body(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
    g_object_unref(stream);
    const char* declared = g_mime_object_get_content_type_parameter(object, "charset");
    const QByteArray charset = declared && *declared ? QByteArray(declared) : QByteArray("utf-8");
    if (const auto text = decodeCharset(body, charset))
        out += UnsubscribeRequestScanner::find_emails(*text);
}

void visitPart(GMimeObject*, GMimeObject* part, gpointer out) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (GMIME_IS_PART(part) && type && g_mime_content_type_is_type(type, "text", "plain"))
        collectPartText(part, *static_cast<QStringList*>(out));
}

} // namespace

const QRegularExpression& UnsubscribeRequestScanner::email_pattern() {
    static const QRegularExpression re(QString::fromLatin1(EMAIL_REGEX).mid(1).chopped(1));
    return re;
}

QStringList UnsubscribeRequestScanner::find_emails(const QString& text) {
    QStringList out;
    auto it = email_pattern().globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(0);
    return out;
}

QStringList UnsubscribeRequestScanner::unique_lowercase(const QStringList& emails) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& e : emails) {
        const QString lower = e.toLower();
        if (!seen.contains(lower)) {
            seen.insert(lower);
            out << lower;
        }
    }
    return out;
}

void UnsubscribeRequestScanner::set_aside_own_addresses(QStringList& emails, QStringList& skipped,
                                                        const QStringList& own) {
    QSet<QString> ours;
    for (const QString& address : own)
        if (!address.trimmed().isEmpty())
            ours.insert(address.trimmed().toLower());
    QStringList kept;
    for (const QString& e : emails) {
        const QString lower = e.toLower();
        if (!ours.contains(lower))
            kept << e;
        else if (!skipped.contains(lower))
            skipped << lower;
    }
    emails = kept;
}

QStringList UnsubscribeRequestScanner::extract_from_message(const QByteArray& raw) {
    ensure_gmime_initialized();
    QStringList out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return out;

    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    if (GMimeHeader* from = headers ? g_mime_header_list_get_header(headers, "From") : nullptr)
        if (const char* value = g_mime_header_get_raw_value(from))
            out += find_emails(QString::fromUtf8(value));

    GMimeObject* body = g_mime_message_get_mime_part(message);
    if (body && GMIME_IS_MULTIPART(body)) {
        g_mime_multipart_foreach(GMIME_MULTIPART(body), visitPart, &out);
    } else if (body) {
        collectPartText(body, out);
    }
    g_object_unref(message);
    return out;
}

UnsubscribeScanResult UnsubscribeRequestScanner::scan(ImapClient& client, const QString& username,
                                                      const QString& password, const QString& folder,
                                                      const QStringList& own_addresses) {
    struct LogoutGuard {
        ImapClient& c;
        ~LogoutGuard() { c.logout(); }
    } guard{client};

    client.connect_to_server();
    client.login(username, password);
    client.examine(folder.isEmpty() ? QStringLiteral("INBOX") : folder);

    UnsubscribeScanResult result;
    const auto uids = client.uid_search_subject(subject());
    if (!uids) {
        result.outcome = UnsubscribeScanResult::Outcome::SEARCH_FAILED;
        return result;
    }
    result.message_count = int(uids->size());
    if (uids->empty()) {
        result.outcome = UnsubscribeScanResult::Outcome::NO_MESSAGES;
        return result;
    }
    QStringList found;
    for (qint64 uid : *uids) {
        const auto raw = client.uid_fetch_message(uid);
        if (!raw) {
            logger()->debug("Message uid={} could not be fetched; passed over", uid);
            continue;
        }
        found += extract_from_message(*raw);
    }
    result.emails = unique_lowercase(found);
    set_aside_own_addresses(result.emails, result.skipped, own_addresses);
    result.outcome = UnsubscribeScanResult::Outcome::FOUND;
    return result;
}

} // namespace vonnel
