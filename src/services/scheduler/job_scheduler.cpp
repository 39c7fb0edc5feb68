/*
 * Keeps jobs in a map by id and passes their due runs through a queue to worker threads. The timer
 * thread calls tick(), which queues due runs and advances or erases their jobs; a worker takes a
 * run, executes it and reports to finished(). One mutex guards the map, queue, counters and flags,
 * but it is not held while a job's function runs, so a job may add or remove jobs. tick() hands
 * out nothing before start(), and shutdown is final.
 */
#include "services/scheduler/job_scheduler.h"

#include "utils/logging.h"

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.services.scheduler.job_scheduler");
    return l;
}

// The timer thread looks at the clock at least this often, so that a clock that jumps (a machine waking
// from sleep, a test's fake clock) is noticed without waiting for the next planned run.
constexpr std::chrono::milliseconds kMaxSleep{1000};
} // namespace

JobScheduler::JobScheduler(Options options, Clock clock) : m_options(options), m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = [] { return DateTime::now(); };
    if (m_options.max_workers < 1)
        m_options.max_workers = 1;
    if (m_options.max_instances < 1)
        m_options.max_instances = 1;
}

JobScheduler::~JobScheduler() {
    shutdown(true);
    // A shutdown without waiting left its threads running; join them before the members go. A job that drops
    // its own scheduler cannot join its own thread.
    auto finish = [](std::thread& t) {
        if (!t.joinable())
            return;
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    };
    for (auto& t : m_workers)
        finish(t);
    finish(m_timer);
}

void JobScheduler::add_interval_job(const QString& id, const QString& name, qint64 interval_secs, JobFunction fn) {
    if (interval_secs < 1)
        interval_secs = 1;
    addJob(Job{id, name, interval_secs, m_clock().addSecs(interval_secs), std::move(fn)});
}

void JobScheduler::add_date_job(const QString& id, const QString& name, const DateTime& run_at, JobFunction fn) {
    addJob(Job{id, name, std::nullopt, run_at, std::move(fn)});
}

void JobScheduler::addJob(Job job) {
    {
        std::lock_guard lock(m_mutex);
        const QString id = job.id;
        // Instance counts are kept by id outside the job, so a run of the replaced job that is
        // still queued or executing counts against the new one.
        m_jobs.insert_or_assign(id, std::move(job));
        m_woken = true; // the new job may be due before the timer's planned wake-up
    }
    m_timerCv.notify_all();
}

bool JobScheduler::remove_job(const QString& id) {
    std::lock_guard lock(m_mutex);
    return m_jobs.erase(id) > 0;
}

bool JobScheduler::has_job(const QString& id) const {
    std::lock_guard lock(m_mutex);
    return m_jobs.count(id) > 0;
}

std::optional<DateTime> JobScheduler::next_run_time(const QString& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    if (it == m_jobs.end())
        return std::nullopt;
    return it->second.next_run;
}

QString JobScheduler::job_name(const QString& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(id);
    return it == m_jobs.end() ? QString() : it->second.name;
}

QStringList JobScheduler::job_ids() const {
    std::lock_guard lock(m_mutex);
    QStringList out;
    for (const auto& [id, job] : m_jobs)
        out << id;
    return out;
}

int JobScheduler::running_instances(const QString& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_instances.find(id);
    return it == m_instances.end() ? 0 : it->second;
}

void JobScheduler::start(bool timer_thread) {
    std::lock_guard lock(m_mutex);
    // m_stopping is never reset, so a scheduler that was shut down cannot start again, and a
    // second call while running adds no threads.
    if (m_running || m_stopping || !m_workers.empty())
        return;
    m_running = true;
    for (int i = 0; i < m_options.max_workers; ++i)
        m_workers.emplace_back([this] { workerLoop(); });
    if (timer_thread)
        m_timer = std::thread([this] { timerLoop(); });
}

void JobScheduler::shutdown(bool wait) {
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        m_stopping = true;
        // With wait the queue is kept, and the workers empty it before they exit.
        if (!wait)
            m_queue.clear();
    }
    m_workCv.notify_all();
    m_timerCv.notify_all();
    m_idleCv.notify_all();
    if (!wait)
        return;
    // A job may call this from a worker, and a thread that joins itself would deadlock or throw,
    // so the calling thread is skipped here and below.
    if (m_timer.joinable() && m_timer.get_id() != std::this_thread::get_id())
        m_timer.join();
    for (auto& t : m_workers)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
}

void JobScheduler::pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void JobScheduler::resume() {
    {
        std::lock_guard lock(m_mutex);
        m_paused = false;
        m_woken = true;
    }
    m_timerCv.notify_all();
}

bool JobScheduler::is_running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool JobScheduler::is_paused() const {
    std::lock_guard lock(m_mutex);
    return m_paused;
}

void JobScheduler::wakeup() {
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_timerCv.notify_all();
}

