#include "services/imap/unsubscribe_request_scanner.h"

#include "services/encoding_detector.h"
#include "services/imap/mail_address.h"
#include "services/imap/mail_text_reader.h"
#include "services/smtp/gmime_support.h"
#include "services/text_encoding.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <utility>
#include <cerrno>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.imap.unsubscribe_request_scanner");
    return l;
}

std::optional<QString> decodeCharset(const QByteArray& bytes, const QByteArray& charset);

// The charset a body in an unknown one is read in: UTF-8 where its bytes are UTF-8, else the detector's guess,
// else Windows-1252.
QByteArray nearestCharset(const QByteArray& bytes) {
    if (TextEncoding::is_valid_utf8(bytes))
        return "UTF-8";
    if (const auto guess = EncodingDetector::detect(bytes).encoding)
        if (iconv_t cd = g_mime_iconv_open("UTF-8", guess->toLatin1().constData());
            cd != reinterpret_cast<iconv_t>(-1)) {
            g_mime_iconv_close(cd);
            return guess->toLatin1();
        }
    return "windows-1252";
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

// A mail as its structure shows it: the mail itself (node 0), the messages attached to it and the mails its text
// carries (a forwarded or quoted header block), each a node under the mail that carries it.
struct MailNode {
    QString from; // the From field as text
    QString subject;
    int parent = -1;
    bool attached = false;   // an attached message, its own header read
    bool automatic = false;  // an attached message that declares itself automatic, or a notice part
    bool inReply = false;    // a header block inside a reply's quote
    bool forwards = false;   // its own text forwards (a forward marker or a separator in unknown words)
    bool original = false;   // its own text has an "Original Message" separator
    bool automaticText = false;
};

struct MailWalk {
    QList<MailNode> nodes;
    QList<QPair<QString, bool>> addresses; // as written, quoted
    QStringList charsetNotes;
};

void collectPartText(GMimeObject* object, bool quoted, int node, MailWalk& walk) {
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
    auto text = decodeCharset(body, charset);
    if (!text) {
        const QByteArray nearest = nearestCharset(body);
        text = decodeCharset(body, nearest);
        const QString note = QStringLiteral("charset \u201c%1\u201d not known: read as %2")
                                 .arg(QString::fromLatin1(charset), QString::fromLatin1(nearest));
        if (!walk.charsetNotes.contains(note))
            walk.charsetNotes << note;
        if (!text)
            return;
    }
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const bool html = type && g_mime_content_type_is_type(type, "text", "html");
    MailTextReading reading;
    MailTextReader::read(html ? MailTextReader::html_lines(*text) : MailTextReader::text_lines(*text), quoted, false,
                         reading);
    walk.addresses += reading.addresses;
    MailNode& owner = walk.nodes[node];
    owner.forwards = owner.forwards || reading.forwards;
    owner.original = owner.original || reading.originalMarker;
    owner.automaticText = owner.automaticText || reading.automaticText;
    // Each header block of one text is inside the one before it: a forward of a forward.
    int parent = node;
    for (const QuotedHeader& h : reading.quotedHeaders) {
        MailNode carried;
        carried.from = h.from;
        carried.subject = h.subject;
        carried.parent = parent;
        carried.inReply = h.inReply;
        walk.nodes << carried;
        parent = int(walk.nodes.size() - 1);
    }
}

// One mailbox of an address field as the MIME parser reads it: its address (only one that reads as an address) and
// its display name.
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
        if (MailAddress::is_address(addr))
            box.address = addr;
        out << box;
    }
}

QList<Mailbox> mailboxes(InternetAddressList* list) {
    QList<Mailbox> out;
    collectMailboxes(list, out);
    return out;
}

