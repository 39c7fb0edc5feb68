/*
 * Turns an EmailMessage into a MIME message with GMime, serialises it, passes the bytes to
 * SmtpTransport and translates the transport's outcome into a SendResult. The order in send
 * matters: addresses are checked first, then the message is built and serialised, and only then is
 * a connection opened, so a MessageBuildError leaves before any network traffic. One generated id
 * goes into both the Message-ID header and the successful result. GMime creates the headers, and
 * some then get a raw value prepared here in place of GMime's own encoding and folding.
 */
#include "services/smtp/smtp_sender.h"

#include "services/sender_support.h"
#include "services/smtp/gmime_support.h"
#include "services/smtp/header_folding.h"
#include "services/smtp/message_build_error.h"
#include "services/smtp/smtp_transport.h"
#include "utils/date_time.h"

#include <QRegularExpression>
#include <QUuid>

namespace vonnel {

void MimeMessageDeleter::operator()(_GMimeMessage* message) const {
    if (message)
        g_object_unref(message);
}

namespace {

// Drops one GObject reference. GMime containers take their own reference to what is added, so the
// local owners below can release theirs at scope end while the message keeps its parts alive.
template <class T> struct GUnref {
    void operator()(T* p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GUnref<T>>;

// Accepts the characters RFC 5322 allows in a field name: 33 to 126 without the colon. "X-Tag"
// passes; "X Tag" fails because a blank is 32, and so do line breaks and the empty name.
bool isHeaderName(const QString& name) {
    if (name.isEmpty())
        return false;
    for (const QChar ch : name)
        if (ch.unicode() < 33 || ch.unicode() > 126 || ch == QLatin1Char(':'))
            return false;
    return true;
}

// Returns a new reference that the caller must own; _build_message puts it straight into a GPtr.
GMimeTextPart* makeTextPart(const char* subtype, const QString& text) {
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    const QByteArray utf8 = text.toUtf8();
    // The memory stream copies the buffer, so utf8 may go away when this function returns.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(utf8.constData(), size_t(utf8.size())));
    // DEFAULT says that the stream holds plain, undecoded text. The base64 set below is applied
    // only when the part is written out.
    GPtr<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(GMIME_PART(part), content.get());
    g_mime_text_part_set_charset(part, "utf-8");
    g_mime_part_set_content_encoding(GMIME_PART(part), GMIME_CONTENT_ENCODING_BASE64);
    return part;
}

// The header just appended, or the first of that name.
GMimeHeader* lastHeader(GMimeObject* object) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    const int count = g_mime_header_list_get_count(list);
    // With three headers this is index 2. An empty list gives null, which setRawValue ignores.
    return count > 0 ? g_mime_header_list_get_header_at(list, count - 1) : nullptr;
}

GMimeHeader* firstHeader(GMimeObject* object, const char* name) {
    return g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
}

void setRawValue(GMimeHeader* header, const QByteArray& raw) {
    if (header)
        g_mime_header_set_raw_value(header, raw.constData());
}

// A display name with non-ASCII letters is written as UTF-8 encoded words (GMime would pick the smallest charset),
// folded by hand so that each word stays within 75 characters.
void addMailbox(GMimeObject* object, const char* header, InternetAddressList* list, const QString& name,
                const QString& address) {
    const QString cleanName = without_header_breaking_characters(name);
    const QByteArray n = cleanName.toUtf8();
    const QByteArray a = without_header_breaking_characters(address).toUtf8();
    // A null name, not an empty one, makes GMime write the bare address.
    InternetAddress* mailbox = internet_address_mailbox_new(n.isEmpty() ? nullptr : n.constData(), a.constData());
    internet_address_set_charset(mailbox, "utf-8");
    // Adding to the list makes GMime write the header into the object, so the raw value can only
    // be set after this; a later change to the list would write the header anew.
    internet_address_list_add(list, mailbox);
    g_object_unref(mailbox);
    if (!cleanName.isEmpty() && needs_encoded_words(cleanName))
        setRawValue(firstHeader(object, header), encoded_words_raw_value(cleanName) + " <" + a + ">\n");
}

// RFC 5322 date-time of the local clock with its UTC offset, as GMime writes it: English names whatever the locale.
QByteArray dateHeaderValue(const DateTime& now) {
    GDateTime* local = g_date_time_new_from_unix_local(now.toQDateTime().toSecsSinceEpoch());
    char* text = g_mime_utils_header_format_date(local);
    g_date_time_unref(local);
    // Copies the text before g_free releases GMime's string.
    QByteArray value(text);
    g_free(text);
    return value;
}

} // namespace

SMTPSender::SMTPSender(SMTPConfig config)
    : m_log(get_logger("vonnel_app.services.smtp.sender")), m_config(std::move(config)) {
    // Reads m_config because the parameter has been moved from by now.
    m_log->info("SMTPSender initialized for {}:{}", m_config.host, m_config.port);
}

// Works in a single pass, copying the text between tokens and replacing those that have a value.
// With name set to Ana, "Hi {{name}}, {{x}}" becomes "Hi Ana, {{x}}". Inserted values are not
// scanned again, so a token inside a value stays as it is.
QString SMTPSender::_apply_substitutions(const QString& content, const OrderedStringMap& personalizations) {
    static const QRegularExpression re(QString::fromLatin1(TOKEN_PATTERN),
                                       QRegularExpression::UseUnicodePropertiesOption);
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(content);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(content).mid(last, m.capturedStart() - last);
        // A token mapped to an empty string vanishes, while one without an entry keeps its braces.
        if (const auto value = personalizations.value(m.captured(1)))
            out += *value;
        else
            out += m.captured(0);
        last = m.capturedEnd();
    }
    // The rest after the last match, or the whole content when there was none.
    out += QStringView(content).mid(last);
    return out;
}

QString SMTPSender::new_message_id() {
    // Id128 gives 32 digits without dashes. The 13th is the UUID's fixed version digit, so the 16
    // kept here carry 60 random bits.
    return QStringLiteral("smtp-") + QUuid::createUuid().toString(QUuid::Id128).left(16).toLower();
}

MimeMessagePtr SMTPSender::_build_message(const EmailMessage& message, const QString& message_id) const {
    ensure_gmime_initialized();
    const QString subject = _apply_substitutions(message.subject, message.personalizations);
    const QString html = _apply_substitutions(message.html_content, message.personalizations);
    QString plain;
    if (message.plain_content && !message.plain_content->isEmpty())
        plain = _apply_substitutions(*message.plain_content, message.personalizations);

    // All names are checked before any GMime object exists, so a bad one throws with nothing half
    // built.
    for (const auto& [name, value] : message.headers) {
        Q_UNUSED(value);
        if (!isHeaderName(name))
            throw MessageBuildError(QStringLiteral("Invalid header name: ") + without_header_breaking_characters(name));
    }

    MimeMessagePtr msg(g_mime_message_new(FALSE));
    GMimeObject* object = GMIME_OBJECT(msg.get());

    // The multipart is used even when HTML is its only part. Plain text goes in first because mail
    // programs take the last alternative they can show as the preferred one.
    GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
    // Tests the substituted text, so a plain body whose tokens all resolve to nothing adds no
    // part.
    if (!plain.isEmpty()) {
        GPtr<GMimeTextPart> part(makeTextPart("plain", plain));
        g_mime_multipart_add(alternative.get(), GMIME_OBJECT(part.get()));
    }
    GPtr<GMimeTextPart> htmlPart(makeTextPart("html", html));
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(htmlPart.get()));
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(alternative.get()));

    // Cleaning follows substitution because a personalisation value can bring in line breaks of
    // its own.
    const QString cleanSubject = without_header_breaking_characters(subject);
    g_mime_message_set_subject(msg.get(), cleanSubject.toUtf8().constData(), "utf-8");
    if (needs_encoded_words(cleanSubject))
        setRawValue(firstHeader(object, "Subject"), encoded_words_raw_value(cleanSubject));
    addMailbox(object, "From", g_mime_message_get_from(msg.get()), message.from_name, message.from_email);
    addMailbox(object, "To", g_mime_message_get_to(msg.get()), message.to_name.value_or(QString()), message.to_email);
    if (message.reply_to && !message.reply_to->isEmpty())
        g_mime_object_append_header(
            object, "Reply-To", without_header_breaking_characters(*message.reply_to).toUtf8().constData(), "utf-8");
    g_mime_object_append_header(object, "Date", dateHeaderValue(DateTime::now()).constData(), nullptr);
    // The sender address passed the address check, so its domain is plain ASCII.
    const QString domain = message.from_email.mid(message.from_email.lastIndexOf(QLatin1Char('@')) + 1);
    const QString id = message_id.isEmpty() ? new_message_id() : message_id;
    const QByteArray messageIdHeader = QByteArray("<") + id.toLatin1() + '@' + domain.toLatin1() + '>';
    g_mime_object_append_header(object, "Message-ID", messageIdHeader.constData(), nullptr);
    // A name already present is added once more, not replaced. ASCII values (List-Unsubscribe's URLs) are folded
    // at their spaces only: an encoded word inside angle brackets is no URL to a mail program.
    for (const auto& [name, value] : message.headers) {
        const QString clean = without_header_breaking_characters(value);
        const QByteArray latinName = name.toLatin1();
        g_mime_object_append_header(object, latinName.constData(), clean.toUtf8().constData(), "utf-8");
        // lastHeader goes by position, so this must directly follow the append; a lookup by name
        // would find the earlier header when a name is repeated. Other values keep GMime's own
        // encoding.
        if (is_printable_ascii(clean) && !clean.isEmpty())
            setRawValue(lastHeader(object), folded_raw_value(clean.toLatin1(), int(latinName.size())));
    }
    return msg;
}

