#pragma once

#include <QList>
#include <QSet>
#include <mutex>

namespace vonnel {

// Ids set aside for the user's decision, safe to use from any thread: the scheduler's overdue schedules and
// campaigns, which its checker leaves alone while they are held.
class HeldIds {
public:
    void hold(qint64 id);
    void release(qint64 id);
    bool contains(qint64 id) const;
    QList<qint64> sorted() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QSet<qint64> m_ids;
};

} // namespace vonnel
