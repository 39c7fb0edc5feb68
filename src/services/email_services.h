#pragma once

#include "services/email_sender_protocol.h"
#include "services/rate_limiter.h"

#include <QString>
#include <memory>

namespace vonnel {

// What a send path needs: the configured sender, the daily limiter of its account and the provider's name.
struct EmailServices {
    std::shared_ptr<EmailSenderProtocol> sender;
    std::shared_ptr<RateLimiter> rate_limiter;
    QString provider_type; // "sendgrid" or "smtp"
};

} // namespace vonnel
