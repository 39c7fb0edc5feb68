#pragma once

#include "models/scheduled_campaign.h"

#include <QString>
#include <optional>

namespace vonnel {

// The outcome of a scheduling request.
struct ScheduleResult {
    bool success = false;
    std::optional<ScheduledCampaign> scheduled_campaign;
    std::optional<QString> error_message;
};

} // namespace vonnel
