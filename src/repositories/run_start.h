#pragma once

#include "utils/date_time.h"

namespace vonnel {

class Session;

// When a run of a campaign begins: the one value that names the run in its delivery rows (run_started_at) and in
// its schedule (last_executed_at), and that every account compares rows with.
class RunStart {
public:
    // A start for a new run of the campaign: the clock's reading, moved just past every start the campaign's rows
    // and schedules already hold (a row no send stamped counts by when it was made). So no row of an earlier run
    // falls into the new one, whether the clock stood still, went back or the rows were made under another clock.
    static DateTime next(Session& session, qint64 campaign_id);
};

} // namespace vonnel
