/*
 * Books campaigns for a time, sends them when it comes and records how each run ended. A booking
 * writes a schedule row and, while the scheduler runs, adds a timed job; a repeating checker picks
 * up what is due and not held, including campaigns without a schedule row. Job and checker meet in
 * executeOn, which claims the row with a conditional UPDATE, calls the send callback, counts the
 * delivery rows, writes a history row and books the next occurrence. The owner's calls use
 * m_session, while runs open sessions of their own. m_mutex guards the state and the job
 * scheduler, which both sides touch.
 */
#include "services/scheduler/campaign_scheduler.h"

#include "models/campaign.h"
#include "models/database.h"
#include "repositories/base_repository.h"
#include "repositories/run_start.h"
#include "services/batch_queue.h"
#include "services/campaign_claim.h"
#include "services/campaign_content_check.h"
#include "services/delivery_account.h"
#include "services/run_reports.h"
#include "services/run_summary.h"
#include "services/scheduler/timezone_utils.h"
#include "utils/invalid_argument.h"

namespace vonnel {

namespace {

using ScheduleRepo = BaseRepository<ScheduledCampaign>;
using HistoryRepo = BaseRepository<ScheduleExecutionHistory>;

// Shared by the constructor and default_send_callback, which is static and so cannot reach
// m_logger.
const char* const kLoggerName = "vonnel_app.services.scheduler.scheduler_manager";

// Written both to the schedule row and to its history row by recover_interrupted_runs, so the two
// tell the same reason.
QString interruptedText() {
    return QStringLiteral("Interrupted: the program ended while this schedule was executing");
}
QString nothingSentText() {
    return QStringLiteral("No emails were sent");
}

// The difference is in microseconds and the division drops the rest: 1,999 microseconds give 1 ms.
qint64 elapsedMs(const DateTime& start) {
    return (DateTime::now().microsSinceEpoch() - start.microsSinceEpoch()) / 1000;
}

// Built from the schedule's id, not the campaign's: schedule 7 of campaign 3 gets "campaign_7".
// Adding and removing a job must both go through here, or the removal would miss it.
QString jobId(qint64 scheduledId) {
    return QStringLiteral("campaign_%1").arg(scheduledId);
}

// One value per thread, so runs on different worker threads do not see each other's id; 0 means
// that no scheduled run is sending on this thread.
thread_local qint64 t_currentRun = 0;

// Names the run for the send callback while it runs on this thread.
struct CurrentRun {
    // The destructor sets 0 rather than the former value, so two of these must not be nested on
    // one thread. It also runs when the callback throws, which keeps a reused worker thread from
    // carrying a stale id.
    explicit CurrentRun(qint64 id) { t_currentRun = id; }
    ~CurrentRun() { t_currentRun = 0; }
    CurrentRun(const CurrentRun&) = delete;
    CurrentRun& operator=(const CurrentRun&) = delete;
};

// The ids a query of what is due by now gives, read whole before any of them runs.
std::vector<qint64> idsDue(Session& session, const char* sql, const DateTime& now) {
    // The statement must have exactly one placeholder, for the time, and give the id as its first
    // column. A run writes to the same tables through the same session, hence the list is complete
    // before the caller starts on it.
    std::vector<qint64> ids;
    auto q = session.query(sql, now);
    while (q.next())
        ids.push_back(q.toInt(0));
    return ids;
}

// Called mostly from catch blocks, where an exception thrown by the rollback itself would replace
// the one being handled.
void rollbackQuietly(Session& session) {
    try {
        session.rollback();
    } catch (...) {
    }
}

} // namespace

// The session passed in serves the calls the owner makes, such as booking and cancelling. Work on
// the job scheduler's threads does not touch it: those methods take a session as a parameter or
// get one from get_session().
CampaignScheduler::CampaignScheduler(Session& session, SchedulerConfig config, SendCallback send_callback)
    : m_session(session), m_config(config), m_send_callback(std::move(send_callback)),
      m_logger(get_logger(kLoggerName)) {
    if (!m_send_callback)
        m_send_callback = &CampaignScheduler::default_send_callback;
    m_logger->info("CampaignScheduler initialized");
}

// Jobs capture this, so none may outlive the object. A scheduler still active is stopped with
// waiting, and the ones retired by an earlier stop(false) or a failed start are joined afterwards.
CampaignScheduler::~CampaignScheduler() {
    if (state() != SchedulerState::STOPPED)
        stop(true);
    std::vector<std::unique_ptr<JobScheduler>> retired;
    {
        // Only the swap is done under the lock. A run that is still finishing may need m_mutex
        // itself, for instance in add_job, and joining its thread while holding the lock would
        // never end.
        std::lock_guard lock(m_mutex);
        retired.swap(m_retired);
    }
    retired.clear(); // joins what a stop without waiting left running
}

SchedulerState CampaignScheduler::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool CampaignScheduler::is_running() const {
    return state() == SchedulerState::RUNNING;
}

// Gives a send callback the id of the schedule it runs for. It has to be asked on the thread that
// called the callback; elsewhere, and in a run without a schedule row, it is 0.
qint64 CampaignScheduler::current_run_id() {
    return t_currentRun;
}

// The lock covers reading the pointer, not its use: stop moves the scheduler out of the member, so
// the result must not be kept across a stop.
JobScheduler* CampaignScheduler::job_scheduler() const {
    std::lock_guard lock(m_mutex);
    return m_job_scheduler.get();
}

// Does its work in a fixed order: mark as starting, create and start the job scheduler, settle
// runs cut off earlier, then load the pending rows. If a step throws, the state returns to STOPPED
// and the exception goes on to the caller, so that start can be tried again.
void CampaignScheduler::start() {
    {
        std::lock_guard lock(m_mutex);
        if (m_state != SchedulerState::STOPPED) {
            // A paused scheduler still has its jobs; a second set would run them twice.
            m_logger->warn("Scheduler already running");
            return;
        }
        // Set in the same locked block as the test above, so a second start that comes in
        // meanwhile finds a state other than STOPPED and returns.
        m_state = SchedulerState::STARTING;
        // Holds last for one start only. load_pending_jobs sets them anew for what is overdue now,
        // which is how a deferred run comes up again.
        m_held_schedules.clear();
        m_held_campaigns.clear();
    }
    m_logger->info("Starting campaign scheduler");
    try {
        JobScheduler::Options options;
        options.max_workers = m_config.max_workers;
        options.coalesce = m_config.job_coalesce;
        options.max_instances = m_config.job_max_instances;
        options.misfire_grace_time = m_config.misfire_grace_time;
        auto js = std::make_unique<JobScheduler>(options);
        js->add_interval_job(QStringLiteral("job_checker"), QStringLiteral("Pending Job Checker"),
                             m_config.check_interval_seconds, [this] { check_pending_jobs(); });
        js->start();
        {
            // The pointer has to be in place before the two calls below, since add_job returns
            // without doing anything while m_job_scheduler is null.
            std::lock_guard lock(m_mutex);
            m_job_scheduler = std::move(js);
            m_state = SchedulerState::RUNNING;
        }
        // Recovery takes each row marked executing for a leftover of an earlier session, so it
        // belongs here, before the pending rows get their jobs.
        recover_interrupted_runs();
        load_pending_jobs();
        m_logger->info("Campaign scheduler started successfully");
    } catch (const std::exception& e) {
        // An exception before the hand-over leaves the member null and the local scheduler is
        // already destroyed; after it, the running scheduler has to be taken back here.
        std::unique_ptr<JobScheduler> js;
        {
            std::lock_guard lock(m_mutex);
            js = std::move(m_job_scheduler);
            m_state = SchedulerState::STOPPED;
        }
        if (js) {
            // Shut down without waiting, so the caller gets the error at once. The object goes to
            // m_retired because a job may still be running on its threads; the destructor joins
            // them.
            js->shutdown(false);
            std::lock_guard lock(m_mutex);
            m_retired.push_back(std::move(js));
        }
        rollbackQuietly(m_session);
        m_logger->error("Failed to start scheduler: {}", error_text(e));
        throw;
    }
}

// With wait the call returns after the running jobs are done; without it they go on and the
// scheduler object is kept in m_retired. Stopping a stopped scheduler only logs a warning.
void CampaignScheduler::stop(bool wait) {
    std::unique_ptr<JobScheduler> js;
    {
        std::lock_guard lock(m_mutex);
        if (m_state == SchedulerState::STOPPED) {
            m_logger->warn("Scheduler already stopped");
            return;
        }
        m_state = SchedulerState::SHUTTING_DOWN;
        // Moved out under the lock and shut down outside it, because a run that is finishing takes
        // m_mutex too. From here on add_job finds no scheduler: a next occurrence booked by such a
        // run is just a pending row, which the next start loads.
        js = std::move(m_job_scheduler);
    }
    m_logger->info("Stopping campaign scheduler");
    try {
        if (js)
            js->shutdown(wait);
    } catch (const std::exception& e) {
        // Logged and not passed on, so that the state still reaches STOPPED below and a later
        // start is possible.
        m_logger->error("Error stopping scheduler: {}", error_text(e));
    }
    {
        std::lock_guard lock(m_mutex);
        if (js && !wait)
            m_retired.push_back(std::move(js));
        m_state = SchedulerState::STOPPED;
    }
    m_logger->info("Campaign scheduler stopped");
}

// Works only from RUNNING. The jobs are kept, which is why start refuses a paused scheduler and
// resume is the way back.
void CampaignScheduler::pause() {
    std::lock_guard lock(m_mutex);
    if (!m_job_scheduler || m_state != SchedulerState::RUNNING)
        return;
    m_job_scheduler->pause();
    m_state = SchedulerState::PAUSED;
    m_logger->info("Scheduler paused");
}

void CampaignScheduler::resume() {
    std::lock_guard lock(m_mutex);
    if (m_state != SchedulerState::PAUSED)
        return;
    if (m_job_scheduler)
        m_job_scheduler->resume();
    m_state = SchedulerState::RUNNING;
    m_logger->info("Scheduler resumed");
}

// Takes the time in UTC. The anchor is the same moment as a wall clock in the given zone shows it:
// 08:00 UTC in January for Europe/Berlin gives 09:00. For an unknown zone the time is taken over
// unchanged.
ScheduledCampaign CampaignScheduler::schedule_campaign(qint64 campaign_id, const DateTime& scheduled_time,
                                                       const QString& timezone_str, RecurrenceType recurrence) {
    const DateTime anchor =
        is_valid_timezone(timezone_str) ? convert_from_utc(scheduled_time, timezone_str) : scheduled_time;
    return scheduleRow(campaign_id, scheduled_time, timezone_str, recurrence, anchor);
}

// The opposite way to schedule_campaign: the time is given as the zone's wall clock shows it and
// becomes the anchor as it stands, while the converted UTC time says when the run is due.
ScheduledCampaign CampaignScheduler::schedule_campaign_local(qint64 campaign_id, const DateTime& local_time,
                                                             const QString& timezone_str, RecurrenceType recurrence) {
    return scheduleRow(campaign_id, convert_to_utc(local_time, timezone_str), timezone_str, recurrence, local_time);
}

// Checks first and writes afterwards: a campaign that does not exist, is not ready or has a time
// that is not in the future throws InvalidArgument before anything is changed. The campaign's
// status and the schedule row are then committed together, so neither can be stored without the
// other.
ScheduledCampaign CampaignScheduler::scheduleRow(qint64 campaign_id, const DateTime& scheduled_time,
                                                 const QString& timezone_str, RecurrenceType recurrence,
                                                 const DateTime& anchor_local) {
    const std::optional<Campaign> campaign = BaseRepository<Campaign>(m_session).get_by_id(campaign_id);
    if (!campaign)
        throw InvalidArgument(QStringLiteral("Campaign %1 not found").arg(campaign_id));
    // A run booked now would be refused when it comes: the user is told while they can still mend it.
    if (const QString notReady = campaign_not_ready_text(*campaign, QStringLiteral("booked")); !notReady.isEmpty())
        throw InvalidArgument(notReady);
    if (scheduled_time <= DateTime::now())
        throw InvalidArgument(QStringLiteral("Scheduled time must be in the future"));

    ScheduledCampaign schedule(campaign_id, scheduled_time, timezone_str, recurrence);
    // A booking by the user starts a series of its own, whatever runs the campaign had before.
    schedule.set_anchor_local(anchor_local);
    try {
        // Only the two columns change, so a send running on another thread keeps its own writes.
        m_session.exec("UPDATE campaigns SET status = ?, scheduled_for = ?, updated_at = ? WHERE id = ?",
                       toString(CampaignStatus::SCHEDULED), scheduled_time, DateTime::now(), campaign_id);
        ScheduleRepo::insertRecord(m_session, schedule);
        m_session.commit();
    } catch (...) {
        rollbackQuietly(m_session);
        throw;
    }
    // Only after the commit, since the job reads the row through another session. While paused or
    // stopped no job is added; the row stays pending, and the checker takes it when it is due
    // after a resume, or load_pending_jobs at the next start.
    if (is_running())
        add_job(schedule);
    m_logger->info("Scheduled campaign {} for {} (recurrence: {})", campaign_id, reprDateTime(scheduled_time),
                   toString(recurrence));
    return schedule;
}

// Returns false if the schedule is unknown or no longer pending, also when a run claims it between
// the first look and the UPDATE. In that last case the job is already removed, which does no harm
// to a run that has begun.
bool CampaignScheduler::cancel_schedule(qint64 scheduled_id) {
    auto schedule = ScheduleRepo(m_session).get_by_id(scheduled_id);
    if (!schedule) {
        m_logger->warn("Scheduled campaign {} not found", scheduled_id);
        return false;
    }
    if (!schedule->is_pending()) {
        m_logger->warn("Cannot cancel non-pending schedule {}", scheduled_id);
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_job_scheduler)
            m_job_scheduler->remove_job(jobId(scheduled_id));
    }
    try {
        const DateTime now = DateTime::now();
        // Conditional, so that a run that claimed the schedule meanwhile is not overwritten.
        const int changed = m_session.exec("UPDATE scheduled_campaigns SET status = ?, is_active = 0, updated_at = ? "
                                           "WHERE id = ? AND status = 'pending'",
                                           toString(ScheduleStatus::CANCELLED), now, scheduled_id);
        if (changed == 0) {
            rollbackQuietly(m_session);
            m_logger->warn("Cannot cancel non-pending schedule {}", scheduled_id);
            return false;
        }
        // In the same transaction as the cancelled row, so the campaign does not go on showing a
        // planned time whose schedule is gone.
        clear_booking(m_session, schedule->campaign_id());
        m_session.commit();
    } catch (...) {
        rollbackQuietly(m_session);
        throw;
    }
    release_schedule(scheduled_id);
    m_logger->info("Cancelled scheduled campaign {}", scheduled_id);
    return true;
}

