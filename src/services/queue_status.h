#pragma once

namespace vonnel {

// The state of one campaign's send queue, as the batch queue reports it.
struct QueueStatus {
    int total = 0;
    int sent = 0;
    int failed = 0;    // failed sends and bounces
    int left_out = 0;  // "failed" rows that were never sent: their subscriber was no longer a recipient
    int remaining = 0; // "queued" rows that may go out
    int in_doubt = 0;  // "queued" rows whose message may have left before a crash; never sent again silently
    bool is_paused = false;
    int rate_limit_remaining = 0;

    bool operator==(const QueueStatus& other) const = default;
};

} // namespace vonnel