QByteArray SMTPSender::to_bytes(_GMimeMessage* message) {
    ensure_gmime_initialized();
    GMimeFormatOptions* options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message), options, stream.get());
    g_mime_format_options_free(options);
    // The array belongs to the stream, so the return below copies it before the stream is
    // released.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
}

SendResult SMTPSender::send(const EmailMessage& message) {
    if (std::optional<SendResult> refused = check_message_addresses(*this, message, m_log))
        return *refused;
    // Built before any connection is opened; a failure here reaches the caller.
    const QString messageId = new_message_id();
    const MimeMessagePtr mime = _build_message(message, messageId);
    const QByteArray bytes = to_bytes(mime.get());

    // The envelope takes the bare addresses from the message, not the header text with display
    // names.
    const SmtpTransport::Outcome outcome = SmtpTransport(m_config).send(bytes, message.from_email, message.to_email);
    using Failure = SmtpTransport::Failure;
    QString text;
    // Protocol and Other failures keep this status; the remaining ones set their own.
    SendStatus status = SendStatus::FAILED;
    switch (outcome.failure) {
    case Failure::None:
        m_log->info("Email sent successfully via SMTP to {}, message_id={}", message.to_email, messageId);
        // The 250 is fixed here because the transport leaves outcome.reply at 0 on success.
        return SendResult::success_result(messageId, 250);
    case Failure::Authentication:
        status = SendStatus::UNAUTHORIZED;
        text = QStringLiteral("SMTP authentication failed: ") + outcome.description;
        break;
    case Failure::RecipientRefused:
        status = SendStatus::INVALID_REQUEST;
        text = QStringLiteral("Recipients refused: ") + outcome.description;
        break;
    case Failure::SenderRefused:
        status = SendStatus::INVALID_REQUEST;
        text = QStringLiteral("Sender refused: ") + outcome.description;
        break;
    case Failure::Protocol:
        text = QStringLiteral("SMTP error: ") + outcome.description;
        break;
    case Failure::Timeout:
        status = SendStatus::TIMEOUT;
        text = QStringLiteral("SMTP connection timeout");
        break;
    case Failure::Other:
        // An unknown host counts as unreached and reads "Connection failed", whereas a rejected
        // certificate comes after connecting and reads "Unexpected error".
        text = (outcome.unreached ? QStringLiteral("Connection failed: ") : QStringLiteral("Unexpected error: ")) +
               outcome.description;
        break;
    }
    // In doubt means the server may already hold the message, so the text and the flag below both
    // tell the caller that sending again could deliver it twice.
    if (outcome.in_doubt)
        text += QStringLiteral(", after the whole message went out: it may have been accepted");
    m_log->error("{}", text);
    SendResult result = SendResult::failure_result(status, text);
    result.in_doubt = outcome.in_doubt;
    // A 4xx reply before any recipient (421 closing, 451 or 452 to MAIL FROM) refuses every message for now, as a
    // provider's 429 or 503 does. One to RCPT concerns that recipient alone and stays its own failure.
    result.temporary = outcome.unreached || (outcome.reply >= 400 && outcome.reply < 500 &&
                                             (outcome.failure == Failure::SenderRefused ||
                                              outcome.failure == Failure::Protocol));
    // A refused connection sets both temporary and unreached; a 550 to MAIL FROM sets neither.
    result.unreached = outcome.unreached;
    // 451 (greylisting) or 452 (too many recipients) to RCPT: this recipient is refused for now, not for good.
    result.temporary_for_recipient = outcome.failure == Failure::RecipientRefused && outcome.reply >= 400 &&
                                     outcome.reply < 500;
    return result;
}

SendResult SMTPSender::send_test_email(const QString& to_email, const QString& from_email, const QString& from_name) {
    // The test message takes the ordinary path through send, so it meets the same address check
    // and failure mapping.
    const EmailMessage message = test_email_message(to_email, from_email, from_name, QStringLiteral("SMTP"));
    return send(message);
}

} // namespace vonnel
