#pragma once

namespace vonnel {

// How a batch queue works through its rows.
struct BatchConfig {
    int batch_size = 50;
    // When the limiter refuses: pause the queue and end the batch, or count the row skipped and go on.
    bool pause_on_rate_limit = true;
    // Unsubscribe headers and token links, when the queue holds a header service.
    bool include_unsubscribe_headers = true;
    // A recipient the peer refused for now (greylisting asks for minutes) is tried again this long after the
    // refusal, once the rest of the run has gone.
    double recipient_retry_seconds = default_recipient_retry_seconds();

    // 300, or VONNEL_RECIPIENT_RETRY_SECONDS (a test seam).
    static double default_recipient_retry_seconds();
};

} // namespace vonnel
