#include "services/imap/unsubscribe_request_scanner.h"

#include "services/email_sender_protocol.h"
#include "services/imap/mail_text_reader.h"
#include "services/smtp/gmime_support.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <algorithm>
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

void collectPartText(GMimeObject* object, bool quoted, MailTextReading& out) {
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
    const auto text = decodeCharset(body, charset);
    if (!text)
        return;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool html = type && g_mime_content_type_is_type(type, "text", "html");
    MailTextReader::read(html ? MailTextReader::html_lines(*text) : MailTextReader::text_lines(*text), quoted, false,
                         out);
}

// One mailbox of an address field as the MIME parser reads it: its address (only one the address check accepts)
// and its display name.
struct Mailbox {
    QString address;
    QString name;
};

void collectMailboxes(InternetAddressList* list, QList<Mailbox>& out) {
    const int n = list ? internet_address_list_length(list) : 0;
    for (int i = 0; i < n; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(address))
            continue;
        Mailbox box;
        const char* name = internet_address_get_name(address);
        box.name = QString::fromUtf8(name ? name : "");
        const QString addr =
            QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))).trimmed();
        if (matches_email_regex(addr))
            box.address = addr;
        out << box;
    }
}

QList<Mailbox> mailboxes(InternetAddressList* list) {
    QList<Mailbox> out;
    collectMailboxes(list, out);
    return out;
}

// A From value as a quoted mail's text shows it ("Joe <joe@example.org>"), read by the same parser.
QList<Mailbox> parseMailboxes(const QString& text) {
    InternetAddressList* list = internet_address_list_parse(nullptr, text.toUtf8().constData());
    QList<Mailbox> out = mailboxes(list);
    if (list)
        g_object_unref(list);
    return out;
}

QString addressText(InternetAddressList* list) {
    if (!list)
        return {};
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    const QString out = QString::fromUtf8(text).simplified();
    g_free(text);
    return out;
}

void walkBody(GMimeObject* body, bool quoted, MailTextReading& out);

// An attached message is forwarded text as a whole: its sender and its text.
void walkAttachedMessage(GMimeObject* part, MailTextReading& out) {
    GMimeMessage* attached = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!attached)
        return;
    out.forwards = true;
    QuotedHeader header;
    header.from = addressText(g_mime_message_get_from(attached));
    header.forwarded = true;
    if (const char* subject = g_mime_message_get_subject(attached))
        header.subject = QString::fromUtf8(subject).simplified();
    out.quotedHeaders << header;
    for (const Mailbox& m : mailboxes(g_mime_message_get_from(attached))) {
        if (!m.address.isEmpty())
            out.addresses.append({m.address, true});
        for (const QString& e : UnsubscribeRequestScanner::find_emails(m.name))
            out.addresses.append({e, true});
    }
    walkBody(g_mime_message_get_mime_part(attached), true, out);
}

struct Visit {
    MailTextReading* out;
    bool quoted;
};

// Every text part is read, whatever tree holds it (mixed, related, alternative, signed, nested messages).
void visitPart(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* visit = static_cast<Visit*>(data);
    if (GMIME_IS_MESSAGE_PART(part)) {
        walkAttachedMessage(part, *visit->out);
        return;
    }
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (GMIME_IS_PART(part) && type &&
        (g_mime_content_type_is_type(type, "text", "plain") || g_mime_content_type_is_type(type, "text", "html")))
        collectPartText(part, visit->quoted, *visit->out);
}

