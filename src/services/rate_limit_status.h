#pragma once

#include "utils/date_time.h"

namespace vonnel {

// A limiter's view of the current UTC day.
struct RateLimitStatus {
    int sent_today = 0;
    int daily_limit = 0;
    int remaining = 0;
    DateTime reset_at; // 00:00 UTC of the next day
    bool is_limited = false;
};

} // namespace vonnel
