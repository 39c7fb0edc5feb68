#pragma once

#include "services/send_status.h"

#include <optional>

namespace vonnel {

// The attempts of one message under a RetryPolicy.
struct RetryState {
    int attempt = 1; // number of the current attempt
    std::optional<SendStatus> last_status;
    double total_delay = 0.0; // seconds waited so far

    void record_attempt(SendStatus status) { last_status = status; }
    void increment(double delay) {
        ++attempt;
        total_delay += delay;
    }
};

} // namespace vonnel