// A From value as a header or a quoted mail's text shows it ("Joe <joe@example.org>"), read by the same parser; an
// address it does not take is looked for in the text.
QList<Mailbox> parseMailboxes(const QString& text) {
    InternetAddressList* list = internet_address_list_parse(nullptr, text.toUtf8().constData());
    QList<Mailbox> out = mailboxes(list);
    if (list)
        g_object_unref(list);
    const bool none = std::none_of(out.cbegin(), out.cend(), [](const Mailbox& m) { return !m.address.isEmpty(); });
    if (none)
        if (const QStringList found = MailAddress::find(text); !found.isEmpty())
            out = {Mailbox{found.first(), {}}};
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

QString headerText(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    if (GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr)
        if (const char* value = g_mime_header_get_raw_value(header))
            return QString::fromUtf8(value).simplified();
    return {};
}

bool hasHeader(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    return headers && g_mime_header_list_get_header(headers, name);
}

// A header value decoded as a reader sees it (RFC 2047 words).
QString decodedHeader(GMimeObject* object, const char* name) {
    const QString raw = headerText(object, name);
    if (raw.isEmpty())
        return raw;
    char* decoded = g_mime_utils_header_decode_text(nullptr, raw.toUtf8().constData());
    const QString out = QString::fromUtf8(decoded).simplified();
    g_free(decoded);
    return out;
}

// RFC 3834's Auto-Submitted (anything but "no"), the headers auto-responders and vacation programs set, a
// Precedence that only machines write, a bounce's empty return path, a postmaster or mailer-daemon sender, and an
// auto-responder's subject. A person asks nothing through any of these. A header that says the mail was redirected
// by a rule (Exchange's X-MS-Exchange-Inbox-Rules-Loop) is none of them: the mail is still its writer's.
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
    // "list" marks a person's mail a mailing list sent on: the list is told apart on its own.
    if (const auto v = header("Precedence"); v && (*v == u"auto_reply" || *v == u"bulk" || *v == u"junk"))
        return true;
    if (const auto v = header("Return-Path"); v && (*v == u"<>" || v->isEmpty()))
        return true;
    static const QRegularExpression daemon(QStringLiteral("^(?:mailer[-_]?daemon|mail[-_]daemon|postmaster)@"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const Mailbox& m : mailboxes(g_mime_message_get_from(message)))
        if (daemon.match(m.address).hasMatch())
            return true;
    if (GMimeObject* body = g_mime_message_get_mime_part(message))
        if (GMimeContentType* type = g_mime_object_get_content_type(body);
            type && g_mime_content_type_is_type(type, "multipart", "report"))
            return true;
    return MailTextReader::is_automatic_reply_subject(subject) || MailTextReader::is_automatic_text(subject);
}

// A receipt, a delivery report or a calendar invitation: a notice, not a person's request.
bool isNoticePart(GMimeObject* part) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!type)
        return false;
    return g_mime_content_type_is_type(type, "message", "disposition-notification") ||
           g_mime_content_type_is_type(type, "message", "delivery-status") ||
           g_mime_content_type_is_type(type, "text", "calendar") ||
           g_mime_content_type_is_type(type, "application", "ics");
}

void walkBody(GMimeObject* body, int node, bool quoted, MailWalk& walk);

// An attached message is a mail carried on as a whole: a node of its own, with its sender and its text.
void walkAttachedMessage(GMimeObject* part, int parent, MailWalk& walk) {
    GMimeMessage* attached = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (!attached)
        return;
    MailNode node;
    node.from = addressText(g_mime_message_get_from(attached));
    if (node.from.isEmpty())
        node.from = headerText(GMIME_OBJECT(attached), "From");
    if (const char* subject = g_mime_message_get_subject(attached))
        node.subject = QString::fromUtf8(subject).simplified();
    node.parent = parent;
    node.attached = true;
    node.automatic = declaresItselfAutomatic(attached, node.subject);
    walk.nodes << node;
    const int index = int(walk.nodes.size() - 1);
    for (const Mailbox& m : mailboxes(g_mime_message_get_from(attached))) {
        if (!m.address.isEmpty())
            walk.addresses.append({m.address, true});
        for (const QString& e : MailAddress::find(m.name))
            walk.addresses.append({e, true});
    }
    walkBody(g_mime_message_get_mime_part(attached), index, true, walk);
}

struct Visit {
    MailWalk* walk;
    int node;
    bool quoted;
};

// Every text part is read, whatever tree holds it (mixed, related, alternative, signed, nested messages).
void visitPart(GMimeObject*, GMimeObject* part, gpointer data) {
    auto* visit = static_cast<Visit*>(data);
    if (GMIME_IS_MESSAGE_PART(part)) {
        walkAttachedMessage(part, visit->node, *visit->walk);
        return;
    }
    if (isNoticePart(part))
        visit->walk->nodes[visit->node].automatic = true;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (GMIME_IS_PART(part) && type &&
        (g_mime_content_type_is_type(type, "text", "plain") || g_mime_content_type_is_type(type, "text", "html")))
        collectPartText(part, visit->quoted, visit->node, *visit->walk);
}

