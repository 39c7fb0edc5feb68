#pragma once

#include "services/send_result.h"
#include "services/send_status.h"

#include <functional>
#include <optional>
#include <set>

namespace vonnel {

class StopSignal;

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

    // The wait before another attempt after result failed attempt number attempt, or none when none follows.
    // A send in doubt (it may have reached the peer) is never retried. A temporary refusal is retried like the
    // retryable statuses. A wait the peer asked for is kept: it replaces a
    // shorter back-off, and one longer than max_delay_seconds leaves the message for a later run.
    std::optional<double> delay_after(const SendResult& result, int attempt) const;
    // Blocks for seconds before attempt + 1 (through the sleeper when one is set). With stop, the wait ends as soon
    // as it is raised; false then: no attempt follows.
    bool wait(double seconds, int attempt, const StopSignal* stop = nullptr) const;
};

RetryPolicy create_retry_policy(int max_retries = 3, double base_delay_seconds = 1.0, double backoff_multiplier = 2.0,
                                double max_delay_seconds = 30.0);

} // namespace vonnel
