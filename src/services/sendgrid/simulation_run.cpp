/*
 * Puts the optional reset, the simulated events and the one commit on a single database session,
 * so that they stand or fall together. The simulator works on the same session that the two
 * repositories used, and the commit comes only after it returns and a last stop check passes. Any
 * exception on the way, cancellation included, ends in the handler, which abandons the session and
 * rethrows.
 */
#include "services/sendgrid/simulation_run.h"

#include "models/database.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_event_repository.h"
#include "services/sendgrid/event_simulator.h"
#include "services/sendgrid/operation_cancelled.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.services.sendgrid.simulation_run");
}

} // namespace

SimulationResult SimulationRun::run(const std::shared_ptr<Engine>& engine, qint64 campaign_id,
                                    const SimulationConfig& config, bool reset_before, std::optional<quint64> seed,
                                    const std::function<void(int current, int total)>& progress,
                                    const std::function<bool()>& should_stop) {
    // Declared outside the try block so that the handler can reach it; the pointer is still null
    // there if opening the session itself threw.
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(engine);
        if (reset_before) {
            logger()->info("Resetting campaign {} data before simulation", campaign_id);
            // Rows first: they are found through the simulated events that moved them.
            const qint64 reset = DeliveryLogRepository(*session).reset_simulated_to_sent(campaign_id);
            const qint64 deleted = EmailEventRepository(*session).delete_simulated_events(campaign_id);
            logger()->info("Deleted {} existing events", deleted);
            logger()->info("Reset {} delivery logs to SENT", reset);
        }
        EventSimulator simulator(*session, config, seed);
        simulator.set_progress_callback(progress);
        simulator.set_stop_check(should_stop);
        const SimulationResult result = simulator.simulate_campaign_events(campaign_id, config);
        // Catches a stop that arrives after the simulator's last look at it; past the commit there
        // is nothing left to roll back. should_stop must hold a callable, since calling an empty
        // std::function throws.
        if (should_stop())
            throw OperationCancelled();
        session->commit();
        session->close();
        return result;
    } catch (...) {
        abandon_quietly(session.get());
        throw;
    }
}

} // namespace vonnel
