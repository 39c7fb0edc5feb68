#pragma once

#include "services/sendgrid/simulation_config.h"
#include "services/sendgrid/simulation_result.h"

#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

namespace vonnel {

class Engine;

// One simulation of a campaign's events as every caller runs it: on a session of its own, the campaign's earlier
// simulated data reset first when asked, one commit at the end. A stop (should_stop) throws OperationCancelled and
// any failure throws; nothing is kept then.
class SimulationRun {
public:
    static SimulationResult run(const std::shared_ptr<Engine>& engine, qint64 campaign_id,
                                const SimulationConfig& config, bool reset_before, std::optional<quint64> seed,
                                const std::function<void(int current, int total)>& progress,
                                const std::function<bool()>& should_stop);
};

} // namespace vonnel
