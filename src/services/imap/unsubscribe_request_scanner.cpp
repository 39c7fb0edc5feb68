#include "services/imap/unsubscribe_request_scanner.h"

#include "services/email_sender_protocol.h"
#include "services/smtp/gmime_support.h"
#include "utils/logging.h"

#include <QHash>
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

// The addresses of a text, each with whether it stands quoted, and what the text says of forwarded mails.
struct TextScan {
    QList<QPair<QString, bool>> addresses; // as written, quoted
    bool forwards = false;
    QStringList forwardedSenders; // lower-cased From addresses of the forwarded mails
};

void scanText(const QString& text, bool allQuoted, TextScan& out) {
    static const QRegularExpression marker(QStringLiteral("^-{2,}\\s*(original message|forwarded message)\\s*-{2,}"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression begin(QStringLiteral("^begin forwarded message:"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression onLine(QStringLiteral("^On\\s"));
    static const QRegularExpression wrote(QStringLiteral("\\bwrote:$"));
    bool rest = allQuoted; // all that follows is quoted
    bool wantFrom = false; // the next From: line names a forwarded mail's sender
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        bool quoted = rest;
        if (!rest) {
            const QRegularExpressionMatch m = marker.match(line);
            if (line.startsWith(QLatin1Char('>'))) {
                quoted = true;
            } else if (m.hasMatch() || begin.match(line).hasMatch()) {
                rest = quoted = true;
                if (!m.hasMatch() ||
                    m.captured(1).compare(QLatin1String("forwarded message"), Qt::CaseInsensitive) == 0)
                    out.forwards = wantFrom = true;
            } else if (onLine.match(line).hasMatch() &&
                       (wrote.match(line).hasMatch() ||
                        (i + 1 < lines.size() && wrote.match(lines[i + 1].trimmed()).hasMatch()))) {
                rest = quoted = true; // a reply's attribution, on one line or two
            }
        }
        const QStringList found = UnsubscribeRequestScanner::find_emails(lines[i]);
        if (wantFrom && line.startsWith(QLatin1String("From:"), Qt::CaseInsensitive) && !found.isEmpty()) {
            wantFrom = false;
            for (const QString& f : found)
                out.forwardedSenders << f.toLower();
        }
        for (const QString& f : found)
            out.addresses.append({f, quoted});
    }
}

void collectPartText(GMimeObject* object, bool quoted, TextScan& out) {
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
        scanText(*text, quoted, out);
}

QStringList fromAddresses(GMimeMessage* message) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    if (GMimeHeader* from = headers ? g_mime_header_list_get_header(headers, "From") : nullptr)
        if (const char* value = g_mime_header_get_raw_value(from))
            return UnsubscribeRequestScanner::find_emails(QString::fromUtf8(value));
    return {};
}

void walkBody(GMimeObject* body, bool quoted, TextScan& out);

// An attached message is forwarded text as a whole: its sender and its text.
void walkAttachedMessage(GMimeObject* part, TextScan& out) {
    GMimeMessage* attached = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!attached)
        return;
    out.forwards = true;
    for (const QString& f : fromAddresses(attached)) {
        out.forwardedSenders << f.toLower();
        out.addresses.append({f, true});
    }
    walkBody(g_mime_message_get_mime_part(attached), true, out);
}

struct Visit {
    TextScan* out;
    bool quoted;
};

void visitPart(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* visit = static_cast<Visit*>(data);
    if (GMIME_IS_MESSAGE_PART(part)) {
        walkAttachedMessage(part, *visit->out);
        return;
    }
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (GMIME_IS_PART(part) && type && g_mime_content_type_is_type(type, "text", "plain"))
        collectPartText(part, visit->quoted, *visit->out);
}

void walkBody(GMimeObject* body, bool quoted, TextScan& out) {
    if (!body)
        return;
    if (GMIME_IS_MULTIPART(body)) {
        Visit visit{&out, quoted};
        g_mime_multipart_foreach(GMIME_MULTIPART(body), visitPart, &visit);
    } else if (GMIME_IS_MESSAGE_PART(body)) {
        walkAttachedMessage(body, out);
    } else {
        collectPartText(body, quoted, out);
    }
}

QString headerText(GMimeMessage* message, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    if (GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr)
        if (const char* value = g_mime_header_get_raw_value(header))
            return QString::fromUtf8(value).simplified();
    return {};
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

QString FoundAddress::source_text() const {
    QString text;
    switch (source) {
    case Source::SENDER:
        text = QStringLiteral("Sender");
        break;
    case Source::TEXT:
        text = QStringLiteral("In the mail's text");
        break;
    case Source::QUOTED:
        return QStringLiteral("In quoted or forwarded text");
    case Source::PASTED:
        text = QStringLiteral("Typed or pasted");
        break;
    }
    return forwarding ? text + QStringLiteral(", forwarding another person's mail") : text;
}

QStringList UnsubscribeRequestScanner::extract_from_message(const QByteArray& raw) {
    QStringList out;
    for (const FoundAddress& f : examine_message(raw))
        out << f.email;
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::examine_message(const QByteArray& raw) {
    ensure_gmime_initialized();
    QList<FoundAddress> out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return out;

    FoundAddress mail;
    const QStringList senders = fromAddresses(message);
    if (InternetAddressList* from = g_mime_message_get_from(message)) {
        char* text = internet_address_list_to_string(from, nullptr, FALSE);
        mail.mail_from = QString::fromUtf8(text).simplified();
        g_free(text);
    }
    if (mail.mail_from.isEmpty())
        mail.mail_from = headerText(message, "From");
    if (const char* subject = g_mime_message_get_subject(message))
        mail.mail_subject = QString::fromUtf8(subject).simplified();
    mail.mail_date = headerText(message, "Date");

    TextScan scan;
    walkBody(g_mime_message_get_mime_part(message), false, scan);
    g_object_unref(message);

    // A forward of the sender's own earlier request is still the sender's request.
    static const QRegularExpression fwdSubject(QStringLiteral("^\\s*(re:\\s*)*(fwd?|fw)\\s*:"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QString sender = senders.isEmpty() ? QString() : senders.first().toLower();
    bool forwardsAnother = false;
    if (scan.forwards || fwdSubject.match(mail.mail_subject).hasMatch()) {
        forwardsAnother = scan.forwardedSenders.isEmpty();
        for (const QString& f : scan.forwardedSenders)
            forwardsAnother = forwardsAnother || f != sender;
    }
    mail.forwarding = forwardsAnother;
    for (const QString& e : senders) {
        FoundAddress f = mail;
        f.email = e;
        f.source = FoundAddress::Source::SENDER;
        out << f;
    }
    for (const auto& [e, quoted] : scan.addresses) {
        FoundAddress f = mail;
        f.email = e;
        f.source = quoted ? FoundAddress::Source::QUOTED : FoundAddress::Source::TEXT;
        out << f;
    }
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::examine_text(const QString& text) {
    TextScan scan;
    scanText(text, false, scan);
    QList<FoundAddress> out;
    for (const auto& [e, quoted] : scan.addresses) {
        FoundAddress f;
        f.email = e;
        f.source = quoted ? FoundAddress::Source::QUOTED : FoundAddress::Source::PASTED;
        out << f;
    }
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::unique_found(const QList<FoundAddress>& found) {
    QList<FoundAddress> out;
    QHash<QString, qsizetype> index;
    for (const FoundAddress& f : found) {
        const QString lower = f.email.toLower();
        const auto it = index.constFind(lower);
        if (it == index.constEnd()) {
            index.insert(lower, out.size());
            out << f;
            out.last().email = lower;
        } else if (!out[*it].ticked() && f.ticked()) {
            out[*it] = f;
            out[*it].email = lower;
        }
    }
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
    QList<FoundAddress> found;
    for (qint64 uid : *uids) {
        const auto raw = client.uid_fetch_message(uid);
        if (!raw) {
            logger()->debug("Message uid={} could not be fetched; passed over", uid);
            continue;
        }
        found += examine_message(*raw);
    }
    for (const FoundAddress& f : unique_found(found))
        result.emails << f.email;
    set_aside_own_addresses(result.emails, result.skipped, own_addresses);
    for (const FoundAddress& f : unique_found(found))
        if (result.emails.contains(f.email))
            result.found << f;
    result.outcome = UnsubscribeScanResult::Outcome::FOUND;
    return result;
}

} // namespace vonnel
