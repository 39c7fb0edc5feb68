/*
 * Runs parts of a search in parallel on a fixed set of threads, each with its own database
 * session. A job passes through its worker's single slot: start() fills it and wakes the thread,
 * loop() takes it out and runs it, and finish() waits for all workers and collects their errors.
 * The worker's mutex guards job, busy, stop and error. A worker needs a finish() between two
 * starts, as it has room for one job and one error.
 */
#include "repositories/search_workers.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace vonnel {

struct SearchWorkers::Worker {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<std::function<void(Session&)>> job;
    bool busy = false;
    bool stop = false;
    QString error;
};

SearchWorkers::SearchWorkers(std::shared_ptr<Engine> engine, int count) : m_engine(std::move(engine)) {
    for (int i = 0; i < count; ++i) {
        // Held by pointer so that its address stays the same while the list grows; the thread
        // keeps a reference to it.
        m_workers.push_back(std::make_unique<Worker>());
        Worker& w = *m_workers.back();
        w.thread = std::thread([this, &w] { loop(w); });
    }
}

SearchWorkers::~SearchWorkers() {
    finish();
    for (auto& w : m_workers) {
        {
            std::lock_guard lock(w->mutex);
            w->stop = true;
        }
        w->wake.notify_one();
    }
    for (auto& w : m_workers)
        w->thread.join();
}

void SearchWorkers::start(int index, std::function<void(Session&)> job) {
    Worker& w = *m_workers.at(size_t(index));
    {
        std::lock_guard lock(w.mutex);
        w.job = std::move(job);
        // Set here and not by the thread, so a finish() that comes before the thread wakes still
        // waits for the job.
        w.busy = true;
        w.error.clear();
    }
    w.wake.notify_one();
}

QStringList SearchWorkers::finish() {
    QStringList errors;
    for (auto& w : m_workers) {
        std::unique_lock lock(w->mutex);
        w->done.wait(lock, [&] { return !w->busy; });
        if (!w->error.isEmpty())
            errors << w->error;
        w->error.clear();
    }
    return errors;
}

void SearchWorkers::run_parts(size_t parts, Session& here, const std::function<void(size_t, Session&)>& work) {
    // The jobs hold references into the caller's frame: they are done before it goes, whatever part 0 does.
    struct Finish {
        SearchWorkers* workers;
        ~Finish() {
            if (workers)
                workers->finish();
        }
    } finish{this};
    // With 3 parts, worker 0 gets part 1, worker 1 gets part 2 and the calling thread does part 0.
    // This needs at least parts - 1 workers, otherwise at() in start() throws.
    for (size_t part = 1; part < parts; ++part)
        start(int(part - 1), [&work, part](Session& own) { work(part, own); });
    work(0, here);
    // Disarms the guard, whose own wait would discard the errors.
    finish.workers = nullptr;
    if (const QStringList errors = this->finish(); !errors.isEmpty())
        throw DatabaseError("search: " + errors.front().toStdString());
}

void SearchWorkers::loop(Worker& w) {
    std::unique_ptr<Session> session; // this thread's own, kept between jobs
    for (;;) {
        std::function<void(Session&)> job;
        {
            std::unique_lock lock(w.mutex);
            w.wake.wait(lock, [&] { return w.job.has_value() || w.stop; });
            // Reached only on stop; a job still waiting is run first.
            if (!w.job)
                break;
            job = std::move(*w.job);
            w.job.reset();
        }
        QString error;
        try {
            if (!session) {
                session = std::make_unique<Session>(m_engine);
                use_small_page_cache(*session); // the copy is read once through
            }
            job(*session);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            session.reset(); // the next job starts on a fresh connection
        } catch (...) {
            error = QStringLiteral("unknown error");
            session.reset();
        }
        {
            std::lock_guard lock(w.mutex);
            w.error = error;
            w.busy = false;
        }
        w.done.notify_all();
    }
}

} // namespace vonnel
