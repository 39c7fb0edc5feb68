#pragma once

#include "services/sendgrid/simulation_config.h"
#include "services/sendgrid/simulation_result.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <optional>

namespace vonnel {

class Engine;
class Session;

// Runs the event simulator for one campaign on the thread it was moved to and on a session of its own,
// optionally undoing an earlier simulation first. Commits once; a failure or a cancel rolls everything back.
class SimulationWorker : public QObject {
    Q_OBJECT
public:
    // The session only names the database: the run opens its own connection to it.
    SimulationWorker(Session& session, qint64 campaign_id, SimulationConfig config, bool reset_before = false,
                     QObject* parent = nullptr);

    // Thread-safe: the run stops after the current row and rolls back.
    void cancel() { m_cancelled.store(true); }
    // Repeatable draws (tests).
    void set_seed(quint64 seed) { m_seed = seed; }

public slots:
    // Never throws; ends with exactly one of finished, error or cancelled.
    void run();

signals:
    void progress(int current, int total);
    void finished(const vonnel::SimulationResult& result);
    void error(const QString& message);
    void cancelled();

private:
    std::shared_ptr<Engine> m_engine;
    qint64 m_campaignId;
    SimulationConfig m_config;
    bool m_resetBefore;
    std::optional<quint64> m_seed;
    std::atomic<bool> m_cancelled{false};
};

} // namespace vonnel
