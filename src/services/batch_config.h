#pragma once

namespace vonnel {

// How a batch queue works through its rows.
struct BatchConfig {
    int batch_size = 50;
    // When the limiter refuses: pause the queue and end the batch, or count the row skipped and go on.
    bool pause_on_rate_limit = true;
    // Unsubscribe headers and token links, when the queue holds a header service.
    bool include_unsubscribe_headers = true;
};

} // namespace vonnel
