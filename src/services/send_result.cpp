/*
 * Builds the two kinds of send outcome, stamped with the current time, and leaves the flags it
 * does not set at their defaults for the sender to fill in.
 */
#include "services/send_result.h"

namespace vonnel {

SendResult SendResult::success_result(const std::optional<QString>& message_id, int status_code) {
    SendResult r;
    r.success = true;
    r.status = SendStatus::SUCCESS;
    r.timestamp = DateTime::now();
    r.message_id = message_id;
    r.status_code = status_code;
    return r;
}

SendResult SendResult::failure_result(SendStatus status, const QString& error_message, int status_code,
                                      std::optional<OrderedJson> response_body) {
    SendResult r;
    r.success = false;
    r.status = status;
    r.timestamp = DateTime::now();
    r.error_message = error_message;
    r.status_code = status_code;
    r.response_body = std::move(response_body);
    // By status alone just a rate limit counts as temporary; TIMEOUT leaves this false.
    r.temporary = status == SendStatus::RATE_LIMITED;
    return r;
}

} // namespace vonnel
