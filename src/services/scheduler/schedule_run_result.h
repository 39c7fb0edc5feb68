#pragma once

#include <QString>
#include <optional>

namespace vonnel {

// The outcome of one attempt to run a schedule.
struct ScheduleRunResult {
    bool executed = false;  // false when the schedule was missing or no longer pending (nothing was sent)
    QString status;         // "completed" or "failed" when executed
    qint64 emails_sent = 0; // messages this run sent
    std::optional<QString> error_message;
};

} // namespace vonnel
