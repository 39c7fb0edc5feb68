/*
 * Builds the message for one recipient and refuses it when an address, the subject or the HTML
 * body fails a basic check. A copy with more headers goes through the same constructor, so it
 * meets the same checks.
 */
#include "services/email_message.h"

#include "utils/invalid_argument.h"

namespace vonnel {

EmailMessage::EmailMessage(QString to_email_, QString subject_, QString html_content_, QString from_email_,
                           QString from_name_, std::optional<QString> to_name_, std::optional<QString> plain_content_,
                           std::optional<QString> reply_to_, OrderedStringMap headers_,
                           OrderedStringMap personalizations_)
    : to_email(std::move(to_email_)), subject(std::move(subject_)), html_content(std::move(html_content_)),
      from_email(std::move(from_email_)), from_name(std::move(from_name_)), to_name(std::move(to_name_)),
      plain_content(std::move(plain_content_)), reply_to(std::move(reply_to_)), headers(std::move(headers_)),
      personalizations(std::move(personalizations_)) {
    // The checks read the members, since the parameters have been moved from by now. The first one
    // that fails decides the exception's text. "a@" passes here.
    if (to_email.isEmpty() || !to_email.contains(QLatin1Char('@')))
        throw InvalidArgument(QStringLiteral("Invalid recipient email: ") + to_email);
    if (from_email.isEmpty() || !from_email.contains(QLatin1Char('@')))
        throw InvalidArgument(QStringLiteral("Invalid sender email: ") + from_email);
    if (subject.isEmpty())
        throw InvalidArgument(QStringLiteral("Subject is required"));
    if (html_content.isEmpty())
        throw InvalidArgument(QStringLiteral("HTML content is required"));
}

EmailMessage EmailMessage::with_additional_headers(const OrderedStringMap& additional_headers) const {
    // The merge works on a copy, so this message keeps its own headers and can be sent again with
    // others.
    OrderedStringMap merged = headers;
    // The additional headers go in second, which is what lets their values win over the message's
    // own.
    for (const auto& [name, value] : additional_headers)
        merged.insert(name, value);
    return EmailMessage(to_email, subject, html_content, from_email, from_name, to_name, plain_content, reply_to,
                        merged, personalizations);
}

} // namespace vonnel
