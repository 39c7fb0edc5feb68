#pragma once

#include "services/sendgrid/activity_message.h"

#include <QStringList>
#include <vector>

namespace vonnel {

// The outcome of one Email Activity request.
struct PollResult {
    std::vector<ActivityMessage> messages;
    int total_count = 0; // messages parsed from this answer
    bool has_more = false;
    QStringList errors;
    // The provider refused the Activity API for the account's plan (403, or 400 naming authorization).
    bool access_denied = false;
};

} // namespace vonnel