// Does not commit: the caller owns the transaction and decides whether the cancellations stand.
// The result counts the rows really changed, so with three ids found and one run whose send
// claimed the campaign meanwhile it is 2.
int CampaignScheduler::cancel_campaign_runs(Session& session, qint64 campaign_id) {
    // Collected in a scope of its own, so that the query is closed before the loop updates the
    // table it reads.
    std::vector<qint64> ids;
    {
        // A run claimed whose send has not claimed the campaign yet is still stopped: the send's claim then finds
        // its schedule no longer executing.
        auto q = session.query("SELECT s.id FROM scheduled_campaigns s JOIN campaigns c ON c.id = s.campaign_id "
                               "WHERE s.campaign_id = ? AND (s.status = 'pending' OR (s.status = 'executing' "
                               "AND c.status <> 'sending'))",
                               campaign_id);
        while (q.next())
            ids.push_back(q.toInt(0));
    }
    int cancelled = 0;
    const DateTime now = DateTime::now();
    for (const qint64 id : ids) {
        {
            std::lock_guard lock(m_mutex);
            if (m_job_scheduler)
                m_job_scheduler->remove_job(jobId(id));
        }
        // Conditional, as in cancel_schedule: a run that claimed it meanwhile is not overwritten.
        cancelled += session.exec("UPDATE scheduled_campaigns SET status = ?, is_active = 0, updated_at = ? "
                                  "WHERE id = ? AND (status = 'pending' OR (status = 'executing' AND "
                                  "(SELECT status FROM campaigns WHERE id = ?) <> 'sending'))",
                                  toString(ScheduleStatus::CANCELLED), now, id, campaign_id);
        release_schedule(id);
        m_logger->info("Cancelled scheduled campaign {} of campaign {}", id, campaign_id);
    }
    return cancelled;
}

