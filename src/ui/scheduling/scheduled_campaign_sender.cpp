#include "ui/scheduling/scheduled_campaign_sender.h"

#include "models/campaign.h"
#include "models/database.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/email_provider.h"
#include "services/send_registry.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <stdexcept>

namespace vonnel {

namespace {

// The lines of the scheduled send are the main window's, where the user looks for them.
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.main_window");
    return l;
}

void setStatus(Session& session, qint64 campaign_id, CampaignStatus status, const OptDateTime& sent_at = {}) {
    const DateTime now = DateTime::now();
    // Only these columns: the rest of the row may have been edited meanwhile on another session.
    if (sent_at)
        session.exec("UPDATE campaigns SET status = ?, sent_at = ?, updated_at = ? WHERE id = ?", toString(status),
                     *sent_at, now, campaign_id);
    else
        session.exec("UPDATE campaigns SET status = ?, updated_at = ? WHERE id = ?", toString(status), now,
                     campaign_id);
    session.commit();
}

// The run of a stored schedule that is executing this campaign now: its start, and whether it recurs.
struct RunningSchedule {
    DateTime started;
    bool recurring = false;
};

std::optional<RunningSchedule> runningSchedule(Session& session, qint64 campaign_id) {
    auto q = session.query("SELECT last_executed_at, recurrence_type FROM scheduled_campaigns "
                           "WHERE campaign_id = ? AND status = 'executing' AND last_executed_at IS NOT NULL "
                           "ORDER BY last_executed_at DESC, id DESC LIMIT 1",
                           campaign_id);
    if (!q.next())
        return std::nullopt;
    return RunningSchedule{*q.toDateTime(0), q.toText(1) != QLatin1String("once")};
}

ScheduledSendOutcome run(Session& session, qint64 campaign_id, const std::optional<RunningSchedule>& schedule) {
    ScheduledSendOutcome outcome;
    const auto fail = [&](const QString& reason) {
        setStatus(session, campaign_id, CampaignStatus::FAILED);
        outcome.failure_reason = reason;
        return outcome;
    };

    const std::optional<Campaign> campaign = BaseRepository<Campaign>(session).get_by_id(campaign_id);
    if (!campaign) {
        logger()->error("Campaign {} not found for scheduled send", campaign_id);
        outcome.failure_reason = QStringLiteral("Campaign %1 not found").arg(campaign_id);
        return outcome;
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
        logger()->warn("No subscribers for campaign {}", campaign_id);
        return fail(QStringLiteral("No subscribers for campaign %1").arg(campaign_id));
    }

    setStatus(session, campaign_id, CampaignStatus::SENDING);

    const BatchConfig config;
    BatchQueue queue(session, services->sender, services->rate_limiter, RetryPolicy(), config);
    // Each occurrence of a recurring schedule goes to everyone again; the rows of earlier occurrences stay.
    OptDateTime occurrence;
    if (schedule && schedule->recurring)
        occurrence = schedule->started;
    queue.queue_campaign(campaign_id, recipients, occurrence);

    bool limitReached = false;
    for (;;) {
        const QueueStatus status = queue.get_status(campaign_id);
        if (status.remaining == 0)
            break;
        const BatchResult batch = queue.process_batch(campaign_id);
        outcome.sent += batch.sent;
        outcome.failed += batch.failed;
        outcome.left_out += batch.left_out();
        if (batch.total == 0)
            break;
        if (!services->rate_limiter->can_send()) {
            // What is left queued after this pass, so the line says how much a later send still has to do.
            logger()->warn("Rate limit reached for campaign {}, {} remaining", campaign_id,
                           queue.get_status(campaign_id).remaining);
            limitReached = true;
            break;
        }
    }
    outcome.remaining = queue.get_status(campaign_id).remaining;

    // Rows still queued keep the campaign resumable, as the send dialog leaves it: "sent" has no way back.
    const bool anySent = outcome.sent > 0;
    const bool done = anySent && outcome.remaining == 0;
    setStatus(session, campaign_id, done ? CampaignStatus::SENT : CampaignStatus::FAILED, DateTime::now());
    logger()->info("Scheduled campaign {} completed: {} sent, {} failed", campaign_id, outcome.sent, outcome.failed);
    if (outcome.left_out > 0)
        logger()->warn("Scheduled campaign {}: {} queued recipients left out (no longer eligible)", campaign_id,
                       outcome.left_out);
    if (outcome.remaining > 0) {
        outcome.failure_reason = (limitReached ? QStringLiteral("Daily rate limit reached: %1 sent, %2 remaining")
                                               : QStringLiteral("Stopped before the end: %1 sent, %2 remaining"))
                                     .arg(outcome.sent)
                                     .arg(outcome.remaining);
        logger()->warn("Scheduled campaign {} stopped before the end ({}); it stays resumable: Retry Send sends the "
                       "rest",
                       campaign_id, *outcome.failure_reason);
    } else if (!anySent && outcome.failed > 0) {
        outcome.failure_reason = QStringLiteral("All %1 sends failed").arg(outcome.failed);
    } else if (!anySent && outcome.left_out > 0) {
        outcome.failure_reason =
            QStringLiteral("No emails were sent: all %1 queued recipients were left out (no longer eligible)")
                .arg(outcome.left_out);
    } else if (!anySent) {
        outcome.failure_reason = QStringLiteral("No emails were sent");
    }
    return outcome;
}

ScheduledSendOutcome executeWith(qint64 campaign_id, std::optional<RunningSchedule>* scheduleOut) {
    logger()->info("Executing scheduled campaign: {}", campaign_id);
    std::unique_ptr<Session> session;
    try {
        session = get_session();
        const std::optional<RunningSchedule> schedule = runningSchedule(*session, campaign_id);
        if (scheduleOut)
            *scheduleOut = schedule;
        // Two schedules of one campaign that fall due together must not work through the same queued rows at
        // once, nor a schedule beside the send dialog: each row would go out twice.
        SendRegistry::Hold guard(campaign_id);
        if (!guard.taken()) {
            logger()->warn("Campaign {} is already being sent; this run sends nothing", campaign_id);
            ScheduledSendOutcome busy;
            busy.failure_reason = QStringLiteral("Campaign %1 is already being sent").arg(campaign_id);
            return busy;
        }
        return run(*session, campaign_id, schedule);
    } catch (const std::exception& e) {
        const QString text = error_text(e);
        logger()->error("Error executing scheduled campaign {}: {}", campaign_id, text);
        ScheduledSendOutcome failed;
        failed.failure_reason = text;
        if (session) {
            try {
                // Every row the queue marked is committed already; what is pending belongs to the failed step.
                session->rollback();
                if (BaseRepository<Campaign>(*session).get_by_id(campaign_id))
                    setStatus(*session, campaign_id, CampaignStatus::FAILED);
            } catch (...) {
            }
        }
        return failed;
    } catch (...) {
        logger()->error("Error executing scheduled campaign {}: unknown error", campaign_id);
        ScheduledSendOutcome failed;
        failed.failure_reason = QStringLiteral("Unknown error");
        return failed;
    }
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
        if (schedule && (outcome.sent == 0 || outcome.failure_reason))
            throw std::runtime_error(
                outcome.failure_reason.value_or(QStringLiteral("No emails were sent")).toStdString());
    };
}

} // namespace vonnel
