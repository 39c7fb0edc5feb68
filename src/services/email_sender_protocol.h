#pragma once

#include "services/email_message.h"
#include "services/ordered_string_map.h"
#include "services/send_result.h"

#include <QString>

namespace vonnel {

// The sender address check every sender applies (and the settings screens use for the sender address).
inline constexpr const char* EMAIL_REGEX = "^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$";

// Whether the whole text matches EMAIL_REGEX; empty text fails. A trailing line feed does not match.
bool matches_email_regex(const QString& email);

// The one rule of what may not go into a header value: control characters (CR, LF, tab...), line and paragraph
// separators, and invisible format characters such as bidirectional overrides (U+202E) and zero-width spaces
// (U+200B), which would show a reader other text than the header holds. The zero-width non-joiner and joiner stay:
// several scripts and emoji sequences need them. The settings screens refuse these characters in the fields that
// become headers; what reaches a header anyway (a subscriber's name, a filled subject) loses them when it is sent.
bool is_header_breaking_character(char32_t c);
bool has_header_breaking_characters(const QString& text);
QString without_header_breaking_characters(const QString& text);
// How the screens say the rule, after the field's name.
inline constexpr const char* HEADER_CHARACTERS_REFUSED =
    "must not contain line breaks, control characters or invisible formatting characters";

// What the batch queue and the send paths hold a sender as. Delivery problems come back as failure
// results; only a message that cannot be built (SMTP) or an unexpected fault reaches the caller as an exception.
class EmailSenderProtocol {
public:
    virtual ~EmailSenderProtocol() = default;

    virtual SendResult send(const EmailMessage& message) = 0;
    // Sends a copy whose headers are the message's own followed by the additional ones.
    virtual SendResult send_with_headers(const EmailMessage& message, const OrderedStringMap& additional_headers) {
        return send(message.with_additional_headers(additional_headers));
    }
    virtual bool validate_email(const QString& email) const { return matches_email_regex(email); }
    // Whether the provider adds and handles unsubscribe links itself.
    virtual bool is_subscription_tracking_enabled() = 0;
    virtual SendResult send_test_email(const QString& to_email, const QString& from_email,
                                       const QString& from_name) = 0;
};

} // namespace vonnel
