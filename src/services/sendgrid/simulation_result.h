#pragma once

#include "services/sendgrid/event_sync_result.h"

#include <QMetaType>
#include <optional>

namespace vonnel {

struct SimulationResult {
    int total_emails = 0;
    int delivered = 0;
    int opened = 0;
    int clicked = 0;
    int bounced = 0;
    int failed = 0;         // spam reports and drops
    int events_created = 0; // records made, before de-duplication
    std::optional<EventSyncResult> sync_result;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::SimulationResult)
