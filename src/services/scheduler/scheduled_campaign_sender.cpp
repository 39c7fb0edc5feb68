#include "services/scheduler/scheduled_campaign_sender.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/database_error_text.h"
#include "models/segment.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/campaign_claim.h"
#include "services/campaign_content_check.h"
#include "services/campaign_status_retry.h"
#include "services/delivery_account.h"
#include "services/email_provider.h"
#include "services/run_reports.h"
#include "services/run_summary.h"
#include "services/segmentation/segment_repository.h"
#include "services/send_registry.h"
#include "services/stop_signal.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <atomic>
#include <stdexcept>

namespace vonnel {

namespace {

// The lines of the scheduled send are the main window's, where the user looks for them.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.main_window");
    return l;
}

// The final write of a run: over "sending" only, and tried again on the GUI thread when it fails, so the campaign
// does not stay "sending" until the next start. False (with the cause) when it has to wait. A run that got as far
// as sending stores Sent At as its first send (none when nothing went out); one that stopped before leaves it.
bool storeStatus(Session& session, qint64 campaign_id, CampaignStatus status, QString* cause, bool stamp = false) {
    return stamp ? CampaignStatusRetry::store_stamped(session, campaign_id, toString(status), cause)
                 : CampaignStatusRetry::store(session, campaign_id, toString(status), cause);
}

// The run of a stored schedule that is executing this campaign now: its start, and whether it recurs.
struct RunningSchedule {
    qint64 id = 0;
    DateTime started;
    bool recurring = false;
};

std::optional<RunningSchedule> runningSchedule(Session& session, qint64 campaign_id) {
    // The run the scheduler started on this thread, even when the user has cancelled it since: the claim then
    // refuses it.
    if (const qint64 run = CampaignScheduler::current_run_id()) {
        auto q = session.query("SELECT last_executed_at, recurrence_type FROM scheduled_campaigns WHERE id = ? "
                               "AND campaign_id = ? AND last_executed_at IS NOT NULL",
                               run, campaign_id);
        if (q.next())
            return RunningSchedule{run, *q.toDateTime(0), q.toText(1) != QLatin1String("once")};
    }
    auto q = session.query("SELECT last_executed_at, recurrence_type, id FROM scheduled_campaigns "
                           "WHERE campaign_id = ? AND status = 'executing' AND last_executed_at IS NOT NULL "
                           "ORDER BY last_executed_at DESC, id DESC LIMIT 1",
                           campaign_id);
    if (!q.next())
        return std::nullopt;
    return RunningSchedule{q.toInt(2), *q.toDateTime(0), q.toText(1) != QLatin1String("once")};
}

// Why a campaign has nobody to send to, for "No subscribers for campaign 'X': …".
QString whyNobody(Session& session, const Campaign& campaign) {
    if (!campaign.segment_id()) {
        const qint64 all = session.scalarInt("SELECT count(*) FROM subscribers").value_or(0);
        if (all == 0)
            return QStringLiteral("there are no subscribers");
        return all == 1 ? QStringLiteral("its one subscriber has no valid consent")
                        : QStringLiteral("none of the %1 subscribers has valid consent").arg(all);
    }
    SegmentRepository segments(session);
    const std::optional<Segment> segment = segments.get(*campaign.segment_id());
    if (!segment)
        return QStringLiteral("its segment no longer exists");
    const qint64 members = segments.count_members(*campaign.segment_id(), false);
    if (members == 0)
        return QStringLiteral("its segment '%1' has no members").arg(segment->name());
    return QStringLiteral("its segment '%1' has %2, none with valid consent")
        .arg(segment->name(), members == 1 ? QStringLiteral("1 member") : QStringLiteral("%1 members").arg(members));
}

struct RunStop {
    std::shared_ptr<StopSignal> signal;
    std::shared_ptr<std::atomic<bool>> asked;
};

void run(Session& session, qint64 campaign_id, const std::optional<RunningSchedule>& schedule,
         const RunStop& stop, ScheduledSendOutcome& outcome) {
    const std::optional<Campaign> campaign = BaseRepository<Campaign>(session).get_by_id(campaign_id);
    if (!campaign) {
        logger()->error("Campaign {} not found for scheduled send", campaign_id);
        outcome.failure_reason = QStringLiteral("Campaign %1 not found").arg(campaign_id);
        return;
    }
    outcome.campaign_name = campaign->name();
    const QString title = QStringLiteral("Scheduled run of '%1'").arg(campaign->name());

    // The claim: a campaign the user set back to draft, or whose run the user cancelled, is never sent, whichever
    // road reached it. One statement, so a stop that lands at any moment before it is seen.
    if (!CampaignClaim::for_scheduled_run(session, campaign_id, schedule ? schedule->id : 0)) {
        outcome.refused = true;
        if (campaign->status() == QLatin1String("draft") || !schedule) {
            logger()->warn("Campaign {} is a draft: its scheduled send was refused", campaign_id);
            outcome.failure_reason = QStringLiteral("'%1' is a draft: it was not sent").arg(campaign->name());
            outcome.report = title + QStringLiteral(": not sent, the campaign is a draft");
        } else {
            logger()->warn("Campaign {}: its run was cancelled before it was sent", campaign_id);
            outcome.failure_reason =
                QStringLiteral("the run of '%1' was cancelled: it was not sent").arg(campaign->name());
            outcome.report = title + QStringLiteral(": not sent, the run was cancelled");
        }
        return;
    }

    QString statusCause;
    const auto fail = [&](const QString& reason) {
        outcome.failure_reason = reason;
        outcome.report = title + QStringLiteral(" did not send: ") + reason;
        if (!storeStatus(session, campaign_id, CampaignStatus::FAILED, &statusCause))
            outcome.report += QStringLiteral(". The campaign's status could not be saved yet (%1); it is tried "
                                             "again")
                                  .arg(statusCause);
    };

    // What the campaign holds may have changed since it was booked: it goes out whole or not at all.
    if (const QStringList problems = campaign_content_problems(*campaign); !problems.isEmpty()) {
        logger()->error("Campaign {} is not ready to send: {}", campaign_id, problems.join(QLatin1Char(' ')));
        return fail(QStringLiteral("'%1' was not sent as it stands: %2")
                        .arg(campaign->name(), problems.join(QLatin1Char(' '))));
    }
    std::shared_ptr<EmailProvider> provider = get_email_provider();
    if (!provider->is_configured()) {
        logger()->error("Email provider not configured, cannot send campaign {}", campaign_id);
        return fail(QStringLiteral("Email provider not configured"));
    }
    const std::optional<EmailServices> services = provider->get_services();
    if (!services || !services->sender || !services->rate_limiter) {
        logger()->error("Email services unavailable for campaign {}", campaign_id);
        return fail(QStringLiteral("Email services unavailable"));
    }
    logger()->info("Using {} provider for campaign {}", services->provider_type.toUpper(), campaign_id);

    // Segment members with valid consent; nobody when the segment is gone; everyone with consent without one.
    const std::vector<qint64> recipients = BatchQueue::eligible_subscriber_ids(session, campaign->segment_id(), false);
    if (recipients.empty()) {
        const QString why = whyNobody(session, *campaign);
        logger()->warn("No subscribers for campaign {} ('{}'): {}", campaign_id, campaign->name(), why);
        return fail(QStringLiteral("No subscribers for campaign '%1': %2").arg(campaign->name(), why));
    }

    const BatchConfig config;
    BatchQueue queue(session, services->sender, services->rate_limiter, RetryPolicy(), config);
    queue.stop_with(stop.signal);
    RunSummary summary;
    summary.has_segment = campaign->segment_id().has_value();
    const auto count = [&](const BatchResult& batch) {
        summary.sent += batch.sent;
        summary.failed += batch.failed;
        summary.left_out_no_consent += batch.left_out_no_consent;
        summary.left_out_not_recipient += batch.left_out_not_recipient;
        summary.add_errors(batch.errors);
    };
    bool limitReached = false;
    BatchResult stoppedByPeer; // the batch the peer stopped (a temporary refusal, refused credentials)
    std::optional<QString> stoppedBy;
    bool stoppedByUser = false; // a stop asked for (Exit, the end of the session, the user's stop of the run)
    try {
        // Each occurrence of a recurring schedule goes to everyone again; the rows of earlier occurrences stay.
        OptDateTime occurrence;
        if (schedule && schedule->recurring)
            occurrence = schedule->started;
        queue.queue_campaign(campaign_id, recipients, occurrence);
        for (;;) {
            const QueueStatus status = queue.get_status(campaign_id);
            if (status.remaining == 0)
                break;
            const BatchResult batch = queue.process_batch(campaign_id);
            count(batch);
            if (batch.total == 0)
                break;
            if (batch.deferred > 0) {
                stoppedByPeer = batch;
                break;
            }
            if (!services->rate_limiter->can_send()) {
                // What is left queued after this pass, so the line says how much a later send still has to do.
                logger()->warn("Rate limit reached for campaign {}, {} remaining", campaign_id,
                               queue.get_status(campaign_id).remaining);
                limitReached = true;
                break;
            }
        }
        stoppedByUser = stop.asked->load();
        // What the run did is told from its own rows, as every page tells it; the tallies above serve only where
        // the database failed mid-run.
        if (const OptDateTime runStart = queue.run_started_at(campaign_id))
            summary = DeliveryAccount::of_run(session, campaign_id, *runStart).summary(summary.has_segment);
        else
            summary.remaining = queue.get_status(campaign_id).remaining;
    } catch (const std::exception& e) {
        // A full disk or a lock mid-run: what went out is still counted, and what was not marked stays queued.
        try {
            session.rollback();
        } catch (...) {
        }
        count(queue.unfinished_batch());
        stoppedBy = database_error_text(e);
        logger()->error("Scheduled campaign {} stopped: {}", campaign_id, *stoppedBy);
        try {
            summary.remaining = queue.get_status(campaign_id).remaining;
        } catch (...) {
        }
    }
    outcome.sent = summary.sent;
    outcome.failed = summary.failed;
    outcome.left_out = summary.left_out();
    outcome.remaining = summary.remaining;

    // Rows still queued keep the campaign resumable, as the send dialog leaves it: "sent" has no way back. Rows in
    // doubt leave it so too, as after a crash, until the user has decided on them.
    const bool anySent = outcome.sent > 0;
    const bool done = anySent && outcome.remaining == 0 && summary.in_doubt == 0 && !stoppedBy;
    const QString counts = summary.counts_text();
    logger()->info("Scheduled campaign {} completed: {} sent, {} failed", campaign_id, outcome.sent, outcome.failed);
    if (outcome.left_out > 0)
        logger()->warn("Scheduled campaign {}: {} queued recipients left out (no longer eligible)", campaign_id,
                       outcome.left_out);
    if (stoppedBy) {
        outcome.failure_reason = QStringLiteral("Stopped before the end (%1): %2").arg(*stoppedBy, counts);
    } else if (outcome.remaining > 0) {
        if (!stoppedByPeer.stopped_by.isEmpty())
            outcome.failure_reason = BatchQueue::stop_reason(stoppedByPeer) + QStringLiteral(": ") + counts +
                                     QStringLiteral(". ") + BatchQueue::resume_hint(stoppedByPeer).chopped(1);
        else
            outcome.failure_reason = (limitReached    ? QStringLiteral("Daily rate limit reached: ")
                                      : stoppedByUser ? QStringLiteral("Stopped when asked: ")
                                                      : QStringLiteral("Stopped before the end: ")) +
                                     counts;
        logger()->warn("Scheduled campaign {} stopped before the end ({}); it stays resumable: Retry Send sends the "
                       "rest",
                       campaign_id, *outcome.failure_reason);
    } else if (!anySent) {
        outcome.failure_reason = QStringLiteral("No emails were sent: ") + counts;
    } else if (summary.in_doubt > 0) {
        outcome.failure_reason = QStringLiteral("No answer came for some messages after they went out: ") + counts;
    }

    if (done)
        outcome.report = title + QStringLiteral(": ") + counts;
    else if (anySent)
        outcome.report = title + QStringLiteral(" was cut short: ") + *outcome.failure_reason +
                         QStringLiteral(". Retry Send sends the rest");
    else
        outcome.report = title + QStringLiteral(" did not send: ") + *outcome.failure_reason;
    if (!storeStatus(session, campaign_id, done ? CampaignStatus::SENT : CampaignStatus::FAILED, &statusCause, true))
        outcome.report +=
            QStringLiteral(". The campaign's status could not be saved yet (%1); it is tried again").arg(statusCause);
}

ScheduledSendOutcome executeWith(qint64 campaign_id, std::optional<RunningSchedule>* scheduleOut) {
    logger()->info("Executing scheduled campaign: {}", campaign_id);
    ScheduledSendOutcome outcome;
    std::unique_ptr<Session> session;
    try {
        session = get_session();
        const std::optional<RunningSchedule> schedule = runningSchedule(*session, campaign_id);
        if (scheduleOut)
            *scheduleOut = schedule;
        // Two schedules of one campaign that fall due together must not work through the same queued rows at
        // once, nor a schedule beside the send dialog: each row would go out twice.
        // Raised by the queue itself too (a rate limit, a refusal): asked tells a stop someone asked for.
        const auto stop = std::make_shared<StopSignal>();
        const auto asked = std::make_shared<std::atomic<bool>>(false);
        SendRegistry::Hold guard(campaign_id, [stop, asked] {
            asked->store(true);
            stop->raise();
        });
        if (!guard.taken()) {
            logger()->warn("Campaign {} is already being sent; this run sends nothing", campaign_id);
            outcome.failure_reason = QStringLiteral("Campaign %1 is already being sent").arg(campaign_id);
            return outcome;
        }
        run(*session, campaign_id, schedule, {stop, asked}, outcome);
    } catch (const std::exception& e) {
        const QString text = error_text(e);
        logger()->error("Error executing scheduled campaign {}: {}", campaign_id, text);
        outcome.failure_reason = text;
        if (session) {
            try {
                // Every row the queue marked is committed already; what is pending belongs to the failed step.
                session->rollback();
                CampaignStatusRetry::store(*session, campaign_id, toString(CampaignStatus::FAILED));
            } catch (...) {
            }
        }
        if (!outcome.campaign_name.isEmpty())
            outcome.report =
                QStringLiteral("Scheduled run of '%1' did not complete: %2").arg(outcome.campaign_name, text);
    } catch (...) {
        logger()->error("Error executing scheduled campaign {}: unknown error", campaign_id);
        outcome.failure_reason = QStringLiteral("Unknown error");
    }
    if (!outcome.report.isEmpty())
        RunReports::instance()->post(campaign_id, outcome.report);
    return outcome;
}

} // namespace

ScheduledSendOutcome ScheduledCampaignSender::execute(qint64 campaign_id) {
    return executeWith(campaign_id, nullptr);
}

CampaignScheduler::SendCallback ScheduledCampaignSender::scheduler_callback() {
    return [](qint64 campaign_id) {
        std::optional<RunningSchedule> schedule;
        const ScheduledSendOutcome outcome = executeWith(campaign_id, &schedule);
        // Only a stored schedule's run records a reason; the campaign-only road has no history to write to.
        if (schedule && outcome.refused)
            throw RunRefused(outcome.failure_reason.value_or(QString()).toStdString());
        if (schedule && (outcome.sent == 0 || outcome.failure_reason))
            throw std::runtime_error(
                outcome.failure_reason.value_or(QStringLiteral("No emails were sent")).toStdString());
    };
}

} // namespace vonnel
