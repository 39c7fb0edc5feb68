#pragma once

#include "services/send_status.h"

#include <functional>
#include <set>

namespace vonnel {

// Whether a failed send is tried again and how long to wait first: exponential back-off without jitter.
struct RetryPolicy {
    using Sleeper = std::function<void(double seconds)>;

    int max_retries = 3; // attempts in all, the first included
    double base_delay_seconds = 1.0;
    double backoff_multiplier = 2.0;
    double max_delay_seconds = 30.0;
    std::set<SendStatus> RETRYABLE_STATUSES = {SendStatus::TIMEOUT, SendStatus::RATE_LIMITED};
    // Blocks the calling thread; empty means a real sleep. Tests put a recorder here.
    Sleeper sleeper;

    bool is_retryable(SendStatus status) const;
    // attempt: the number of the attempt that has just failed, counted from 1.
    bool should_retry(SendStatus status, int attempt) const;
    double get_delay(int attempt) const;
    void wait_before_retry(int attempt) const;
};

RetryPolicy create_retry_policy(int max_retries = 3, double base_delay_seconds = 1.0, double backoff_multiplier = 2.0,
                                double max_delay_seconds = 30.0);

} // namespace vonnel
