/*
 * Keeps one process-wide map from campaign id to stop callback, guarded by a single mutex. A Hold
 * enters its campaign when built and removes it when destroyed. Callbacks run with the mutex held,
 * and std::mutex is not recursive, so a callback must neither call the registry nor destroy a
 * Hold.
 */
#include "services/send_registry.h"

#include <QHash>
#include <mutex>

namespace vonnel {

namespace {

std::mutex g_mutex;
QHash<qint64, std::function<void()>> g_sending;

} // namespace

SendRegistry::Hold::Hold(qint64 campaign_id, std::function<void()> on_stop) : m_id(campaign_id) {
    std::lock_guard lock(g_mutex);
    m_taken = !g_sending.contains(campaign_id);
    if (m_taken)
        g_sending.insert(campaign_id, std::move(on_stop));
}

SendRegistry::Hold::~Hold() {
    // A refused hold must leave the entry alone, since it belongs to another holder.
    if (m_taken) {
        std::lock_guard lock(g_mutex);
        g_sending.remove(m_id);
    }
}

bool SendRegistry::is_sending(qint64 campaign_id) {
    std::lock_guard lock(g_mutex);
    return g_sending.contains(campaign_id);
}

bool SendRegistry::any_sending() {
    std::lock_guard lock(g_mutex);
    return !g_sending.isEmpty();
}

bool SendRegistry::stop(qint64 campaign_id) {
    std::lock_guard lock(g_mutex);
    const auto it = g_sending.constFind(campaign_id);
    if (it == g_sending.constEnd())
        return false;
    if (*it)
        (*it)();
    return true;
}

int SendRegistry::stop_all() {
    std::lock_guard lock(g_mutex);
    for (const auto& stop : std::as_const(g_sending))
        if (stop)
            stop();
    return int(g_sending.size());
}

} // namespace vonnel
