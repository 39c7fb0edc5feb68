/*
 * Parses raw message bytes with GMime and copies what tests look at into a plain ReceivedMail. The
 * GMime objects are released before returning, so the record owns all its data and needs no
 * cleanup.
 */
#include "support/received_mail.h"

#include "services/smtp/gmime_support.h"

namespace vonnel::test {

namespace {

// Fills the outputs only for a list of exactly one entry; with two recipients both stay empty. An
// entry that is not a mailbox, such as a group, gives a name but no address.
void readMailbox(InternetAddressList* list, QString& name, QString& address) {
    if (!list || internet_address_list_length(list) != 1)
        return;
    InternetAddress* a = internet_address_list_get_address(list, 0);
    name = QString::fromUtf8(internet_address_get_name(a));
    if (INTERNET_ADDRESS_IS_MAILBOX(a))
        address = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
}

} // namespace

ReceivedMail parseReceivedMail(const QByteArray& bytes) {
    ensure_gmime_initialized();
    ReceivedMail out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    // The parser and stream references are dropped before the null check, so the early return
    // leaves nothing behind.
    g_object_unref(parser);
    g_object_unref(stream);
    if (!msg)
        return out;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(msg));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        // Raw values keep their folding and leading space, which lets a test check the exact
        // header bytes; ReceivedMail::header() strips both.
        out.headers.append({QByteArray(g_mime_header_get_name(h)), QByteArray(g_mime_header_get_raw_value(h))});
    }
    out.subject = QString::fromUtf8(g_mime_message_get_subject(msg));
    readMailbox(g_mime_message_get_from(msg), out.fromName, out.fromAddress);
    readMailbox(g_mime_message_get_to(msg), out.toName, out.toAddress);
    GMimeObject* body = g_mime_message_get_mime_part(msg);
    if (body) {
        // GMime hands over a newly allocated string here, as for the part type and text below, so
        // each is copied and then freed.
        char* ct = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(body));
        out.contentType = QString::fromUtf8(ct);
        g_free(ct);
    }
    // Only direct children are listed. A nested multipart appears as one entry with its type, and
    // a message with a single body leaves parts empty.
    if (body && GMIME_IS_MULTIPART(body)) {
        GMimeMultipart* mp = GMIME_MULTIPART(body);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
            GMimeObject* o = g_mime_multipart_get_part(mp, i);
            ReceivedMail::Part p;
            char* type = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(o));
            p.type = QString::fromUtf8(type);
            g_free(type);
            p.charset = QString::fromUtf8(g_mime_object_get_content_type_parameter(o, "charset"));
            // Other kinds of part keep encoding 0 and an empty text. The text is already decoded
            // from its transfer encoding, which is why the encoding is recorded separately.
            if (GMIME_IS_TEXT_PART(o)) {
                p.encoding = int(g_mime_part_get_content_encoding(GMIME_PART(o)));
                char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(o));
                p.text = QString::fromUtf8(text);
                g_free(text);
            }
            out.parts.append(p);
        }
    }
    g_object_unref(msg);
    return out;
}

} // namespace vonnel::test
