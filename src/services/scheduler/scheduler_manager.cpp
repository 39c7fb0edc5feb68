/*
 * Keeps one CampaignScheduler for the whole process behind a mutex. get_scheduler creates it on
 * first use and start_scheduler builds on that; stop_scheduler halts the instance but keeps it,
 * while shutdown_scheduler takes it out of the global, so a later get_scheduler needs a session
 * again. The mutex covers looking up, creating and taking out the instance, not starting or
 * stopping it.
 */
#include "services/scheduler/scheduler_manager.h"

#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <mutex>

namespace vonnel {

namespace {
std::mutex g_mutex;
std::unique_ptr<CampaignScheduler> g_scheduler;

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.scheduler.scheduler_manager");
    return l;
}
} // namespace

CampaignScheduler& get_scheduler(Session* session, CampaignScheduler::SendCallback send_callback) {
    std::lock_guard lock(g_mutex);
    if (!g_scheduler) {
        if (!session)
            throw InvalidArgument(QStringLiteral("Session required to initialize scheduler"));
        // Built while the lock is held, so two first callers cannot make two schedulers. The mutex
        // is not recursive, so the constructor must not call get_scheduler. If construction
        // throws, g_scheduler stays empty and the next call tries again.
        g_scheduler = std::make_unique<CampaignScheduler>(*session, SchedulerConfig(), std::move(send_callback));
        logger()->info("Global scheduler instance created");
    }
    return *g_scheduler;
}

CampaignScheduler& start_scheduler(Session& session, CampaignScheduler::SendCallback send_callback) {
    CampaignScheduler& scheduler = get_scheduler(&session, std::move(send_callback));
    if (!scheduler.is_running()) {
        scheduler.start();
        logger()->info("Global scheduler started");
    }
    return scheduler;
}

void stop_scheduler() {
    CampaignScheduler* scheduler = nullptr;
    {
        std::lock_guard lock(g_mutex);
        scheduler = g_scheduler.get();
    }
    if (scheduler && scheduler->is_running()) {
        scheduler->stop(true);
        logger()->info("Global scheduler stopped");
    }
}

void shutdown_scheduler() {
    std::unique_ptr<CampaignScheduler> old;
    {
        std::lock_guard lock(g_mutex);
        old = std::move(g_scheduler);
    }
    // Destroyed outside the lock: its stop waits for sends that may call get_scheduler.
    old.reset();
}

void reset_scheduler_for_testing() {
    shutdown_scheduler();
}

} // namespace vonnel