// Leaves the commit to the caller, as cancel_schedule shows. For example "scheduled" with a time
// becomes "draft" without one, while "failed" stays "failed" and loses only the time.
void CampaignScheduler::clear_booking(Session& session, qint64 campaign_id) {
    // "scheduled" goes back to draft; "sent" has no way out and "failed" tells how its last run ended, so those
    // keep their status and only lose the planned time. A send under way writes the status itself.
    session.exec("UPDATE campaigns SET status = CASE WHEN status = 'scheduled' THEN 'draft' ELSE status END, "
                 "scheduled_for = NULL, updated_at = ? WHERE id = ? AND status <> 'sending'",
                 DateTime::now(), campaign_id);
}

// True only if the campaign was failed; in any other status nothing changes. The commit is the
// caller's.
bool CampaignScheduler::reset_failed_to_draft(Session& session, qint64 campaign_id) {
    // Built once, at the first call. The part from DeliveryAccount must contain no placeholder,
    // because the two values bound below are meant for updated_at and id, in that order.
    static const std::string resetSql =
        "UPDATE campaigns SET status = 'draft', scheduled_for = NULL, sent_at = " + DeliveryAccount::sent_at_sql() +
        ", updated_at = ? WHERE id = ? AND status = 'failed'";
    return session.exec(resetSql.c_str(), DateTime::now(), campaign_id) > 0;
}

