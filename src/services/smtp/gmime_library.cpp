// The GMime and GObject functions this program calls, each forwarding to GMime opened on first use (see
// LazyLibrary): GMime brings in GIO and GnuPG's libraries, which the first window never needs. Hidden, so that no
// other library in the process binds to these instead of the real ones.
#pragma GCC visibility push(hidden)
#include "services/smtp/gmime_support.h"
#pragma GCC visibility pop

#include "services/lazy_library.h"

#include <QtGlobal>

namespace {

// A function-local static, so the library object is built on the first call and not at program
// start, and C++ makes that construction safe between threads. real() and gmime_load_error() share
// this one object, so both speak of the same library and the same error.
vonnel::LazyLibrary& gmime() {
    static vonnel::LazyLibrary library("gmime-3.0", 0);
    return library;
}

// The real function of the same name (GObject's come through GMime's own dependencies). Every path into GMime
// passes ensure_gmime_initialized() first, which reports a library that cannot be opened.
template <typename F> F real(const char* name) {
    // The cast checks nothing, so F has to match the real signature; VONNEL_GMIME takes it from
    // the header's declaration for that reason.
    const auto f = reinterpret_cast<F>(gmime().resolve(name));
    // qFatal() ends the process, so no forwarder goes on with a null pointer. The forwarders keep
    // GMime's own signatures and have no way to hand a load failure to their callers.
    if (!f)
        qFatal("GMime function %s could not be loaded: %s", name, qPrintable(gmime().load_error()));
    return f;
}

// Looks a function up once: f is static in each forwarder, set on its first call and reused
// afterwards, also when several threads make that call together. The name serves twice:
// VONNEL_GMIME(g_mime_init) becomes static const auto f =
// real<decltype(&::g_mime_init)>("g_mime_init"), so the pointer type and the symbol looked up
// cannot drift apart.
#define VONNEL_GMIME(name) static const auto f = real<decltype(&::name)>(#name)

} // namespace

namespace vonnel {

// ensure_gmime_initialized() asks this before it calls a forwarder, so a library that cannot be
// opened becomes an exception there instead of the qFatal() in real().
QString gmime_load_error() {
    return gmime().load_error();
}

} // namespace vonnel

