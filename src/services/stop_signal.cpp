#include "services/stop_signal.h"

#include <chrono>

namespace vonnel {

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
    return !m_changed.wait_until(lock, deadline, [this] { return m_raised; });
}

} // namespace vonnel