int JobScheduler::tick() {
    std::unique_lock lock(m_mutex);
    if (!m_running || m_paused)
        return 0;
    // The clock is called with the mutex held, so an injected clock must not call back into this
    // scheduler.
    const DateTime now = m_clock();
    int handed = 0;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        Job& job = it->second;
        if (job.next_run > now) {
            ++it;
            continue;
        }
        std::vector<DateTime> runTimes;
        std::optional<DateTime> following;
        if (job.interval_secs) {
            const qint64 step = *job.interval_secs;
            // With next_run 12:00:00, a step of 10 and now 12:00:35, missed is 3 and last is
            // 12:00:30. Coalescing queues that one run, otherwise 12:00:00, :10, :20 and :30 go in
            // one submission; either way the next run is 12:00:40, which keeps the original
            // rhythm.
            const qint64 missed = job.next_run.secsTo(now) / step; // whole intervals past the first due run
            const DateTime last = job.next_run.addSecs(missed * step);
            if (m_options.coalesce) {
                runTimes.push_back(last);
            } else {
                for (qint64 k = 0; k <= missed; ++k)
                    runTimes.push_back(job.next_run.addSecs(k * step));
            }
            following = last.addSecs(step);
        } else {
            runTimes.push_back(job.next_run);
        }

        int& instances = m_instances[job.id];
        // The count includes queued runs as well as executing ones. A skipped run is not retried:
        // an interval job still moves on to its next time, and a one-shot job is still erased
        // below.
        if (instances >= m_options.max_instances) {
            logger()->warn("Execution of job \"{}\" skipped: maximum number of running instances reached ({})",
                           job.name, m_options.max_instances);
        } else {
            ++instances;
            // The function is copied, so the queued run survives removal or replacement of its
            // job.
            m_queue.push_back(Submission{job.id, job.name, std::move(runTimes), job.fn});
            ++handed;
        }

        if (following) {
            job.next_run = *following;
            ++it;
        } else {
            it = m_jobs.erase(it);
        }
    }
    lock.unlock();
    if (handed)
        m_workCv.notify_all();
    return handed;
}

void JobScheduler::wait_idle() {
    std::unique_lock lock(m_mutex);
    m_idleCv.wait(lock, [this] { return m_queue.empty() && m_busy == 0; });
}

void JobScheduler::workerLoop() {
    for (;;) {
        Submission s;
        {
            std::unique_lock lock(m_mutex);
            m_workCv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, nothing left to run
            s = std::move(m_queue.front());
            m_queue.pop_front();
            // Raised under the same lock as the pop, so wait_idle() cannot see an empty queue and
            // no busy worker while this run is in hand.
            ++m_busy;
        }
        execute(s);
        finished(s.id);
    }
}

void JobScheduler::execute(const Submission& s) {
    for (const DateTime& runTime : s.run_times) {
        const DateTime now = m_clock();
        const qint64 lateMicros = now.microsSinceEpoch() - runTime.microsSinceEpoch();
        // Lateness is measured just before the call, so time spent in the queue or behind earlier
        // run times of the same submission counts. With a grace of 60, a run exactly 60 s late
        // still goes.
        if (lateMicros > m_options.misfire_grace_time * 1000000) {
            logger()->warn("Run time of job \"{}\" was missed by {} s", s.name, lateMicros / 1000000);
            continue;
        }
        // An exception leaving a thread's function would end the process, so it is logged here and
        // the worker goes on with the remaining run times.
        try {
            s.fn();
        } catch (const std::exception& e) {
            logger()->error("Job \"{}\" raised an exception: {}", s.name, e.what());
        } catch (...) {
            logger()->error("Job \"{}\" raised an exception", s.name);
        }
    }
}

void JobScheduler::finished(const QString& id) {
    {
        std::lock_guard lock(m_mutex);
        // Only here does a job's slot become free, after all run times of the submission are done.
        if (--m_instances[id] <= 0)
            m_instances.erase(id);
        --m_busy;
    }
    m_idleCv.notify_all();
}

void JobScheduler::timerLoop() {
    for (;;) {
        tick();
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return;
        auto sleep = kMaxSleep;
        if (!m_paused && !m_jobs.empty()) {
            const DateTime now = m_clock();
            for (const auto& [id, job] : m_jobs) {
                const auto until =
                    std::chrono::duration_cast<std::chrono::milliseconds>(job.next_run.timePoint() - now.timePoint());
                // The earliest job sets the sleep: one due in 300 ms gives 300, one due in 10 s
                // leaves the 1000 ms cap, and one already overdue gives 0 rather than a negative
                // wait.
                if (until < sleep)
                    sleep = std::max(until, std::chrono::milliseconds(0));
            }
        }
        // The flag is set under the mutex, so a job added between tick() and this wait ends the
        // wait at once although its notification came too early.
        m_timerCv.wait_for(lock, sleep, [this] { return m_stopping || m_woken; });
        m_woken = false;
        if (m_stopping)
            return;
    }
}

} // namespace vonnel