void walkBody(GMimeObject* body, bool quoted, MailTextReading& out) {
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

// RFC 3834's Auto-Submitted (anything but "no"), the headers auto-responders and vacation programs set, a
// Precedence that only machines write, a delivery or read report, a bounce's empty return path, and an
// auto-responder's subject. A person asks nothing through any of these. A header that says the mail was redirected
// or forwarded on by a rule (Exchange's X-MS-Exchange-Inbox-Rules-Loop) is none of them: the mail is still its
// writer's.
bool declaresItselfAutomatic(GMimeMessage* message, const QString& subject) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
    auto header = [headers](const char* name) -> std::optional<QString> {
        if (GMimeHeader* h = headers ? g_mime_header_list_get_header(headers, name) : nullptr) {
            const char* value = g_mime_header_get_raw_value(h);
            return QString::fromUtf8(value ? value : "").simplified().toLower();
        }
        return std::nullopt;
    };
    // Its keyword, without parameters or a comment: "auto-replied; owner-email=...", "no (a person wrote this)".
    static const QRegularExpression keyword(QStringLiteral("^[a-z0-9-]*"));
    if (const auto v = header("Auto-Submitted"); v && keyword.match(*v).captured(0) != u"no")
        return true;
    for (const char* name : {"X-Autoreply", "X-Autorespond", "X-Autoresponder", "X-Auto-Reply", "X-Autogenerated"})
        if (const auto v = header(name); v && *v != u"no")
            return true;
    // "list" also marks a person's mail sent on by a mailing list: only an auto-responder's subject makes it one.
    if (const auto v = header("Precedence"); v && (*v == u"auto_reply" || *v == u"bulk" || *v == u"junk"))
        return true;
    if (const auto v = header("Return-Path"); v && (*v == u"<>" || v->isEmpty()))
        return true;
    if (GMimeObject* body = g_mime_message_get_mime_part(message))
        if (GMimeContentType* type = g_mime_object_get_content_type(body);
            type && g_mime_content_type_is_type(type, "multipart", "report"))
            return true;
    return MailTextReader::is_automatic_reply_subject(subject);
}

bool carriesRequestSubject(const QString& subject) {
    return subject.contains(UnsubscribeRequestScanner::subject(), Qt::CaseInsensitive);
}

// The forwarded mail that is the request, by its header block: the first forwarded one whose subject is the
// request's, else, when the mail's own subject says it forwards, the first quoted mail (a forward's header block
// may look like a reply's). nullopt: the mail itself is the request (a reply quoting a request is still its
// writer's). An empty header: a forwarded request whose sender cannot be read.
std::optional<QuotedHeader> forwardedRequest(const MailTextReading& reading, const QString& subject) {
    for (const QuotedHeader& h : reading.quotedHeaders)
        if (h.forwarded && carriesRequestSubject(h.subject))
            return h;
    if (!MailTextReader::is_forward_subject(subject))
        return std::nullopt;
    if (reading.quotedHeaders.isEmpty())
        return QuotedHeader{};
    return reading.quotedHeaders.first();
}

// A pasted line that holds addresses and nothing else but separators: the user's own list.
bool isAddressLine(const QString& line) {
    QString rest = line;
    rest.replace(UnsubscribeRequestScanner::email_pattern(), QStringLiteral("\x01"));
    if (!rest.contains(QChar(1)))
        return false;
    rest.remove(QStringLiteral("<\x01>")).remove(QChar(1));
    static const QRegularExpression separators(QStringLiteral("^[\\s,;]*$"));
    return separators.match(rest).hasMatch();
}

