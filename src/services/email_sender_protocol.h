#pragma once

#include "services/email_message.h"
#include "services/ordered_string_map.h"
#include "services/send_result.h"
#include "utils/header_text.h"

#include <QString>

namespace vonnel {

// The sender address check every sender applies (and the settings screens use for the sender address).
inline constexpr const char* EMAIL_REGEX = "^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$";

// Whether the whole text matches EMAIL_REGEX; empty text fails. A trailing line feed does not match.
bool matches_email_regex(const QString& email);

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
