#include "ui/analytics/simulation_worker.h"

#include "models/database.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_event_repository.h"
#include "services/sendgrid/event_simulator.h"
#include "services/sendgrid/operation_cancelled.h"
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
    qRegisterMetaType<SimulationResult>();
}

void SimulationWorker::run() {
    std::unique_ptr<Session> session;
    auto rollback = [&] {
        if (!session)
            return;
        try {
            session->rollback();
            session->close();
        } catch (const std::exception& e) {
            logger()->error("Rollback after the simulation failed: {}", e.what());
        }
    };
    try {
        session = std::make_unique<Session>(m_engine);
        if (m_resetBefore) {
            logger()->info("Resetting campaign {} data before simulation", m_campaignId);
            // Rows first: they are found through the simulated events that moved them.
            const qint64 reset = DeliveryLogRepository(*session).reset_simulated_to_sent(m_campaignId);
            const qint64 deleted = EmailEventRepository(*session).delete_simulated_events(m_campaignId);
            logger()->info("Deleted {} existing events", deleted);
            logger()->info("Reset {} delivery logs to SENT", reset);
        }
        EventSimulator simulator(*session, m_config, m_seed);
        simulator.set_progress_callback([this](int current, int total) { emit progress(current, total); });
        simulator.set_stop_check([this] { return m_cancelled.load(); });
        const SimulationResult result = simulator.simulate_campaign_events(m_campaignId, m_config);
        if (m_cancelled.load())
            throw OperationCancelled();
        session->commit();
        session->close();
        emit finished(result);
    } catch (const OperationCancelled&) {
        rollback();
        logger()->info("Simulation of campaign {} cancelled; nothing was kept", m_campaignId);
        emit cancelled();
    } catch (const std::exception& e) {
        logger()->error("Simulation error: {}", e.what());
        rollback();
        emit error(QString::fromUtf8(e.what()));
    }
}

} // namespace vonnel
