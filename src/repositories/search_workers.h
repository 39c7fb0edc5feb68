#pragma once

#include "models/database.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace vonnel {

// Read connections that outlive a search, each on a thread of its own, opened at their first job: a keystroke
// neither opens a connection nor starts from an empty page cache. A split search gives part i to worker i every
// time, so each worker keeps the stretch of the index it reads in its own cache (no memory map: with connections
// that last, the cache serves the next keystroke without a page fault).
class SearchWorkers {
public:
    SearchWorkers(std::shared_ptr<Engine> engine, int count);
    ~SearchWorkers();
    SearchWorkers(const SearchWorkers&) = delete;
    SearchWorkers& operator=(const SearchWorkers&) = delete;

    int count() const { return int(m_workers.size()); }
    const std::shared_ptr<Engine>& engine() const { return m_engine; }
    // Hands job to worker index (which must be idle) and returns at once.
    void start(int index, std::function<void(Session&)> job);
    // Waits for every job started; the error texts of those that threw, empty when none did.
    QStringList finish();
    // Runs work(part, session) for parts 1 to parts - 1 on workers 0 to parts - 2 and part 0 on here, all at once,
    // and returns when every one is done (even when part 0 threw); a worker's error is thrown then.
    void run_parts(size_t parts, Session& here, const std::function<void(size_t, Session&)>& work);

private:
    struct Worker;
    void loop(Worker& worker);

    std::shared_ptr<Engine> m_engine;
    std::vector<std::unique_ptr<Worker>> m_workers;
};

} // namespace vonnel