// Contains overdue rows as well as future ones; load_pending_jobs tells them apart by their time.
std::vector<ScheduledCampaign> CampaignScheduler::get_pending_schedules() const {
    static const std::string sql =
        ScheduleRepo::selectWhere("WHERE status = 'pending' AND is_active = 1 ORDER BY scheduled_time, id");
    return ScheduleRepo(m_session).list(sql.c_str());
}

// Newest first; the id decides between rows stored with the same time, so the limit cuts at the
// same place each time.
std::vector<ScheduleExecutionHistory> CampaignScheduler::get_schedule_history(qint64 scheduled_id, qint64 limit) const {
    static const std::string sql =
        HistoryRepo::selectWhere("WHERE scheduled_campaign_id = ? ORDER BY executed_at DESC, id DESC LIMIT ?");
    return HistoryRepo(m_session).list(sql.c_str(), {toSql(scheduled_id), toSql(limit)});
}

std::vector<ScheduledCampaign> CampaignScheduler::get_overdue_campaigns() const {
    static const std::string sql = ScheduleRepo::selectWhere(
        "WHERE status = 'pending' AND is_active = 1 AND scheduled_time < ? ORDER BY scheduled_time, id");
    return ScheduleRepo(m_session).list(sql.c_str(), {toSql(DateTime::now())});
}

// The missed row stays pending and is only held, so the user can still send or skip it, while a
// recurring schedule gets its next occurrence booked beside it. Returns the time of the campaign's
// booked run if that lies in the future, otherwise nothing; a schedule that is unknown or not
// pending gives nothing too.
OptDateTime CampaignScheduler::defer_missed_run(qint64 scheduled_id) {
    const std::optional<ScheduledCampaign> schedule = ScheduleRepo(m_session).get_by_id(scheduled_id);
    if (!schedule || !schedule->is_pending())
        return std::nullopt;
    // Still held: the checker leaves the missed run alone, and the next start lists it again.
    hold_schedule(scheduled_id);
    if (schedule->is_recurring() && schedule->is_active()) {
        try {
            schedule_next_occurrence(m_session, *schedule);
            // Until the series' next run goes, that run is what the campaign waits for, not the missed one.
            if (const OptDateTime next = booked_run(m_session, schedule->campaign_id());
                next && DateTime::now() < *next)
                ScheduleSeries::show_next_run(m_session, schedule->campaign_id(), *next);
            m_session.commit();
        } catch (...) {
            rollbackQuietly(m_session);
            throw;
        }
    }
    // Asked again after the commit, and for schedules that do not recur as well, since the
    // campaign may have another booking.
    const OptDateTime next = booked_run(m_session, schedule->campaign_id());
    return next && DateTime::now() < *next ? next : std::nullopt;
}

// Gives up a missed run for good: the row becomes missed, a history row says so, and a recurring
// schedule goes on with its next occurrence. All of it is one transaction. False means that there
// was no such row or that it was no longer pending.
bool CampaignScheduler::skip_missed_run(qint64 scheduled_id) {
    const std::optional<ScheduledCampaign> schedule = ScheduleRepo(m_session).get_by_id(scheduled_id);
    if (!schedule)
        return false;
    try {
        const DateTime now = DateTime::now();
        // The status test is part of the UPDATE, so a run that claimed the row after it was read
        // above is left alone and no history row is written for it.
        if (m_session.exec("UPDATE scheduled_campaigns SET status = ?, updated_at = ? WHERE id = ? AND status = "
                           "'pending'",
                           toString(ScheduleStatus::MISSED), now, scheduled_id) == 0) {
            rollbackQuietly(m_session);
            return false;
        }
        // No duration and 0 emails, because nothing was executed.
        writeHistory(m_session, scheduled_id, toString(ScheduleStatus::MISSED), std::nullopt,
                     QStringLiteral("Skipped by the user"), 0);
        {
            std::lock_guard lock(m_mutex);
            if (m_job_scheduler)
                m_job_scheduler->remove_job(jobId(scheduled_id));
        }
        release_schedule(scheduled_id);
        if (schedule->is_recurring() && schedule->is_active()) {
            schedule_next_occurrence(m_session, *schedule);
            if (const OptDateTime next = booked_run(m_session, schedule->campaign_id()))
                ScheduleSeries::show_next_run(m_session, schedule->campaign_id(), *next);
        }
        m_session.commit();
    } catch (...) {
        rollbackQuietly(m_session);
        throw;
    }
    m_logger->info("Skipped the missed run {} of campaign {}", scheduled_id, schedule->campaign_id());
    return true;
}

