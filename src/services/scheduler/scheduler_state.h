#pragma once

#include <QString>

namespace vonnel {

// The campaign scheduler's own state.
enum class SchedulerState { STOPPED, STARTING, RUNNING, PAUSED, SHUTTING_DOWN };

// "stopped", "starting", "running", "paused", "shutting_down"
QString toString(SchedulerState state);

} // namespace vonnel