extern "C" {

gboolean g_mime_content_type_is_type(GMimeContentType* content_type, const char* type, const char* subtype) {
    VONNEL_GMIME(g_mime_content_type_is_type);
    return f(content_type, type, subtype);
}

// The encoding is the one the stream's bytes already have, not the one wanted on output;
// g_mime_part_set_content_encoding() chooses that.
GMimeDataWrapper* g_mime_data_wrapper_new_with_stream(GMimeStream* stream, GMimeContentEncoding encoding) {
    VONNEL_GMIME(g_mime_data_wrapper_new_with_stream);
    return f(stream, encoding);
}

// Decodes while writing, so the stream receives the plain content; -1 means failure.
ssize_t g_mime_data_wrapper_write_to_stream(GMimeDataWrapper* wrapper, GMimeStream* stream) {
    VONNEL_GMIME(g_mime_data_wrapper_write_to_stream);
    return f(wrapper, stream);
}

void g_mime_format_options_free(GMimeFormatOptions* options) {
    VONNEL_GMIME(g_mime_format_options_free);
    f(options);
}

GMimeFormatOptions* g_mime_format_options_new(void) {
    VONNEL_GMIME(g_mime_format_options_new);
    return f();
}

void g_mime_format_options_set_newline_format(GMimeFormatOptions* options, GMimeNewLineFormat newline) {
    VONNEL_GMIME(g_mime_format_options_set_newline_format);
    f(options, newline);
}

const char* g_mime_header_get_raw_value(GMimeHeader* header) {
    VONNEL_GMIME(g_mime_header_get_raw_value);
    return f(header);
}

int g_mime_header_list_get_count(GMimeHeaderList* headers) {
    VONNEL_GMIME(g_mime_header_list_get_count);
    return f(headers);
}

// Null when no header has that name; the case of the name does not matter.
GMimeHeader* g_mime_header_list_get_header(GMimeHeaderList* headers, const char* name) {
    VONNEL_GMIME(g_mime_header_list_get_header);
    return f(headers, name);
}

// Valid indexes run from 0 to g_mime_header_list_get_count() - 1.
GMimeHeader* g_mime_header_list_get_header_at(GMimeHeaderList* headers, int index) {
    VONNEL_GMIME(g_mime_header_list_get_header_at);
    return f(headers, index);
}

// The value goes out as given, without GMime's folding or encoding, so it must bring its own
// leading space and line ends, as the results of encoded_words_raw_value() and folded_raw_value()
// do.
void g_mime_header_set_raw_value(GMimeHeader* header, const char* raw_value) {
    VONNEL_GMIME(g_mime_header_set_raw_value);
    f(header, raw_value);
}

int g_mime_iconv_close(iconv_t cd) {
    VONNEL_GMIME(g_mime_iconv_close);
    return f(cd);
}

// Failure is (iconv_t)-1, as with iconv_open(), so a test against null misses it.
iconv_t g_mime_iconv_open(const char* to, const char* from) {
    VONNEL_GMIME(g_mime_iconv_open);
    return f(to, from);
}

// ensure_gmime_initialized() calls this inside its call_once, after it has found no load error.
void g_mime_init(void) {
    VONNEL_GMIME(g_mime_init);
    f();
}

// The list still belongs to the message: callers must not unref it or use it after the message is
// gone.
InternetAddressList* g_mime_message_get_from(GMimeMessage* message) {
    VONNEL_GMIME(g_mime_message_get_from);
    return f(message);
}

InternetAddressList* g_mime_message_get_reply_to(GMimeMessage* message) {
    VONNEL_GMIME(g_mime_message_get_reply_to);
    return f(message);
}

GMimeObject* g_mime_message_get_mime_part(GMimeMessage* message) {
    VONNEL_GMIME(g_mime_message_get_mime_part);
    return f(message);
}

const char* g_mime_message_get_subject(GMimeMessage* message) {
    VONNEL_GMIME(g_mime_message_get_subject);
    return f(message);
}

// Returns a new string that the caller frees with g_free(), unlike the subject getter above, whose
// text belongs to the message.
char* g_mime_utils_header_decode_text(GMimeParserOptions* options, const char* text) {
    VONNEL_GMIME(g_mime_utils_header_decode_text);
    return f(options, text);
}

InternetAddressList* g_mime_message_get_to(GMimeMessage* message) {
    VONNEL_GMIME(g_mime_message_get_to);
    return f(message);
}

GMimeMessage* g_mime_message_new(gboolean pretty_headers) {
    VONNEL_GMIME(g_mime_message_new);
    return f(pretty_headers);
}

// The message takes its own reference, so the caller still has to drop the one it holds.
void g_mime_message_set_mime_part(GMimeMessage* message, GMimeObject* mime_part) {
    VONNEL_GMIME(g_mime_message_set_mime_part);
    f(message, mime_part);
}

void g_mime_message_set_subject(GMimeMessage* message, const char* subject, const char* charset) {
    VONNEL_GMIME(g_mime_message_set_subject);
    f(message, subject, charset);
}

GMimeMessage* g_mime_message_part_get_message(GMimeMessagePart* part) {
    VONNEL_GMIME(g_mime_message_part_get_message);
    return f(part);
}

// The _get_type functions are seldom called by name: macros such as GMIME_IS_MESSAGE_PART() expand
// to them, so they need forwarders too.
GType g_mime_message_part_get_type(void) {
    VONNEL_GMIME(g_mime_message_part_get_type);
    return f();
}

void g_mime_multipart_add(GMimeMultipart* multipart, GMimeObject* part) {
    VONNEL_GMIME(g_mime_multipart_add);
    f(multipart, part);
}

// Goes down into nested multiparts but not into an attached message, whose parts are reached
// through g_mime_message_part_get_message().
void g_mime_multipart_foreach(GMimeMultipart* multipart, GMimeObjectForeachFunc callback, gpointer user_data) {
    VONNEL_GMIME(g_mime_multipart_foreach);
    f(multipart, callback, user_data);
}

GType g_mime_multipart_get_type(void) {
    VONNEL_GMIME(g_mime_multipart_get_type);
    return f();
}

GMimeMultipart* g_mime_multipart_new_with_subtype(const char* subtype) {
    VONNEL_GMIME(g_mime_multipart_new_with_subtype);
    return f(subtype);
}

void g_mime_object_append_header(GMimeObject* object, const char* header, const char* value, const char* charset) {
    VONNEL_GMIME(g_mime_object_append_header);
    f(object, header, value, charset);
}

GMimeContentType* g_mime_object_get_content_type(GMimeObject* object) {
    VONNEL_GMIME(g_mime_object_get_content_type);
    return f(object);
}

const char* g_mime_object_get_content_type_parameter(GMimeObject* object, const char* name) {
    VONNEL_GMIME(g_mime_object_get_content_type_parameter);
    return f(object, name);
}

GMimeHeaderList* g_mime_object_get_header_list(GMimeObject* object) {
    VONNEL_GMIME(g_mime_object_get_header_list);
    return f(object);
}

GType g_mime_object_get_type(void) {
    VONNEL_GMIME(g_mime_object_get_type);
    return f();
}

ssize_t g_mime_object_write_to_stream(GMimeObject* object, GMimeFormatOptions* options, GMimeStream* stream) {
    VONNEL_GMIME(g_mime_object_write_to_stream);
    return f(object, options, stream);
}

// Null when the stream cannot be parsed as a message; otherwise the caller owns the result and
// must unref it.
GMimeMessage* g_mime_parser_construct_message(GMimeParser* parser, GMimeParserOptions* options) {
    VONNEL_GMIME(g_mime_parser_construct_message);
    return f(parser, options);
}

GMimeParser* g_mime_parser_new_with_stream(GMimeStream* stream) {
    VONNEL_GMIME(g_mime_parser_new_with_stream);
    return f(stream);
}

// Null for a part without content, so check before writing it to a stream.
GMimeDataWrapper* g_mime_part_get_content(GMimePart* mime_part) {
    VONNEL_GMIME(g_mime_part_get_content);
    return f(mime_part);
}

GType g_mime_part_get_type(void) {
    VONNEL_GMIME(g_mime_part_get_type);
    return f();
}

void g_mime_part_set_content(GMimePart* mime_part, GMimeDataWrapper* content) {
    VONNEL_GMIME(g_mime_part_set_content);
    f(mime_part, content);
}

void g_mime_part_set_content_encoding(GMimePart* mime_part, GMimeContentEncoding encoding) {
    VONNEL_GMIME(g_mime_part_set_content_encoding);
    f(mime_part, encoding);
}

// The array belongs to the stream; copy the bytes out before the stream is released.
GByteArray* g_mime_stream_mem_get_byte_array(GMimeStreamMem* mem) {
    VONNEL_GMIME(g_mime_stream_mem_get_byte_array);
    return f(mem);
}

GType g_mime_stream_mem_get_type(void) {
    VONNEL_GMIME(g_mime_stream_mem_get_type);
    return f();
}

GMimeStream* g_mime_stream_mem_new(void) {
    VONNEL_GMIME(g_mime_stream_mem_new);
    return f();
}

// GMime copies the buffer, so the caller's bytes need not outlive the call.
GMimeStream* g_mime_stream_mem_new_with_buffer(const char* buffer, size_t len) {
    VONNEL_GMIME(g_mime_stream_mem_new_with_buffer);
    return f(buffer, len);
}

GMimeTextPart* g_mime_text_part_new_with_subtype(const char* subtype) {
    VONNEL_GMIME(g_mime_text_part_new_with_subtype);
    return f(subtype);
}

void g_mime_text_part_set_charset(GMimeTextPart* mime_part, const char* charset) {
    VONNEL_GMIME(g_mime_text_part_set_charset);
    f(mime_part, charset);
}

char* g_mime_utils_header_format_date(GDateTime* date) {
    VONNEL_GMIME(g_mime_utils_header_format_date);
    return f(date);
}

void g_object_unref(gpointer object) {
    VONNEL_GMIME(g_object_unref);
    f(object);
}

// Cast macros such as GMIME_PART() end here. A wrong type only logs a warning and the pointer
// comes back all the same, so the type has to be tested first.
GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType iface_type) {
    VONNEL_GMIME(g_type_check_instance_cast);
    return f(instance, iface_type);
}