// A row still marked executing at start belongs to a run that never reached its end. Each one is
// marked failed and gets a history row, and its chain is continued where nothing else is booked.
void CampaignScheduler::recover_interrupted_runs() {
    static const std::string sql = ScheduleRepo::selectWhere("WHERE status = 'executing' ORDER BY id");
    const std::vector<ScheduledCampaign> stuck = ScheduleRepo(m_session).list(sql.c_str());
    if (stuck.empty())
        return;
    try {
        for (const ScheduledCampaign& schedule : stuck) {
            const int changed =
                m_session.exec("UPDATE scheduled_campaigns SET status = ?, error_message = ?, updated_at = ? "
                               "WHERE id = ? AND status = 'executing'",
                               toString(ScheduleStatus::FAILED), interruptedText(), DateTime::now(), *schedule.id);
            if (changed == 0)
                continue;
            // The run's start picks the delivery rows that are its own, so the history tells how
            // many messages went out before the cut. Without a recorded start there is nothing to
            // count from and 0 is written.
            const qint64 sent = schedule.last_executed_at() ? get_emails_sent_count(m_session, schedule.campaign_id(),
                                                                                    *schedule.last_executed_at())
                                                            : 0;
            // The duration is left empty, since nobody recorded when the run ended.
            writeHistory(m_session, *schedule.id, toString(ScheduleStatus::FAILED), std::nullopt, interruptedText(),
                         sent);
            m_logger->warn("Scheduled campaign {} was still executing at start; marked failed", *schedule.id);
            // Committed before the next occurrence is tried: the rollback for a failed booking
            // then undoes only the booking and not the failed mark with its history row.
            m_session.commit();
            // The cut-off run is resumed by hand; the schedule's later occurrences go on as booked.
            const bool booked = m_session
                                    .scalarInt("SELECT count(*) FROM scheduled_campaigns WHERE campaign_id = ? "
                                               "AND status = 'pending' AND is_active = 1",
                                               schedule.campaign_id())
                                    .value_or(0) > 0;
            // The booked test keeps the chain single. If the campaign already has an active
            // pending schedule, another one booked here would send it twice.
            if (schedule.is_recurring() && schedule.is_active() && !booked) {
                // A chain that cannot be booked on must not keep the scheduler from starting.
                try {
                    schedule_next_occurrence(m_session, schedule);
                } catch (const std::exception& e) {
                    rollbackQuietly(m_session);
                    m_logger->error("Could not book the next occurrence of schedule {}: {}", *schedule.id,
                                    error_text(e));
                }
            }
        }
        m_session.commit();
    } catch (...) {
        rollbackQuietly(m_session);
        throw;
    }
}

// Gives each future schedule its job and puts a hold on what is already due, so that the checker
// does not send it before the user has decided. A row that throws is logged, and the others are
// still loaded.
void CampaignScheduler::load_pending_jobs() {
    const std::vector<ScheduledCampaign> pending = get_pending_schedules();
    m_logger->info("Loading {} pending schedules", pending.size());
    const DateTime now = DateTime::now();
    for (const ScheduledCampaign& schedule : pending) {
        try {
            // Already due: the overdue dialog decides, not the checker.
            if (schedule.scheduled_time() <= now)
                hold_schedule(*schedule.id);
            add_job(schedule);
        } catch (const std::exception& e) {
            m_logger->error("Failed to load schedule {}: {}", schedule.id.value_or(0), error_text(e));
        }
    }
    // Due campaigns that have neither a pending nor an executing schedule row are held in the same
    // way. Those with such a row are left out, because their hold or run goes by the schedule's
    // id.
    auto q = m_session.query("SELECT id FROM campaigns c WHERE status = 'scheduled' AND scheduled_for IS NOT NULL "
                             "AND scheduled_for <= ? AND NOT EXISTS (SELECT 1 FROM scheduled_campaigns s "
                             "WHERE s.campaign_id = c.id AND s.status IN ('pending', 'executing'))",
                             now);
    while (q.next())
        hold_campaign(q.toInt(0));
}

// Does nothing when the scheduler is stopped or the schedule has no id yet. A time already reached
// gets no job either: such a row is left to the checker, or to the user if it is held.
void CampaignScheduler::add_job(const ScheduledCampaign& schedule) {
    std::lock_guard lock(m_mutex);
    if (!m_job_scheduler || !schedule.id)
        return;
    const qint64 id = *schedule.id;
    if (schedule.scheduled_time() <= DateTime::now()) {
        m_logger->info("Schedule {} is overdue, skipping (will be handled by startup dialog)", id);
        return;
    }
    // The job carries only the id, so executeOn reads the row afresh when the time comes, and a
    // schedule cancelled until then is noticed. Capturing this is covered by the destructor, which
    // waits for the jobs.
    m_job_scheduler->add_date_job(jobId(id), QStringLiteral("Campaign %1 send").arg(schedule.campaign_id()),
                                  schedule.scheduled_time(), [this, id] { execute_campaign(id); });
    m_logger->debug("Added job {} for {}", jobId(id), reprDateTime(schedule.scheduled_time()));
}

