#pragma once

#include "services/ordered_string_map.h"

#include <QString>
#include <optional>

namespace vonnel {

// The message for one recipient. Construction refuses an obviously broken record with InvalidArgument;
// the full address check runs in the senders.
struct EmailMessage {
    QString to_email;
    QString subject;
    QString html_content;
    QString from_email;
    QString from_name;
    std::optional<QString> to_name;
    std::optional<QString> plain_content;
    std::optional<QString> reply_to;
    OrderedStringMap headers;
    // Token name (between the double braces) to value; the senders fill the tokens.
    OrderedStringMap personalizations;

    EmailMessage(QString to_email, QString subject, QString html_content, QString from_email, QString from_name,
                 std::optional<QString> to_name = std::nullopt, std::optional<QString> plain_content = std::nullopt,
                 std::optional<QString> reply_to = std::nullopt, OrderedStringMap headers = {},
                 OrderedStringMap personalizations = {});

    // A copy whose headers are these headers followed by the additional ones; an additional header named
    // exactly like an own header replaces that value in place. The copy is checked like a new message.
    EmailMessage with_additional_headers(const OrderedStringMap& additional_headers) const;

    bool operator==(const EmailMessage& other) const = default;
};

} // namespace vonnel
