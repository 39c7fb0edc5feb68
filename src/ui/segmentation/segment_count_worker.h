#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

namespace vonnel {

class Engine;

// Counts the members of segments on a session of its own, away from the GUI thread; one result per segment.
class SegmentCountWorker : public QObject {
    Q_OBJECT
public:
    SegmentCountWorker(std::shared_ptr<Engine> engine, std::vector<qint64> segment_ids, int generation);

    void stop() { m_stop = true; }

public slots:
    void run();

signals:
    // ok false: the count failed with error.
    void counted(int generation, qint64 segment_id, qint64 count, bool ok, const QString& error);
    void finished(int generation);

private:
    std::shared_ptr<Engine> m_engine;
    std::vector<qint64> m_ids;
    int m_generation;
    std::atomic<bool> m_stop{false};
};

} // namespace vonnel