// Runs on a worker thread and therefore opens its own session. The due runs go one after another
// on this thread. Nothing may leave the function, so an exception ends this round, is logged, and
// what was left over is due again in the next one.
void CampaignScheduler::check_pending_jobs() {
    try {
        auto session = get_session();
        const DateTime now = DateTime::now();
        for (qint64 id : idsDue(*session,
                                "SELECT id FROM scheduled_campaigns WHERE status = 'pending' AND is_active = 1 "
                                "AND scheduled_time <= ? ORDER BY scheduled_time, id",
                                now)) {
            // Held rows are overdue ones the user has yet to decide on; they stay pending and are
            // passed over in each round.
            if (is_schedule_held(id))
                continue;
            m_logger->info("Executing pending scheduled campaign: {}", id);
            executeOn(*session, id);
        }

        // The query does not look at schedule rows. Whether a campaign may really be sent this way
        // is decided by the claim in executeUnscheduledOn, which returns false if it is refused.
        for (qint64 id : idsDue(*session,
                                "SELECT id FROM campaigns WHERE status = 'scheduled' AND scheduled_for IS NOT NULL "
                                "AND scheduled_for <= ? ORDER BY scheduled_for, id",
                                now)) {
            if (is_campaign_held(id))
                continue;
            executeUnscheduledOn(*session, id, {});
        }
    } catch (const std::exception& e) {
        m_logger->error("Error checking pending jobs: {}", error_text(e));
    } catch (...) {
        m_logger->error("Error checking pending jobs: unknown error");
    }
}

// Entry point of a timed job, with a session of its own for the worker thread. A standard
// exception is logged and turned into a default result, since a job has no caller to handle it.
ScheduleRunResult CampaignScheduler::execute_campaign(qint64 scheduled_id) {
    try {
        auto session = get_session();
        return executeOn(*session, scheduled_id);
    } catch (const std::exception& e) {
        m_logger->error("Error executing scheduled campaign {}: {}", scheduled_id, error_text(e));
    }
    return {};
}

// Sends a due campaign that has no schedule row, with the given callback or, if that is empty, the
// one from the constructor. Unlike execute_campaign it lets exceptions through to the caller.
bool CampaignScheduler::execute_unscheduled_campaign(qint64 campaign_id, const SendCallback& send) {
    auto session = get_session();
    return executeUnscheduledOn(*session, campaign_id, send);
}

// False means the claim was refused and nothing ran. After a claim end_run is called exactly once,
// both when the callback returns and when it throws; then the exception goes on. No history row is
// written, as there is no schedule it could belong to.
bool CampaignScheduler::executeUnscheduledOn(Session& session, qint64 campaign_id, const SendCallback& send) {
    bool claimed = false;
    try {
        claimed = CampaignClaim::for_due_unscheduled(session, campaign_id);
    } catch (...) {
        rollbackQuietly(session);
        throw;
    }
    if (!claimed)
        return false;
    release_campaign(campaign_id);
    m_logger->info("Executing campaign {} (no ScheduledCampaign record)", campaign_id);
    try {
        (send ? send : m_send_callback)(campaign_id);
        RunReports::instance()->end_run(campaign_id);
    } catch (...) {
        // The claim moved it to "sending"; a callback that gave up leaves it there no longer.
        try {
            rollbackQuietly(session);
            // Only a campaign still in "sending" is changed, so a status the callback wrote and
            // committed before it threw is kept.
            session.exec("UPDATE campaigns SET status = 'failed', updated_at = ? WHERE id = ? AND status = 'sending'",
                         DateTime::now(), campaign_id);
            session.commit();
        } catch (...) {
            // A failure to record the status is dropped here, so that the throw below still passes
            // on the callback's own exception.
            rollbackQuietly(session);
        }
        RunReports::instance()->end_run(campaign_id);
        throw;
    }
    return true;
}

