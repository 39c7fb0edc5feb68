/*
 * Counts the given segments one after another on a session opened inside run(), reporting each
 * result by signal with the generation it was started for.
 */
#include "ui/segmentation/segment_count_worker.h"

#include "models/database.h"
#include "services/segmentation/segment_repository.h"

namespace vonnel {

SegmentCountWorker::SegmentCountWorker(std::shared_ptr<Engine> engine, std::vector<qint64> segment_ids, int generation)
    : m_engine(std::move(engine)), m_ids(std::move(segment_ids)), m_generation(generation) {}

void SegmentCountWorker::run() {
    // Nothing may leave this thread as an exception: every failure becomes a result.
    try {
        Session session(m_engine);
        SegmentRepository repository(session);
        for (qint64 id : m_ids) {
            // Looked at between segments only, so a count already under way is completed first.
            if (m_stop)
                break;
            try {
                auto segment = repository.get(id);
                // A segment that is gone counts as 0 members, not as a failure.
                const qint64 count = segment ? repository.engine().count_matching_subscribers(*segment) : 0;
                emit counted(m_generation, id, count, true, QString());
            } catch (const std::exception& e) {
                emit counted(m_generation, id, 0, false, QString::fromUtf8(e.what()));
            }
        }
        session.close();
    } catch (const std::exception& e) {
        for (qint64 id : m_ids)
            emit counted(m_generation, id, 0, false, QString::fromUtf8(e.what()));
    }
    // Sent after a full pass, a stop or a failure alike, since the thread's end hangs on it.
    emit finished(m_generation);
}

} // namespace vonnel
