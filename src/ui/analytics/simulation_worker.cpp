/*
 * Carries one simulation from its settings to a closing signal. The constructor takes the engine
 * from the session and keeps the settings; run() passes them to SimulationRun::run with two
 * callbacks, and a return or an exception there decides which signal ends the run.
 */
#include "ui/analytics/simulation_worker.h"

#include "models/database.h"
#include "services/sendgrid/operation_cancelled.h"
#include "services/sendgrid/simulation_run.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.simulation_worker");
}

} // namespace

SimulationWorker::SimulationWorker(Session& session, qint64 campaign_id, SimulationConfig config, bool reset_before,
                                   QObject* parent)
    : QObject(parent), m_engine(session.engine()), m_campaignId(campaign_id), m_config(config),
      m_resetBefore(reset_before) {
    // A queued connection can carry the result only when its type is registered.
    qRegisterMetaType<SimulationResult>();
}

void SimulationWorker::run() {
    try {
        // The last callback reads the atomic flag that cancel() may set from another thread.
        const SimulationResult result = SimulationRun::run(
            m_engine, m_campaignId, m_config, m_resetBefore, m_seed,
            [this](int current, int total) { emit progress(current, total); }, [this] { return m_cancelled.load(); });
        emit finished(result);
    } catch (const OperationCancelled&) {
        // This handler stands before the general one, so a cancel is never reported as an error.
        logger()->info("Simulation of campaign {} cancelled; nothing was kept", m_campaignId);
        emit cancelled();
    } catch (const std::exception& e) {
        logger()->error("Simulation error: {}", e.what());
        emit error(QString::fromUtf8(e.what()));
    }
}

} // namespace vonnel
