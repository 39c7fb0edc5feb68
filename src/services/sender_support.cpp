/*
 * Checks a message's two addresses before a send and builds the message that tries out a sender's
 * configuration.
 */
#include "services/sender_support.h"

namespace vonnel {

// The recipient is checked first, so when both addresses are bad the result names the recipient
// alone. An empty answer means the send may go on; a failure keeps status code 0, as nothing has
// been asked of the peer yet.
std::optional<SendResult> check_message_addresses(const EmailSenderProtocol& sender, const EmailMessage& message,
                                                  const Logger& log) {
    if (!sender.validate_email(message.to_email)) {
        log->warn("Invalid recipient email: {}", message.to_email);
        return SendResult::failure_result(SendStatus::INVALID_REQUEST,
                                          QStringLiteral("Invalid recipient email address: ") + message.to_email);
    }
    if (!sender.validate_email(message.from_email)) {
        log->warn("Invalid sender email: {}", message.from_email);
        return SendResult::failure_result(SendStatus::INVALID_REQUEST,
                                          QStringLiteral("Invalid sender email address: ") + message.from_email);
    }
    return std::nullopt;
}

EmailMessage test_email_message(const QString& to_email, const QString& from_email, const QString& from_name,
                                const QString& configuration) {
    // Shared by the HTML and the plain text part, so both say the same. The words go into the HTML
    // as given, so configuration must hold no markup characters.
    const QString working = QStringLiteral("If you received this message, your ") + configuration +
                            QStringLiteral(" configuration is working correctly.");
    return EmailMessage(to_email, QStringLiteral("Test Email from Non-Profit Vonnel"),
                        QStringLiteral("<html>\n<body>\n<h1>Test Email</h1>\n<p>This is a test email from "
                                       "Non-Profit Vonnel.</p>\n<p>") +
                            working + QStringLiteral("</p>\n</body>\n</html>"),
                        from_email, from_name, std::nullopt,
                        QStringLiteral("This is a test email from Non-Profit Vonnel. ") + working);
}

} // namespace vonnel
