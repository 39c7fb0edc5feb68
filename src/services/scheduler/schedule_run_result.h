#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace vonnel {

// The outcome of one attempt to run a schedule.
struct ScheduleRunResult {
    bool executed = false;  // false when the schedule was missing or no longer pending (nothing was sent)
    QString status;         // "completed" or "failed" when executed; "cancelled" when its run was stopped
    qint64 emails_sent = 0; // messages this run sent
    std::optional<QString> error_message;
};

// Raised by a send callback whose claim found the run stopped (the campaign set back to draft, or the run
// cancelled): the run is cancelled, not failed, and books no next occurrence.
class RunRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vonnel