gboolean g_type_check_instance_is_a(GTypeInstance* instance, GType iface_type) {
    VONNEL_GMIME(g_type_check_instance_is_a);
    return f(instance, iface_type);
}

int internet_address_list_add(InternetAddressList* list, InternetAddress* ia) {
    VONNEL_GMIME(internet_address_list_add);
    return f(list, ia);
}

// Null for a bare address without a display name.
const char* internet_address_get_name(InternetAddress* ia) {
    VONNEL_GMIME(internet_address_get_name);
    return f(ia);
}

InternetAddress* internet_address_list_get_address(InternetAddressList* list, int index) {
    VONNEL_GMIME(internet_address_list_get_address);
    return f(list, index);
}

int internet_address_list_length(InternetAddressList* list) {
    VONNEL_GMIME(internet_address_list_length);
    return f(list);
}

// Returns a new list for the caller to unref, or null when no address was found in the text.
InternetAddressList* internet_address_list_parse(GMimeParserOptions* options, const char* str) {
    VONNEL_GMIME(internet_address_list_parse);
    return f(options, str);
}

char* internet_address_list_to_string(InternetAddressList* list, GMimeFormatOptions* options, gboolean encode) {
    VONNEL_GMIME(internet_address_list_to_string);
    return f(list, options, encode);
}

const char* internet_address_mailbox_get_addr(InternetAddressMailbox* mailbox) {
    VONNEL_GMIME(internet_address_mailbox_get_addr);
    return f(mailbox);
}

GType internet_address_mailbox_get_type(void) {
    VONNEL_GMIME(internet_address_mailbox_get_type);
    return f();
}

GType internet_address_group_get_type(void) {
    VONNEL_GMIME(internet_address_group_get_type);
    return f();
}

// A group has no address of its own, only this list of members, which remains the group's
// property.
InternetAddressList* internet_address_group_get_members(InternetAddressGroup* group) {
    VONNEL_GMIME(internet_address_group_get_members);
    return f(group);
}

InternetAddress* internet_address_mailbox_new(const char* name, const char* addr) {
    VONNEL_GMIME(internet_address_mailbox_new);
    return f(name, addr);
}

void internet_address_set_charset(InternetAddress* ia, const char* charset) {
    VONNEL_GMIME(internet_address_set_charset);
    f(ia, charset);
}

} // extern "C"