// One run from claim to end, in steps: claim the row, refuse a draft, send, count, record, book
// the next occurrence, signal the end. Standard exceptions are caught at each step and kept in
// failure or logged. Not getting the claim returns an untouched result and signals nothing,
// because that run belongs to someone else.
ScheduleRunResult CampaignScheduler::executeOn(Session& session, qint64 scheduled_id) {
    ScheduleRunResult result;
    // Two times, because they serve different ends: began is the clock and measures the duration,
    // start orders the run among the campaign's others. If the last run began at 10:00 and the
    // clock now says 09:58, start still comes after 10:00 while the duration counts from 09:58.
    const DateTime began = DateTime::now();
    DateTime start = began;
    ScheduledCampaign schedule;
    try {
        // The run's start names its occurrence and picks the rows its history counts, so it follows every earlier
        // run of the campaign, also where the clock stood still or went back since.
        if (const std::optional<qint64> campaign =
                session.scalarInt("SELECT campaign_id FROM scheduled_campaigns WHERE id = ?", scheduled_id))
            start = RunStart::next(session, *campaign);
        // The pending test and the executing mark in one committed statement: a job and the checker that reach
        // the same schedule together cannot both pass it.
        const int claimed = session.exec("UPDATE scheduled_campaigns SET status = 'executing', last_executed_at = ?, "
                                         "updated_at = ? WHERE id = ? AND status = 'pending'",
                                         start, began, scheduled_id);
        // The claim has to be visible to other sessions before the send begins, which may take
        // long. A checker that comes by meanwhile then no longer finds the row pending.
        session.commit();
        // Read after the claim, so the copy used from here on carries this run's start in
        // last_executed_at. It also tells an unknown id from a row that somebody else claimed.
        auto loaded = ScheduleRepo(session).get_by_id(scheduled_id);
        if (!loaded) {
            m_logger->error("Scheduled campaign {} not found", scheduled_id);
            return result;
        }
        if (claimed == 0) {
            m_logger->warn("Scheduled campaign {} not pending (status: {})", scheduled_id, loaded->status());
            return result;
        }
        schedule = *loaded;
    } catch (const std::exception& e) {
        rollbackQuietly(session);
        m_logger->error("Error executing scheduled campaign {}: {}", scheduled_id, error_text(e));
        return result;
    }
    // The row is no longer pending, so a hold has nothing left to keep back.
    release_schedule(scheduled_id);

    // A run the user stopped ends here, and books nothing more: its schedule is cancelled, not failed.
    const auto stopped = [&](const char* why) {
        try {
            rollbackQuietly(session);
            // Changes nothing if the user's cancellation already reached the row. No history row
            // is written, and returning from here skips the booking of the next occurrence.
            session.exec("UPDATE scheduled_campaigns SET status = ?, is_active = 0, updated_at = ? WHERE id = ? "
                         "AND status = 'executing'",
                         toString(ScheduleStatus::CANCELLED), DateTime::now(), scheduled_id);
            session.commit();
        } catch (const std::exception& e) {
            rollbackQuietly(session);
            m_logger->error("Could not record the cancelled run of schedule {}: {}", scheduled_id, error_text(e));
        }
        // The text is a format with two places, first the campaign id and then the schedule id. It
        // arrives as a parameter, so fmt can check it only at run time.
        m_logger->warn(fmt::runtime(why), schedule.campaign_id(), scheduled_id);
        result.status = toString(ScheduleStatus::CANCELLED);
        RunReports::instance()->end_run(schedule.campaign_id());
        return result;
    };

    // Empty as long as the run goes well. The first reason found is kept: later steps set it only
    // if it is still empty, and a value here skips the send but not the recording.
    std::optional<QString> failure;
    // A campaign the user set back to draft is never sent, also where a file of an earlier version left its
    // schedule pending.
    try {
        const bool draft =
            session
                .scalarInt("SELECT count(*) FROM campaigns WHERE id = ? AND status = 'draft'", schedule.campaign_id())
                .value_or(0) > 0;
        if (draft)
            return stopped("Campaign {} is a draft: its pending schedule {} was cancelled, nothing was sent");
    } catch (const std::exception& e) {
        // The run cannot tell whether it may send: it fails like any other run, with its history row and report.
        rollbackQuietly(session);
        failure = error_text(e);
        // The send that would tell how the run went is not called in this case, so the report is
        // posted from here.
        RunReports::instance()->post(
            schedule.campaign_id(),
            QStringLiteral("Scheduled run of campaign %1 did not start: %2").arg(schedule.campaign_id()).arg(*failure));
    }
    m_logger->info("Executing scheduled campaign {}", scheduled_id);
    result.executed = true;

    // The rows made from here on are this run's: where a send left one without a stamp, its id tells it apart
    // from an earlier run's rows, which the clock cannot where it stood still or went back.
    std::optional<qint64> lastRowBefore;
    if (!failure) {
        try {
            // The highest id before the send, 0 for an empty table. If it is 40, rows 41 and up of
            // this campaign are this run's. It stays unset if the send is not reached, and then no
            // row is stamped below.
            lastRowBefore = session.scalarInt("SELECT coalesce(max(id), 0) FROM delivery_logs").value_or(0);
            // Lives until the end of the try block, so current_run_id() gives this schedule's id
            // during the callback and 0 again afterwards, also after an exception.
            const CurrentRun current(scheduled_id);
            m_send_callback(schedule.campaign_id());
        } catch (const RunRefused&) {
            // Set back to draft, or its run cancelled, after the test above: the send's own claim refused it.
            result.executed = false;
            return stopped("Campaign {} was stopped before its send: schedule {} was cancelled, nothing was sent");
        } catch (const std::exception& e) {
            failure = error_text(e);
        } catch (...) {
            failure = QStringLiteral("Unknown error");
        }
    }
    qint64 sent = 0;
    try {
        // Must come before the count, which picks rows by the run's start: a row without the stamp
        // would be passed over. Rows that already have one are not touched.
        if (lastRowBefore && session.exec("UPDATE delivery_logs SET run_started_at = ? WHERE campaign_id = ? AND "
                                          "id > ? AND run_started_at IS NULL",
                                          start, schedule.campaign_id(), *lastRowBefore) > 0)
            session.commit();
        sent = get_emails_sent_count(session, schedule.campaign_id(), start);
    } catch (const std::exception& e) {
        if (!failure)
            failure = error_text(e);
    }
    // A callback that returns normally but sent nothing, for instance because each recipient was
    // left out, is recorded as failed and not as completed.
    if (!failure && sent == 0)
        failure = nothingSentText();
    result.emails_sent = sent;

    // Whether the user stopped the chain while this run finished: the run is recorded, nothing more is booked.
    bool stoppedMeanwhile = false;
    std::optional<qint64> historyId;
    if (!failure) {
        try {
            // No row changed means that the schedule was cancelled while the send ran. The row
            // stays cancelled, but the messages did go out, so the history row below is written
            // all the same.
            stoppedMeanwhile =
                session.exec("UPDATE scheduled_campaigns SET status = ?, error_message = NULL, updated_at = ? "
                             "WHERE id = ? AND status = 'executing'",
                             toString(ScheduleStatus::COMPLETED), DateTime::now(), scheduled_id) == 0;
            const qint64 duration = elapsedMs(began);
            // The rows this run failed or left out are told beside what it sent, from the same account.
            std::optional<QString> note;
            // The note goes into the history row's error_message although the run completed. With
            // 26 sent and 2 failed it begins "26 sent, 2 failed"; with none failed or left out it
            // stays empty.
            const DeliveryAccount run = DeliveryAccount::of_runs_since(session, schedule.campaign_id(), start);
            if (run.left_out + run.failed > 0)
                note = run.summary(
                              session.scalarInt("SELECT segment_id FROM campaigns WHERE id = ?", schedule.campaign_id())
                                  .has_value())
                           .counts_text();
            const qint64 row =
                writeHistory(session, scheduled_id, toString(ScheduleStatus::COMPLETED), duration, note, sent);
            session.commit();
            // Set only after the commit. An id from a transaction that was rolled back would later
            // point the booking error at a row that does not exist.
            historyId = row;
            m_logger->info("Completed scheduled campaign {} in {}ms ({} emails)", scheduled_id, duration, sent);
            result.status = toString(ScheduleStatus::COMPLETED);
        } catch (const std::exception& e) {
            rollbackQuietly(session);
            // The rollback also undid the completed mark, so the row is executing again and the
            // failure branch below has to make this test anew.
            stoppedMeanwhile = false;
            failure = error_text(e);
        }
    }

    if (failure) {
        m_logger->error("Error executing scheduled campaign {}: {}", scheduled_id, *failure);
        // The send or a failed statement may have left a transaction open; its remains must not be
        // committed together with the failure.
        rollbackQuietly(session);
        try {
            stoppedMeanwhile =
                session.exec("UPDATE scheduled_campaigns SET status = ?, error_message = ?, updated_at = ? "
                             "WHERE id = ? AND status = 'executing'",
                             toString(ScheduleStatus::FAILED), *failure, DateTime::now(), scheduled_id) == 0;
            // Carries the sent count too, since a run can fail after some of its messages went
            // out.
            const qint64 row =
                writeHistory(session, scheduled_id, toString(ScheduleStatus::FAILED), elapsedMs(began), failure, sent);
            session.commit();
            historyId = row;
        } catch (const std::exception& e) {
            rollbackQuietly(session);
            m_logger->error("Could not record the failure of scheduled campaign {}: {}", scheduled_id, error_text(e));
        }
        // Set even if the failure could not be written, so the caller learns how the run ended in
        // either case.
        result.status = toString(ScheduleStatus::FAILED);
        result.error_message = failure;
    }

    // A failed run ends that occurrence, not the schedule: the next one is booked as after any other run.
    if (schedule.is_recurring() && !stoppedMeanwhile) {
        try {
            schedule_next_occurrence(session, schedule);
        } catch (const std::exception& e) {
            rollbackQuietly(session);
            const QString text = QStringLiteral("The next occurrence could not be booked: ") + error_text(e);
            m_logger->error("Error executing scheduled campaign {}: {}", scheduled_id, text);
            // Told in this run's own history row: one row per run.
            try {
                // The text is appended to what the row already says: "No emails were sent" becomes
                // "No emails were sent; The next occurrence could not be booked: ..." and so keeps
                // the first reason. Without a row from above, one is written now.
                if (historyId)
                    session.exec("UPDATE schedule_execution_history SET error_message = "
                                 "CASE WHEN error_message IS NULL THEN ? ELSE error_message || '; ' || ? END, "
                                 "updated_at = ? WHERE id = ?",
                                 text, text, DateTime::now(), *historyId);
                else
                    writeHistory(session, scheduled_id, toString(ScheduleStatus::FAILED), elapsedMs(began), text, sent);
                session.commit();
            } catch (const std::exception& e2) {
                rollbackQuietly(session);
                m_logger->error("Could not record the failure of scheduled campaign {}: {}", scheduled_id,
                                error_text(e2));
            }
        }
    }
    RunReports::instance()->end_run(schedule.campaign_id());
    return result;
}

