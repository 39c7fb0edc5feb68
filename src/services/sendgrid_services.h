#pragma once

#include "services/rate_limiter.h"
#include "services/sendgrid/email_sender.h"
#include "services/sendgrid/sendgrid_client.h"

#include <memory>

namespace vonnel {

// The SendGrid sender, the daily limiter of its account and the client they share.
struct SendGridServices {
    std::shared_ptr<EmailSender> sender;
    std::shared_ptr<RateLimiter> rate_limiter;
    std::shared_ptr<SendGridClient> client;
};

} // namespace vonnel
