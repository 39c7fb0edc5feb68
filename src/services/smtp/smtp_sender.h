#pragma once

#include "services/email_sender_protocol.h"
#include "services/smtp/smtp_config.h"
#include "utils/logging.h"

#include <QByteArray>
#include <memory>

struct _GMimeMessage; // GMime's message type, kept out of this header (GLib clashes with Qt's keywords)

namespace vonnel {

struct MimeMessageDeleter {
    void operator()(_GMimeMessage* message) const;
};
using MimeMessagePtr = std::unique_ptr<_GMimeMessage, MimeMessageDeleter>;

// Delivers each message over its own SMTP connection, filling the personalisation tokens itself.
class SMTPSender : public EmailSenderProtocol {
public:
    // Two opening braces, one or more word characters of any script (the token name), two closing braces.
    static constexpr const char* TOKEN_PATTERN = "\\{\\{(\\w+)\\}\\}";

    explicit SMTPSender(SMTPConfig config);

    const SMTPConfig& config() const { return m_config; }

    static QString _apply_substitutions(const QString& content, const OrderedStringMap& personalizations);
    // "smtp-" and 16 lower-case hexadecimal digits of a random UUID: the id a successful send returns.
    static QString new_message_id();
    // The message carries Date (now) and a Message-ID whose local part is message_id (a new one when empty) at
    // the sender's domain, so the id kept for the delivery names the message the recipient got.
    // Throws MessageBuildError when a header cannot be written (a name that is no header name).
    MimeMessagePtr _build_message(const EmailMessage& message, const QString& message_id = QString()) const;
    // The message as it goes on the wire: CRLF line ends.
    static QByteArray to_bytes(_GMimeMessage* message);

    SendResult send(const EmailMessage& message) override;
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString& to_email, const QString& from_email, const QString& from_name) override;

private:
    Logger m_log;
    SMTPConfig m_config;
};

} // namespace vonnel
