/*
 * A mutex-guarded set of ids in which every method takes the lock for its whole body; holding an
 * id twice or releasing an absent one changes nothing.
 */
#include "services/scheduler/held_ids.h"

#include <algorithm>

namespace vonnel {

void HeldIds::hold(qint64 id) {
    std::lock_guard lock(m_mutex);
    m_ids.insert(id);
}

void HeldIds::release(qint64 id) {
    std::lock_guard lock(m_mutex);
    m_ids.remove(id);
}

bool HeldIds::contains(qint64 id) const {
    std::lock_guard lock(m_mutex);
    return m_ids.contains(id);
}

QList<qint64> HeldIds::sorted() const {
    std::lock_guard lock(m_mutex);
    // QSet has no defined order, so the copy is sorted.
    QList<qint64> ids = m_ids.values();
    std::sort(ids.begin(), ids.end());
    return ids;
}

void HeldIds::clear() {
    std::lock_guard lock(m_mutex);
    m_ids.clear();
}

} // namespace vonnel
