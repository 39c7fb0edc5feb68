#pragma once

#include "services/email_message.h"
#include "services/email_sender_protocol.h"
#include "services/send_result.h"
#include "utils/logging.h"

#include <QString>
#include <optional>

// What the senders (SendGrid and SMTP) have in common.

namespace vonnel {

// The recipient and sender address checks made before anything is sent, with the sender's own validate_email:
// a failure result (and a WARNING line) naming the first bad address, or nothing when both pass.
std::optional<SendResult> check_message_addresses(const EmailSenderProtocol& sender, const EmailMessage& message,
                                                  const Logger& log);

// The test message; configuration names what the text says is working ("email", "SMTP").
EmailMessage test_email_message(const QString& to_email, const QString& from_email, const QString& from_name,
                                const QString& configuration);

} // namespace vonnel
