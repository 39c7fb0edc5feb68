#include "services/send_registry.h"

#include <QSet>
#include <mutex>

namespace vonnel {

namespace {

std::mutex g_mutex;
QSet<qint64> g_sending;

} // namespace

SendRegistry::Hold::Hold(qint64 campaign_id) : m_id(campaign_id) {
    std::lock_guard lock(g_mutex);
    m_taken = !g_sending.contains(campaign_id);
    if (m_taken)
        g_sending.insert(campaign_id);
}

SendRegistry::Hold::~Hold() {
    if (m_taken) {
        std::lock_guard lock(g_mutex);
        g_sending.remove(m_id);
    }
}

bool SendRegistry::is_sending(qint64 campaign_id) {
    std::lock_guard lock(g_mutex);
    return g_sending.contains(campaign_id);
}

} // namespace vonnel
