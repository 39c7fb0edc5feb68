#pragma once

namespace vonnel {

struct SchedulerConfig {
    int max_workers = 4;             // threads in the job pool
    bool job_coalesce = true;        // runs of one job that were missed are made up by one run
    int job_max_instances = 1;       // at most this many runs of one job at a time
    int misfire_grace_time = 60;     // seconds; a run more than this late is dropped
    int check_interval_seconds = 30; // period of the checker job
};

} // namespace vonnel