// Where the series has no further run nothing is added. The booking goes through the caller's
// session, while its job is added only if a job scheduler exists at that moment.
void CampaignScheduler::schedule_next_occurrence(Session& session, const ScheduledCampaign& schedule) {
    if (const std::optional<ScheduledCampaign> following = ScheduleSeries::book_next(session, schedule, m_logger))
        add_job(*following);
}

qint64 CampaignScheduler::get_emails_sent_count(Session& session, qint64 campaign_id, const DateTime& since) {
    // The messages of the run begun then that went out, as its account tells them (a bounce is no send).
    return DeliveryAccount::of_runs_since(session, campaign_id, since).sent;
}

// Used when the constructor is given no callback. It marks the campaign as sent but writes no
// delivery rows, and executeOn judges a run by those rows, not by the campaign's status.
void CampaignScheduler::default_send_callback(qint64 campaign_id) {
    get_logger(kLoggerName)->info("Default send callback for campaign {}", campaign_id);
    auto session = get_session();
    const DateTime now = DateTime::now();
    session->exec("UPDATE campaigns SET status = ?, sent_at = ?, updated_at = ? WHERE id = ?",
                  toString(CampaignStatus::SENT), now, now, campaign_id);
    session->commit();
    session->close();
}

// Does not commit, so the row stands or falls with the status change the caller makes in the same
// transaction. Returns the new row's id, or 0 if the insert set none.
qint64 CampaignScheduler::writeHistory(Session& session, qint64 scheduled_id, const QString& status,
                                       std::optional<qint64> duration_ms, const std::optional<QString>& error,
                                       qint64 emails_sent) {
    ScheduleExecutionHistory row;
    row.set_scheduled_campaign_id(scheduled_id);
    row.set_status(status);
    row.set_duration_ms(duration_ms);
    row.set_error_message(error);
    row.set_emails_sent(emails_sent);
    HistoryRepo::insertRecord(session, row);
    return row.id.value_or(0);
}

} // namespace vonnel
