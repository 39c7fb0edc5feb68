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
    // The peer refused every message for now (its rate limit, an outage), not this one: nothing went out and the
    // same message may go later. Set for RATE_LIMITED; the senders set it for the other refusals of that kind.
    bool temporary = false;
    // The message went out and no answer came (a time-out or a lost line after the request or the end of DATA):
    // the peer may have accepted it. Such a send is never repeated without the user's word.
    bool in_doubt = false;
    // No connection to the peer was made (refused, no route, its name unknown, no answer to the connection):
    // nothing went out. Temporary too: the line may be back after a back-off.
    bool unreached = false;
    // The peer refused this recipient for now (an SMTP 4xx to RCPT: greylisting, too many recipients): the others
    // go on, and this one is tried again minutes later.
    bool temporary_for_recipient = false;
    // The wait the peer asked for before the next try (HTTP Retry-After), when it named one.
    std::optional<double> retry_after_seconds;

    // An id the provider did not give stays absent (never a placeholder).
    static SendResult success_result(const std::optional<QString>& message_id, int status_code = 202);
    static SendResult failure_result(SendStatus status, const QString& error_message, int status_code = 0,
                                     std::optional<OrderedJson> response_body = std::nullopt);

private:
    SendResult() = default;
};

} // namespace vonnel
