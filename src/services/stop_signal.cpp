/*
 * A mutex-guarded flag ends another thread's wait early, and a thread-local pointer names the
 * signal in force. Scope restores the previous pointer on destruction, so scopes must nest within
 * one thread.
 */
#include "services/stop_signal.h"

#include <chrono>

namespace vonnel {

namespace {
thread_local const StopSignal* t_current = nullptr;
} // namespace

const StopSignal* StopSignal::current() {
    return t_current;
}

StopSignal::Scope::Scope(const StopSignal* stop) : m_previous(t_current) {
    t_current = stop;
}

StopSignal::Scope::~Scope() {
    t_current = m_previous;
}

void StopSignal::raise() {
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
    }
    m_changed.notify_all();
}

void StopSignal::lower() {
    std::lock_guard lock(m_mutex);
    m_raised = false;
}

bool StopSignal::is_raised() const {
    std::lock_guard lock(m_mutex);
    return m_raised;
}

bool StopSignal::wait_for(double seconds) const {
    std::unique_lock lock(m_mutex);
    if (seconds <= 0)
        return !m_raised;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    // The predicate is tested before blocking too, so an earlier raise returns false at once and
    // spurious wake-ups keep waiting.
    return !m_changed.wait_until(lock, deadline, [this] { return m_raised; });
}

} // namespace vonnel