void walkBody(GMimeObject* body, int node, bool quoted, MailWalk& walk) {
    if (!body)
        return;
    if (GMIME_IS_MULTIPART(body)) {
        Visit visit{&walk, node, quoted};
        g_mime_multipart_foreach(GMIME_MULTIPART(body), visitPart, &visit);
    } else if (GMIME_IS_MESSAGE_PART(body)) {
        walkAttachedMessage(body, node, walk);
    } else {
        if (isNoticePart(body))
            walk.nodes[node].automatic = true;
        collectPartText(body, quoted, node, walk);
    }
}

bool isRequestSubject(const QString& subject) {
    return MailTextReader::is_request_subject(subject, UnsubscribeRequestScanner::subject());
}

// Where each carried mail stands to the request: the innermost carried mails whose own subject is the request's
// are requests; those that carry one passed it on; those inside one are quoted by its author.
struct CarriedRoles {
    QList<bool> request;
    QList<bool> carriesRequest;
    QList<bool> insideRequest;
    bool any = false;
};

CarriedRoles rolesOf(const QList<MailNode>& nodes, const QList<bool>& counted) {
    CarriedRoles r;
    const qsizetype n = nodes.size();
    r.request.fill(false, n);
    r.carriesRequest.fill(false, n);
    r.insideRequest.fill(false, n);
    // Children come after their parents: bottom-up for what lies below, top-down for what lies above.
    for (qsizetype k = n - 1; k >= 1; --k) {
        if (!counted[k])
            continue;
        r.request[k] = isRequestSubject(nodes[k].subject) && !nodes[k].automatic && !r.carriesRequest[k];
        if (const int p = nodes[k].parent; p >= 0 && (r.request[k] || r.carriesRequest[k]))
            r.carriesRequest[p] = true;
        r.any = r.any || r.request[k];
    }
    for (qsizetype k = 1; k < n; ++k)
        if (const int p = nodes[k].parent; p >= 1)
            r.insideRequest[k] = r.insideRequest[p] || r.request[p];
    return r;
}

// The members a list may name: its List-Post address and the mailto of List-Id's domain are the list's own.
QString listPostAddress(GMimeMessage* message) {
    const QStringList found = MailAddress::find(headerText(GMIME_OBJECT(message), "List-Post"));
    return found.isEmpty() ? QString() : MailAddress::key(found.first());
}

// The cells of a pasted line split at commas, semicolons or tabs outside quotes and angle brackets.
QStringList listCells(const QString& line) {
    QStringList cells;
    QString cell;
    bool quote = false;
    int angle = 0;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quote = !quote;
        else if (!quote && c == QLatin1Char('<'))
            ++angle;
        else if (!quote && c == QLatin1Char('>'))
            angle = std::max(0, angle - 1);
        if (!quote && angle == 0 && (c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('\t'))) {
            cells << cell;
            cell.clear();
            continue;
        }
        cell += c;
    }
    cells << cell;
    return cells;
}

// A pasted line that is one list entry or several: bare addresses and "Name <address>" entries separated by
// commas, semicolons or tabs; in a tab-separated row (a spreadsheet's) cells without an address are names or other
// columns. Gives the addresses, or nullopt when the line is anything else.
std::optional<QStringList> listEntries(const QString& line) {
    const QStringList cells = listCells(line);
    const bool row = line.contains(QLatin1Char('\t'));
    static const QRegularExpression named(QStringLiteral("^(?:\"[^\"]*\"|[^<>\"@]*)\\s*<\\s*([^<>\\s]+)\\s*>$"));
    QStringList out;
    for (const QString& raw : cells) {
        const QString c = raw.trimmed();
        if (c.isEmpty())
            continue;
        if (MailAddress::is_address(c)) {
            out << c;
        } else if (const auto m = named.match(c); m.hasMatch() && MailAddress::is_address(m.captured(1))) {
            out << m.captured(1);
        } else if (const QStringList words = c.split(QRegularExpression(QStringLiteral("\\s+")));
                   std::all_of(words.cbegin(), words.cend(), [](const QString& w) {
                       return MailAddress::is_address(w) ||
                              (w.startsWith(QLatin1Char('<')) && w.endsWith(QLatin1Char('>')) &&
                               MailAddress::is_address(w.mid(1, w.size() - 2)));
                   })) {
            for (const QString& w : words) // addresses apart by blanks alone
                out << (w.startsWith(QLatin1Char('<')) ? w.mid(1, w.size() - 2) : w);
        } else if (!row || c.contains(QLatin1Char('@'))) {
            return std::nullopt;
        }
    }
    return out;
}

