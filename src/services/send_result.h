#pragma once

#include "services/send_status.h"
#include "utils/date_time.h"
#include "utils/ordered_json.h"

#include <QString>
#include <optional>

namespace vonnel {

// The outcome of one send; made only through the two factories, which stamp the current UTC time.
struct SendResult {
    bool success = false;
    SendStatus status = SendStatus::FAILED;
    DateTime timestamp;
    std::optional<QString> message_id;
    // HTTP status of the provider's answer, 250 for an SMTP success, 0 when nothing was answered.
    int status_code = 0;
    std::optional<QString> error_message;
    // The provider's error body, kept for diagnosis.
    std::optional<OrderedJson> response_body;

    // An id the provider did not give stays absent (never a placeholder).
    static SendResult success_result(const std::optional<QString>& message_id, int status_code = 202);
    static SendResult failure_result(SendStatus status, const QString& error_message, int status_code = 0,
                                     std::optional<OrderedJson> response_body = std::nullopt);

private:
    SendResult() = default;
};

} // namespace vonnel