// Header fields from the first line on, one of them From, up to an empty line: a mail pasted with its headers.
bool looksLikeRawMessage(const QString& text) {
    static const QRegularExpression field(QStringLiteral("^[A-Za-z][A-Za-z0-9-]*:"));
    bool from = false;
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString(lines[i]).remove(QLatin1Char('\r'));
        if (line.isEmpty())
            return from && i > 1;
        if (i > 0 && (line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))))
            continue; // a folded field
        if (!field.match(line).hasMatch())
            return false;
        from = from || line.startsWith(QLatin1String("from:"), Qt::CaseInsensitive);
    }
    return false;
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
    if (automatic && source != Source::QUOTED)
        return QStringLiteral("In an automatic reply: not a request");
    switch (source) {
    case Source::SENDER:
        return QStringLiteral("Sender");
    case Source::FORWARDED_SENDER:
        return QStringLiteral("Sender of the forwarded request");
    case Source::FORWARDER:
        return QStringLiteral("Sender, forwarding another person's mail");
    case Source::REPLY_TO:
        return QStringLiteral("Reply-To of the sender");
    case Source::SENDER_NAME:
        return QStringLiteral("In the sender's name");
    case Source::TEXT:
        return QStringLiteral("In the mail's text");
    case Source::QUOTED:
        return QStringLiteral("In quoted or forwarded text");
    case Source::PASTED:
        return QStringLiteral("Typed or pasted");
    case Source::PASTED_TEXT:
        return QStringLiteral("In pasted text");
    }
    return {};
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
    const QList<Mailbox> from = mailboxes(g_mime_message_get_from(message));
    const QList<Mailbox> replyTo = mailboxes(g_mime_message_get_reply_to(message));
    mail.mail_from = addressText(g_mime_message_get_from(message));
    if (mail.mail_from.isEmpty())
        mail.mail_from = headerText(message, "From");
    if (const char* subject = g_mime_message_get_subject(message))
        mail.mail_subject = QString::fromUtf8(subject).simplified();
    mail.mail_date = headerText(message, "Date");

    mail.automatic = declaresItselfAutomatic(message, mail.mail_subject);
    MailTextReading scan;
    walkBody(g_mime_message_get_mime_part(message), false, scan);
    g_object_unref(message);

    auto add = [&out, &mail](const QString& email, FoundAddress::Source source) {
        FoundAddress f = mail;
        f.email = email;
        f.source = source;
        out << f;
    };
    // Who wrote the request: the mail's sender, or the sender of the forwarded mail that is the request. A
    // forward of the sender's own earlier request is still the sender's request.
    QSet<QString> senders;
    for (const Mailbox& m : from)
        if (!m.address.isEmpty())
            senders.insert(m.address.toLower());
    QList<Mailbox> forwardedFrom;
    bool forwardsAnother = false;
    if (const auto forwarded = forwardedRequest(scan, mail.mail_subject)) {
        forwardedFrom = parseMailboxes(forwarded->from);
        forwardsAnother = forwardedFrom.isEmpty();
        for (const Mailbox& m : forwardedFrom)
            forwardsAnother = forwardsAnother || !senders.contains(m.address.toLower());
    }
    const auto sourceOfSender = forwardsAnother ? FoundAddress::Source::FORWARDER : FoundAddress::Source::SENDER;
    for (const Mailbox& m : from)
        if (!m.address.isEmpty())
            add(m.address, sourceOfSender);
    if (forwardsAnother)
        for (const Mailbox& m : forwardedFrom)
            if (!m.address.isEmpty())
                add(m.address, FoundAddress::Source::FORWARDED_SENDER);
    // The sender's Reply-To may be the same person under another address, or another person: the user decides.
    if (!forwardsAnother)
        for (const Mailbox& m : replyTo)
            if (!m.address.isEmpty() && !senders.contains(m.address.toLower()))
                add(m.address, FoundAddress::Source::REPLY_TO);
    // A display name may hold any address ("Graf, Hanna (vorstand@example.org)"): it names, it does not ask.
    for (const QList<Mailbox>* field : {&from, &replyTo})
        for (const Mailbox& m : *field)
            for (const QString& e : find_emails(m.name))
                add(e, FoundAddress::Source::SENDER_NAME);
    for (const auto& [e, quoted] : scan.addresses)
        add(e, quoted ? FoundAddress::Source::QUOTED : FoundAddress::Source::TEXT);
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::examine_text(const QString& text) {
    // A whole mail pasted with its headers is read as the scan reads that mail.
    if (looksLikeRawMessage(text)) {
        QByteArray raw = text.toUtf8();
        raw.replace("\r\n", "\n").replace("\n", "\r\n");
        const QList<FoundAddress> found = examine_message(raw);
        if (!found.isEmpty())
            return found;
    }
    const QList<MailLine> lines = MailTextReader::text_lines(text);
    MailTextReading scan;
    MailTextReader::read(lines, false, true, scan);
    // A list typed or pasted, every line of it addresses alone, is the user's own choice; any other text is some
    // mail's, whose author it does not show.
    const bool list = std::all_of(lines.cbegin(), lines.cend(), [](const MailLine& line) {
        return line.text.trimmed().isEmpty() || isAddressLine(line.text);
    });
    QList<FoundAddress> out;
    for (const auto& [e, quoted] : scan.addresses) {
        FoundAddress f;
        f.email = e;
        f.source = quoted ? FoundAddress::Source::QUOTED
                   : list ? FoundAddress::Source::PASTED
                          : FoundAddress::Source::PASTED_TEXT;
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
    UnsubscribeScanResult result;
    result.folder_count = client.examine(folder.isEmpty() ? QStringLiteral("INBOX") : folder);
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
