#pragma once

#include "services/scheduler/campaign_scheduler.h"

namespace vonnel {

// The process-wide scheduler. The first call creates it with the given session (which must outlive it) and
// callback; later calls return it and ignore both. A first call without a session throws InvalidArgument
// "Session required to initialize scheduler".
CampaignScheduler& get_scheduler(Session* session = nullptr, CampaignScheduler::SendCallback send_callback = {});
// get_scheduler, then start unless it runs already.
CampaignScheduler& start_scheduler(Session& session, CampaignScheduler::SendCallback send_callback = {});
// Stops a running process-wide scheduler, waiting for running sends; otherwise does nothing.
void stop_scheduler();
// Stops (waiting for running sends) and forgets the process-wide scheduler, so that the next get_scheduler makes
// a new one. For the owner of the session it was made with, before that session goes away.
void shutdown_scheduler();

// Tests: stops and forgets the process-wide scheduler.
void reset_scheduler_for_testing();

} // namespace vonnel
