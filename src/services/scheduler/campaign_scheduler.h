#pragma once

#include "models/enums.h"
#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "services/scheduler/held_ids.h"
#include "services/scheduler/job_scheduler.h"
#include "services/scheduler/schedule_run_result.h"
#include "services/scheduler/schedule_series.h"
#include "services/scheduler/scheduler_config.h"
#include "services/scheduler/scheduler_state.h"
#include "utils/logging.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vonnel {

class Session;

// Sends campaigns at their scheduled time. Schedules are rows of scheduled_campaigns; the jobs that run them
// live in memory and are rebuilt from the pending rows at every start.
//
// Threads: the session given to the constructor is the caller's (GUI thread) and serves only the calls made
// on that thread (start, stop, schedule_campaign, cancel_schedule and the queries). Every run on a pool
// thread opens a session of its own on the same database, so the GUI session is never shared.
//
// No schedule runs twice: a run first claims its row with one conditional UPDATE (pending -> executing) and
// goes on only when that changed the row. Schedules that are already due at start are held: the checker
// leaves them alone until the user's overdue decision releases them (or runs them through execute_campaign).
class CampaignScheduler {
public:
    // Called on a pool thread with the campaign id; does the whole send, including the campaign's status, on a
    // session of its own. Returning means the run is over; raising means it failed, and the error's text is
    // recorded as the reason. A run that returns without having sent anything is recorded as failed.
    using SendCallback = std::function<void(qint64 campaign_id)>;

    explicit CampaignScheduler(Session& session, SchedulerConfig config = SchedulerConfig(),
                               SendCallback send_callback = {});
    ~CampaignScheduler(); // stops, waiting for running jobs
    CampaignScheduler(const CampaignScheduler&) = delete;
    CampaignScheduler& operator=(const CampaignScheduler&) = delete;

    SchedulerState state() const;
    bool is_running() const;

    // Throws the failure after logging "Failed to start scheduler: %s"; the state is then STOPPED.
    void start();
    void stop(bool wait = true);
    void pause();
    void resume();

    // Throws InvalidArgument "Campaign {id} not found" or "Scheduled time must be in the future".
    // The series is anchored on the wall-clock reading of that instant in the zone.
    ScheduledCampaign schedule_campaign(qint64 campaign_id, const DateTime& scheduled_time,
                                        const QString& timezone_str = QStringLiteral("UTC"),
                                        RecurrenceType recurrence = RecurrenceType::ONCE);
    // The wall-clock time the user chose in the zone: the first run goes at its reading there (a time the clocks
    // skip goes with the offset before the change, a repeated one at its first reading), and the series keeps the
    // chosen time itself. Throws as schedule_campaign, and "Invalid timezone: {name}".
    ScheduledCampaign schedule_campaign_local(qint64 campaign_id, const DateTime& local_time,
                                              const QString& timezone_str,
                                              RecurrenceType recurrence = RecurrenceType::ONCE);
    // A pending schedule becomes "cancelled" and, in the same commit, its campaign loses its booking
    // (clear_booking). False when it is missing or no longer pending.
    bool cancel_schedule(qint64 scheduled_id);
    // Every pending schedule of the campaign, and a run claimed whose send has not begun, becomes "cancelled"
    // (its job dropped), on the given session and inside its transaction, uncommitted; the campaign row is the
    // caller's. For every stop (Cancel Schedule, Reset to Draft, Delete, saving it as a draft). Returns how many.
    int cancel_campaign_runs(Session& session, qint64 campaign_id);
    // After its runs were cancelled: a "scheduled" campaign becomes a draft; every campaign not being sent loses
    // its planned time. On the given session, uncommitted.
    static void clear_booking(Session& session, qint64 campaign_id);
    // After its runs were cancelled: a "failed" campaign becomes a draft in one conditional write (a send that claimed
    // it since keeps it), with no run booked and the send time every page calls Sent At (none when nothing went
    // out). On the given session, uncommitted; false when it was no longer "failed".
    static bool reset_failed_to_draft(Session& session, qint64 campaign_id);
    // The runs booked for a campaign (ScheduleSeries tells them).
    using BookedRun = ScheduleSeries::BookedRun;
    using CampaignRuns = ScheduleSeries::CampaignRuns;
    static OptDateTime booked_run(Session& session, qint64 campaign_id) {
        return ScheduleSeries::booked_run(session, campaign_id);
    }
    static std::optional<BookedRun> next_booked_run(Session& session, qint64 campaign_id) {
        return ScheduleSeries::next_booked_run(session, campaign_id);
    }
    static QHash<qint64, CampaignRuns> campaign_runs(Session& session) {
        return ScheduleSeries::campaign_runs(session);
    }
    std::vector<ScheduledCampaign> get_pending_schedules() const;
    std::vector<ScheduleExecutionHistory> get_schedule_history(qint64 scheduled_id, qint64 limit = 10) const;
    std::vector<ScheduledCampaign> get_overdue_campaigns() const;

