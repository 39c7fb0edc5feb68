/*
 * Decides whether a failed attempt is followed by another, works out the wait and blocks for it.
 * delay_after judges the whole result and gives either a delay, meant for wait, or nothing;
 * should_retry looks at the status and the attempt number alone. Attempts count from 1 throughout.
 */
#include "services/retry_policy.h"

#include "services/stop_signal.h"
#include "utils/logging.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace vonnel {

namespace {
Logger log() {
    static Logger l = get_logger("vonnel_app.services.sendgrid.retry_policy");
    return l;
}
} // namespace

bool RetryPolicy::is_retryable(SendStatus status) const {
    return RETRYABLE_STATUSES.count(status) > 0;
}

// With max_retries at 3, attempts 1 and 2 may be followed by another and attempt 3 may not.
bool RetryPolicy::should_retry(SendStatus status, int attempt) const {
    if (attempt >= max_retries) {
        log()->debug("Max retries ({}) reached, will not retry", max_retries);
        return false;
    }
    if (!is_retryable(status)) {
        log()->debug("Status {} is not retryable", toString(status));
        return false;
    }
    return true;
}

// With the default values, attempts 1 to 5 give 1, 2, 4, 8 and 16 seconds; attempt 6 would give 32
// and is capped at 30.
double RetryPolicy::get_delay(int attempt) const {
    const double raw = base_delay_seconds * std::pow(backoff_multiplier, attempt - 1);
    const double delay = std::min(raw, max_delay_seconds);
    log()->debug("Calculated retry delay: {:.2f}s (attempt {}, raw={:.2f}s)", delay, attempt, raw);
    return delay;
}

// Waits without a stop signal, so it cannot be cut short through one.
void RetryPolicy::wait_before_retry(int attempt) const {
    wait(get_delay(attempt), attempt);
}

std::optional<double> RetryPolicy::delay_after(const SendResult& result, int attempt) const {
    if (attempt >= max_retries) {
        log()->debug("Max retries ({}) reached, will not retry", max_retries);
        return std::nullopt;
    }
    // Tested before the status, because a timeout is retryable by default and would otherwise send
    // a message twice that may already have arrived.
    if (result.in_doubt) {
        log()->info("The message may have reached the peer: it is not sent again");
        return std::nullopt;
    }
    if (!is_retryable(result.status) && !result.temporary) {
        log()->debug("Status {} is not retryable", toString(result.status));
        return std::nullopt;
    }
    const double backoff = get_delay(attempt);
    // With the defaults, attempt 2 has a back-off of 2 seconds: a peer asking for 1 gets 2, one
    // asking for 10 gets 10, and one asking for 45 gets no retry because that exceeds 30.
    if (!result.retry_after_seconds || *result.retry_after_seconds <= backoff)
        return backoff;
    if (*result.retry_after_seconds > max_delay_seconds) {
        log()->info("The peer asks to wait {:.0f}s, longer than a run waits ({:.0f}s): no retry now",
                    *result.retry_after_seconds, max_delay_seconds);
        return std::nullopt;
    }
    return *result.retry_after_seconds;
}

// A sleeper takes precedence over the stop signal's own wait, so the signal is then looked at only
// after the sleeper returns. Without a signal the result is true.
bool RetryPolicy::wait(double seconds, int attempt, const StopSignal* stop) const {
    log()->info("Waiting {:.2f}s before retry attempt {}", seconds, attempt + 1);
    if (sleeper)
        sleeper(seconds);
    else if (stop)
        return stop->wait_for(seconds);
    else if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return !(stop && stop->is_raised());
}

// Leaves the retryable statuses and the sleeper at their defaults; the values are taken without a
// range check.
RetryPolicy create_retry_policy(int max_retries, double base_delay_seconds, double backoff_multiplier,
                                double max_delay_seconds) {
    RetryPolicy p;
    p.max_retries = max_retries;
    p.base_delay_seconds = base_delay_seconds;
    p.backoff_multiplier = backoff_multiplier;
    p.max_delay_seconds = max_delay_seconds;
    return p;
}

} // namespace vonnel
