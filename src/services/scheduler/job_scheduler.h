#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vonnel {

// Background jobs kept in memory: interval jobs and one-shot jobs at a UTC instant, run on a fixed pool of
// threads. At most max_instances runs of one job at a time; runs missed together are made up by one run
// when coalescing; a run that starts more than misfire_grace_time seconds after its time is dropped.
// The clock is injectable, and tick() hands out due runs at once, so tests need not wait for real time.
class JobScheduler {
public:
    struct Options {
        int max_workers = 4;
        bool coalesce = true;
        int max_instances = 1;
        qint64 misfire_grace_time = 60;
    };
    using Clock = std::function<DateTime()>;
    using JobFunction = std::function<void()>;

    // Without a clock DateTime::now() is used.
    JobScheduler(Options options, Clock clock);
    explicit JobScheduler(Options options) : JobScheduler(options, Clock()) {}
    ~JobScheduler(); // shuts down and waits for running jobs
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    // Both replace a job with the same id. An interval job first runs one interval from now.
    void add_interval_job(const QString& id, const QString& name, qint64 interval_secs, JobFunction fn);
    void add_date_job(const QString& id, const QString& name, const DateTime& run_at, JobFunction fn);
    bool remove_job(const QString& id);
    bool has_job(const QString& id) const;
    std::optional<DateTime> next_run_time(const QString& id) const;
    QString job_name(const QString& id) const;
    QStringList job_ids() const;
    int running_instances(const QString& id) const;

    // Starts the worker pool and, when asked, the thread that keeps time and calls tick(). A scheduler runs
    // once: after shutdown a new one is made.
    void start(bool timer_thread = true);
    // Stops handing out runs. With wait, blocks until the running jobs end; without, queued runs are dropped
    // and running ones finish on their own (the destructor still joins them).
    void shutdown(bool wait = true);
    void pause();
    void resume();
    bool is_running() const;
    bool is_paused() const;

    // Hands every run that is due by the clock to the pool; returns the number of runs handed over.
    int tick();
    // Wakes the timer thread (after a test moved its clock, for instance).
    void wakeup();
    // Blocks until no run is queued or running.
    void wait_idle();

private:
    struct Job {
        QString id;
        QString name;
        std::optional<qint64> interval_secs;
        DateTime next_run;
        JobFunction fn;
    };
    struct Submission {
        QString id;
        QString name;
        std::vector<DateTime> run_times;
        JobFunction fn;
    };

    void addJob(Job job);
    void workerLoop();
    void timerLoop();
    void execute(const Submission& s);
    void finished(const QString& id);

    Options m_options;
    Clock m_clock;

    mutable std::mutex m_mutex;
    std::condition_variable m_workCv;  // queue changed or stopping
    std::condition_variable m_idleCv;  // a run finished
    std::condition_variable m_timerCv; // jobs changed, woken or stopping
    std::map<QString, Job> m_jobs;
    std::map<QString, int> m_instances;
    std::deque<Submission> m_queue;
    int m_busy = 0;
    bool m_running = false;
    bool m_paused = false;
    bool m_stopping = false;
    bool m_woken = false;
    std::vector<std::thread> m_workers;
    std::thread m_timer;
};

} // namespace vonnel