    // The user's "Decide Later" on a missed run: the run itself stays held for a later decision (the next start lists
    // it again), while a recurring series goes on: its next run after now is booked unless one is. Returns the
    // series' next booked run, if any. Commits.
    OptDateTime defer_missed_run(qint64 scheduled_id);
    // The user skips a missed run of a recurring series: that run is "missed" (with a history row), nothing is sent
    // for it, and the series goes on as after a run. False when it was no longer pending. Commits.
    bool skip_missed_run(qint64 scheduled_id);

    // Overdue items found at start wait for the user; releasing one hands it back to the checker.
    void hold_schedule(qint64 scheduled_id) { m_held_schedules.hold(scheduled_id); }
    void release_schedule(qint64 scheduled_id) { m_held_schedules.release(scheduled_id); }
    bool is_schedule_held(qint64 scheduled_id) const { return m_held_schedules.contains(scheduled_id); }
    QList<qint64> held_schedule_ids() const { return m_held_schedules.sorted(); }
    // Campaigns marked "scheduled" that have no schedule row.
    void hold_campaign(qint64 campaign_id) { m_held_campaigns.hold(campaign_id); }
    void release_campaign(qint64 campaign_id) { m_held_campaigns.release(campaign_id); }
    bool is_campaign_held(qint64 campaign_id) const { return m_held_campaigns.contains(campaign_id); }
    QList<qint64> held_campaign_ids() const { return m_held_campaigns.sorted(); }

    // Runs one schedule now, on the calling thread with a session of its own: claim, send callback, history row,
    // next occurrence. Used by the jobs, the checker and the overdue "Send Now" (held or not). Never throws.
    // Call it with no write transaction open on this thread's other sessions.
    ScheduleRunResult execute_campaign(qint64 scheduled_id);
    // Sends a campaign marked "scheduled" whose time has come and that has no pending or executing schedule,
    // after claiming it (scheduled -> sending). False when the claim found it otherwise. Errors of the callback
    // are raised to the caller after the campaign is marked "failed". send, when given, does the send in place of
    // the scheduler's callback (a caller that wants the send's own outcome).
    bool execute_unscheduled_campaign(qint64 campaign_id, const SendCallback& send = {});
    // The schedule whose send callback runs on the calling thread now; 0 outside a run. The send asks for it to
    // claim that run, whatever its status has become meanwhile.
    static qint64 current_run_id();
    // One run of the checker: every due pending schedule, then every due campaign without a schedule.
    void check_pending_jobs();

    // The background job scheduler while started (tests drive its clock and ticks).
    JobScheduler* job_scheduler() const;

private:
    void load_pending_jobs();
    void recover_interrupted_runs();
    void add_job(const ScheduledCampaign& schedule);
    ScheduleRunResult executeOn(Session& session, qint64 scheduled_id);
    bool executeUnscheduledOn(Session& session, qint64 campaign_id, const SendCallback& send);
    void schedule_next_occurrence(Session& session, const ScheduledCampaign& schedule);
    ScheduledCampaign scheduleRow(qint64 campaign_id, const DateTime& utc, const QString& timezone_str,
                                  RecurrenceType recurrence, const DateTime& anchor_local);
    static qint64 get_emails_sent_count(Session& session, qint64 campaign_id, const DateTime& since);
    static void default_send_callback(qint64 campaign_id);
    qint64 writeHistory(Session& session, qint64 scheduled_id, const QString& status, std::optional<qint64> duration_ms,
                        const std::optional<QString>& error, qint64 emails_sent);

    Session& m_session;
    SchedulerConfig m_config;
    SendCallback m_send_callback;
    Logger m_logger;

    mutable std::mutex m_mutex; // guards the members below
    SchedulerState m_state = SchedulerState::STOPPED;
    std::unique_ptr<JobScheduler> m_job_scheduler;
    std::vector<std::unique_ptr<JobScheduler>> m_retired; // shut down without waiting; joined on destruction
    HeldIds m_held_schedules;
    HeldIds m_held_campaigns;
};

} // namespace vonnel
