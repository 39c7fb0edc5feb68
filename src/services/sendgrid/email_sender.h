#pragma once

#include "services/email_sender_protocol.h"
#include "services/sendgrid/http_response.h"
#include "services/sendgrid/sendgrid_client.h"
#include "utils/logging.h"
#include "utils/ordered_json.h"

#include <memory>

namespace vonnel {

// Sends through the SendGrid v3 mail-send request; the provider fills the tokens through substitutions.
class EmailSender : public EmailSenderProtocol {
public:
    explicit EmailSender(std::shared_ptr<SendGridClient> client);

    const std::shared_ptr<SendGridClient>& client() const { return m_client; }

    OrderedJson _build_payload(const EmailMessage& message) const;
    SendResult send(const EmailMessage& message) override;
    // The body as JSON, or {"raw": body text} when it is not JSON.
    static OrderedJson _parse_error(const HttpResponse& response);
    SendResult send_test_email(const QString& to_email, const QString& from_email, const QString& from_name) override;
    bool is_subscription_tracking_enabled() override;

private:
    Logger m_log;
    std::shared_ptr<SendGridClient> m_client;
};

} // namespace vonnel
