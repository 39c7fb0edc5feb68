/*
 * Maps scheduler states to fixed lower-case words. The switch has no default, so a compiler that
 * checks enum switches can report a state added without a word.
 */
#include "services/scheduler/scheduler_state.h"

namespace vonnel {

QString toString(SchedulerState state) {
    switch (state) {
    case SchedulerState::STOPPED:
        return QStringLiteral("stopped");
    case SchedulerState::STARTING:
        return QStringLiteral("starting");
    case SchedulerState::RUNNING:
        return QStringLiteral("running");
    case SchedulerState::PAUSED:
        return QStringLiteral("paused");
    case SchedulerState::SHUTTING_DOWN:
        return QStringLiteral("shutting_down");
    }
    return QString();
}

} // namespace vonnel