// Rows copied from a CSV file ("Cy Dale,cy@example.org"): every line as many cells, the address in one column
// throughout, and the other cells short names or values, never a sentence. The addresses, in order.
std::optional<QStringList> pastedTable(const QStringList& lines) {
    static const QRegularExpression sentence(QStringLiteral("[:!?.]\\s|[:!?]$|\\s\\S+\\s\\S+\\s\\S+\\s\\S+\\s"));
    QStringList out;
    qsizetype width = -1;
    int column = -1;
    bool heading = true;
    for (const QString& line : lines) {
        const QStringList cells = listCells(line);
        if (cells.size() < 2 || (width >= 0 && cells.size() != width))
            return std::nullopt;
        width = cells.size();
        if (std::exchange(heading, false) && !line.contains(QLatin1Char('@')))
            continue;
        int at = -1;
        for (int i = 0; i < cells.size(); ++i) {
            const QString c = cells[i].trimmed();
            if (MailAddress::is_address(c)) {
                if (at >= 0)
                    return std::nullopt;
                at = i;
            } else if (c.contains(QLatin1Char('@')) || sentence.match(c + QLatin1Char(' ')).hasMatch()) {
                return std::nullopt;
            }
        }
        if (at < 0 || (column >= 0 && at != column))
            return std::nullopt;
        column = at;
        out << cells[at].trimmed();
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Pasted text that is a list of addresses, its first line a heading perhaps: the addresses, in order.
std::optional<QStringList> pastedList(const QString& text) {
    QStringList out;
    bool first = true;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = QString(raw).remove(QLatin1Char('\r'));
        if (line.trimmed().isEmpty())
            continue;
        const bool heading = first && !line.contains(QLatin1Char('@'));
        first = false;
        if (heading)
            continue;
        const auto entries = listEntries(line);
        if (!entries || entries->isEmpty()) {
            QStringList lines;
            for (const QString& l : text.split(QLatin1Char('\n')))
                if (!l.trimmed().isEmpty())
                    lines << QString(l).remove(QLatin1Char('\r'));
            return pastedTable(lines);
        }
        out += *entries;
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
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

QSet<QString> keysOf(const QStringList& addresses) {
    QSet<QString> out;
    for (const QString& a : addresses)
        if (!a.trimmed().isEmpty())
            out.insert(MailAddress::key(a));
    return out;
}

} // namespace

QStringList UnsubscribeRequestScanner::find_emails(const QString& text) {
    return MailAddress::find(text);
}

void UnsubscribeRequestScanner::set_aside_own_addresses(QStringList& emails, QStringList& skipped,
                                                        const QStringList& own) {
    const QSet<QString> ours = keysOf(own);
    QStringList kept;
    for (const QString& e : emails) {
        const QString lower = e.toLower();
        if (!ours.contains(MailAddress::key(e)))
            kept << e;
        else if (!skipped.contains(lower))
            skipped << lower;
    }
    emails = kept;
}

QString FoundAddress::key() const {
    return MailAddress::key(email);
}

QString FoundAddress::source_text() const {
    QString text;
    if (source == Source::NO_ADDRESS) {
        text = QStringLiteral("No address could be read in this mail: nothing ticked");
    } else if (automatic && source != Source::QUOTED) {
        text = QStringLiteral("Automatic reply or notice: nothing ticked");
    } else {
        switch (source) {
        case Source::SENDER:
            text = QStringLiteral("Sender");
            break;
        case Source::FORWARDED_SENDER:
            text = QStringLiteral("Sender of the forwarded request");
            break;
        case Source::FORWARDER:
            text = QStringLiteral("Sender, forwarding another person's mail");
            break;
        case Source::PASSED_ON:
            text = QStringLiteral("Passed the forwarded request on");
            break;
        case Source::CARRIED_SENDER:
            text = QStringLiteral("Sender of a forwarded mail: tick if they asked");
            break;
        case Source::NOT_PLAIN:
            text = QStringLiteral("Sender; the subject is not the request's own: tick if they asked");
            break;
        case Source::LIST:
            text = QStringLiteral("The mailing list that passed it on");
            break;
        case Source::LIST_MEMBER:
            text = QStringLiteral("Member a list passed on");
            break;
        case Source::REPLY_TO:
            text = QStringLiteral("Reply-To of the sender");
            break;
        case Source::SENDER_NAME:
            text = QStringLiteral("In the sender's name");
            break;
        case Source::TEXT:
            text = QStringLiteral("In the mail's text");
            break;
        case Source::QUOTED:
            text = QStringLiteral("In quoted or forwarded text");
            break;
        case Source::PASTED:
            text = QStringLiteral("Typed or pasted");
            break;
        case Source::PASTED_TEXT:
            text = QStringLiteral("In pasted text");
            break;
        case Source::NO_ADDRESS:
            break;
        }
    }
    return note.isEmpty() ? text : text + QStringLiteral(" (") + note + QLatin1Char(')');
}

QList<FoundAddress> UnsubscribeRequestScanner::examine_message(const QByteArray& raw, const QStringList& own) {
    ensure_gmime_initialized();
    QList<FoundAddress> out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message)
        return out;
    GMimeObject* object = GMIME_OBJECT(message);

    FoundAddress mail;
    const QList<Mailbox> from = mailboxes(g_mime_message_get_from(message));
    const QList<Mailbox> replyTo = mailboxes(g_mime_message_get_reply_to(message));
    const QList<Mailbox> originalFrom = parseMailboxes(decodedHeader(object, "X-Original-From"));
    mail.mail_from = addressText(g_mime_message_get_from(message));
    if (mail.mail_from.isEmpty())
        mail.mail_from = headerText(object, "From");
    if (const char* subject = g_mime_message_get_subject(message))
        mail.mail_subject = QString::fromUtf8(subject).simplified();
    mail.mail_date = headerText(object, "Date");

    MailWalk walk;
    walk.nodes << MailNode{mail.mail_from, mail.mail_subject};
    walkBody(g_mime_message_get_mime_part(message), 0, false, walk);
    // "Fwd: Unsubscribe Request" names the forwarded mail's subject where its header block shows none.
    static const QRegularExpression forwardedRequest(
        QStringLiteral("^(?:[^:\uff1a\\s]{1,12}\\s?[:\uff1a]\\s*)+%1$").arg(QRegularExpression::escape(subject())),
        QRegularExpression::CaseInsensitiveOption);
    if (MailTextReader::is_forward_subject(mail.mail_subject) && forwardedRequest.match(mail.mail_subject).hasMatch())
        for (MailNode& node : walk.nodes)
            if (node.parent == 0 && !node.attached && node.subject.isEmpty())
                node.subject = subject();
    const MailNode& top = walk.nodes.first();
    mail.automatic = declaresItselfAutomatic(message, mail.mail_subject) || top.automatic || top.automaticText;
    mail.note = walk.charsetNotes.join(QStringLiteral("; "));

    // A list passed it on: its headers say so, or it rewrote the From ("Ana Costa via Friends").
    const QString listPost = listPostAddress(message);
    static const QRegularExpression via(QStringLiteral("\\svia\\s"), QRegularExpression::CaseInsensitiveOption);
    const bool fromRewritten =
        !originalFrom.isEmpty() ||
        std::any_of(from.cbegin(), from.cend(), [&listPost](const Mailbox& m) {
            return via.match(m.name).hasMatch() || (!listPost.isEmpty() && MailAddress::key(m.address) == listPost);
        });
    const bool list = hasHeader(object, "List-Id") || hasHeader(object, "List-Post") || fromRewritten;
    g_object_unref(message);

    QSet<QString> senders;
    for (const Mailbox& m : from)
        if (!m.address.isEmpty())
            senders.insert(MailAddress::key(m.address));
    const QSet<QString> ours = keysOf(own);
    auto authorsOf = [](const MailNode& node) {
        QStringList out;
        for (const Mailbox& m : parseMailboxes(node.from))
            if (!m.address.isEmpty())
                out << m.address;
        return out;
    };

    // Which carried mails count: attached ones and forwarded blocks always; in a reply, a quoted header block only
    // where it is another person's request (a reply quoting the newsletter, or the person's own mail, carries none).
    const bool reply = MailTextReader::is_reply_subject(mail.mail_subject);
    QList<bool> counted(walk.nodes.size(), true);
    bool carries = top.forwards || (!reply && top.original);
    for (qsizetype k = 1; k < walk.nodes.size(); ++k) {
        const MailNode& node = walk.nodes[k];
        if (node.parent != 0 || node.attached) {
            carries = carries || node.parent == 0;
            continue;
        }
        bool another = !reply && !node.inReply;
        if (reply && isRequestSubject(node.subject))
            for (const QString& a : authorsOf(node))
                another = another || (!senders.contains(MailAddress::key(a)) && !ours.contains(MailAddress::key(a)));
        counted[k] = another || top.forwards;
        carries = carries || counted[k];
    }
    // Mails below an uncounted one are the reply's quote too.
    for (qsizetype k = 1; k < walk.nodes.size(); ++k)
        if (const int p = walk.nodes[k].parent; p >= 1 && !counted[p])
            counted[k] = false;
    const CarriedRoles roles = rolesOf(walk.nodes, counted);

    auto add = [&out, &mail](const QString& email, FoundAddress::Source source) {
        FoundAddress f = mail;
        f.email = email;
        f.source = source;
        out << f;
    };
    const bool forwardSubject = MailTextReader::is_forward_subject(mail.mail_subject);
    const bool plain = !mail.automatic && !list && !carries && isRequestSubject(mail.mail_subject);

    // The sender, and whoever else the header names.
    bool ownRequestCarried = false;
    if (carries && !mail.automatic && !list)
        for (qsizetype k = 1; k < walk.nodes.size(); ++k)
            if (roles.request[k])
                for (const QString& a : authorsOf(walk.nodes[k]))
                    ownRequestCarried = ownRequestCarried || senders.contains(MailAddress::key(a));
    FoundAddress::Source senderSource = FoundAddress::Source::NOT_PLAIN;
    if (plain || ownRequestCarried)
        senderSource = FoundAddress::Source::SENDER;
    else if (list)
        senderSource = fromRewritten ? FoundAddress::Source::LIST : FoundAddress::Source::LIST_MEMBER;
    else if (carries || forwardSubject)
        senderSource = FoundAddress::Source::FORWARDER;
    for (const Mailbox& m : from)
        if (!m.address.isEmpty())
            add(m.address, senderSource);
    for (const Mailbox& m : originalFrom)
        if (!m.address.isEmpty() && !senders.contains(MailAddress::key(m.address)))
            add(m.address, FoundAddress::Source::LIST_MEMBER);
    // The sender's Reply-To may be the same person under another address, or another person: the user decides.
    for (const Mailbox& m : replyTo) {
        if (m.address.isEmpty() || senders.contains(MailAddress::key(m.address)))
            continue;
        if (list)
            add(m.address, MailAddress::key(m.address) == listPost ? FoundAddress::Source::LIST
                                                                    : FoundAddress::Source::LIST_MEMBER);
        else
            add(m.address, FoundAddress::Source::REPLY_TO);
    }
    // A display name may hold any address ("Graf, Hanna (vorstand@example.org)"): it names, it does not ask.
    for (const QList<Mailbox>* field : {&from, &replyTo})
        for (const Mailbox& m : *field)
            for (const QString& e : MailAddress::find(m.name))
                add(e, FoundAddress::Source::SENDER_NAME);

    // The carried mails' authors, by where each stands to the request.
    bool unreadRequest = false;
    for (qsizetype k = 1; k < walk.nodes.size(); ++k) {
        if (!counted[k])
            continue;
        const QStringList authors = authorsOf(walk.nodes[k]);
        FoundAddress::Source source = FoundAddress::Source::CARRIED_SENDER;
        if (mail.automatic || list || roles.insideRequest[k])
            source = FoundAddress::Source::QUOTED;
        else if (roles.request[k])
            source = FoundAddress::Source::FORWARDED_SENDER;
        else if (roles.carriesRequest[k])
            source = FoundAddress::Source::PASSED_ON;
        if (roles.request[k] && authors.isEmpty())
            unreadRequest = true;
        for (const QString& a : authors)
            if (!senders.contains(MailAddress::key(a)) || source != FoundAddress::Source::FORWARDED_SENDER)
                add(a, senders.contains(MailAddress::key(a)) ? senderSource : source);
    }
    for (const auto& [e, quoted] : walk.addresses)
        add(e, quoted ? FoundAddress::Source::QUOTED : FoundAddress::Source::TEXT);

    // No request read leaves no row: a mail without any address, or a request whose author cannot be read.
    const bool anyAddress =
        std::any_of(out.cbegin(), out.cend(), [](const FoundAddress& f) { return !f.email.isEmpty(); });
    if (!anyAddress || unreadRequest)
        add(QString(), FoundAddress::Source::NO_ADDRESS);
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::examine_text(const QString& text, const QStringList& own) {
    // A whole mail pasted with its headers is read as the scan reads that mail.
    if (looksLikeRawMessage(text)) {
        QByteArray raw = text.toUtf8();
        raw.replace("\r\n", "\n").replace("\n", "\r\n");
        QList<FoundAddress> found = examine_message(raw, own);
        found.removeIf([](const FoundAddress& f) { return f.source == FoundAddress::Source::NO_ADDRESS; });
        if (!found.isEmpty())
            return found;
    }
    QList<FoundAddress> out;
    // A list typed or pasted is the user's own choice.
    if (const auto list = pastedList(text)) {
        for (const QString& e : *list) {
            FoundAddress f;
            f.email = e;
            f.source = FoundAddress::Source::PASTED;
            out << f;
        }
        return out;
    }
    // Any other text is some mail's, whose author it does not show.
    MailTextReading scan;
    MailTextReader::read(MailTextReader::text_lines(text), false, true, scan);
    for (const auto& [e, quoted] : scan.addresses) {
        FoundAddress f;
        f.email = e;
        f.source = quoted ? FoundAddress::Source::QUOTED : FoundAddress::Source::PASTED_TEXT;
        out << f;
    }
    return out;
}

QList<FoundAddress> UnsubscribeRequestScanner::unique_found(const QList<FoundAddress>& found) {
    QList<FoundAddress> out;
    QHash<QString, qsizetype> index;
    for (const FoundAddress& f : found) {
        if (f.source == FoundAddress::Source::NO_ADDRESS) {
            out << f;
            continue;
        }
        const QString key = f.key();
        const auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, out.size());
            out << f;
            out.last().email = f.email.toLower();
        } else if (!out[*it].ticked() && f.ticked()) {
            const QString shown = out[*it].email;
            out[*it] = f;
            out[*it].email = shown;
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
            logger()->warn("Message uid={} could not be fetched", uid);
            result.unread << QStringLiteral("UID %1").arg(uid);
            continue;
        }
        const QList<FoundAddress> mail = examine_message(*raw, own_addresses);
        if (mail.isEmpty()) {
            logger()->warn("Message uid={} could not be read as a mail", uid);
            result.unread << QStringLiteral("UID %1 (not readable as a mail)").arg(uid);
        }
        found += mail;
    }
    const QSet<QString> ours = keysOf(own_addresses);
    for (const FoundAddress& f : unique_found(found)) {
        if (f.source == FoundAddress::Source::NO_ADDRESS) {
            result.found << f;
            continue;
        }
        if (ours.contains(f.key())) {
            if (!result.skipped.contains(f.email))
                result.skipped << f.email;
            continue;
        }
        result.emails << f.email;
        result.found << f;
    }
    // The rows with an address first, in the order of the emails; those that name a mail without one after them.
    std::stable_partition(result.found.begin(), result.found.end(),
                          [](const FoundAddress& f) { return f.source != FoundAddress::Source::NO_ADDRESS; });
    result.outcome = UnsubscribeScanResult::Outcome::FOUND;
    return result;
}

} // namespace vonnel
