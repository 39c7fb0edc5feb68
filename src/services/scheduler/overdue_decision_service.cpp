#include "services/scheduler/overdue_decision_service.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/database_error_text.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "utils/date_time.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.scheduler.overdue_decisions");
    return l;
}

bool writes(const OverdueCampaignDecision& d) {
    return d.action == OverdueAction::CANCEL || d.action == OverdueAction::SKIP_RUN ||
           (d.action == OverdueAction::SKIP && d.scheduled_campaign_id > 0);
}

} // namespace

OverdueDecisionService::OverdueDecisionService(Session& session, CampaignScheduler& scheduler)
    : m_session(session), m_scheduler(scheduler) {}

OverdueDecisionService::Outcome OverdueDecisionService::apply(const QList<OverdueCampaignDecision>& decisions) {
    Outcome out;
    qsizetype next = 0;
    try {
        // One wait for the write lock before any decision: a file another program holds is told once, at once,
        // and every decision is kept, instead of each waiting in turn and failing in raw words.
        for (const OverdueCampaignDecision& d : decisions)
            if (writes(d)) {
                m_session.begin();
                break;
            }
        for (; next < decisions.size(); ++next) {
            const OverdueCampaignDecision& decision = decisions[next];
            const std::optional<Campaign> campaign =
                BaseRepository<Campaign>(m_session).get_by_id(decision.campaign_id);
            std::optional<ScheduledCampaign> schedule;
            if (decision.scheduled_campaign_id > 0)
                schedule = BaseRepository<ScheduledCampaign>(m_session).get_by_id(decision.scheduled_campaign_id);
            const QString name = campaign ? QStringLiteral("'%1'").arg(campaign->name())
                                          : QStringLiteral("Campaign %1").arg(decision.campaign_id);
            switch (decision.action) {
            case OverdueAction::SEND_NOW:
                logger()->info("User chose to send overdue campaign {} now", decision.campaign_id);
                // Sent later through send(), on the scheduler's road: the claim there keeps a second runner off
                // it, and a stored schedule gets its history row and next occurrence. Counted as sent only once
                // the send says it went out.
                out.sends.push_back({schedule ? decision.scheduled_campaign_id : 0, decision.campaign_id,
                                     campaign ? campaign->name() : QString::number(decision.campaign_id)});
                break;
            case OverdueAction::CANCEL:
                logger()->info("User cancelled overdue campaign {}", decision.campaign_id);
                if (schedule) {
                    // Cancels only a schedule still pending, returns its campaign to draft and commits.
                    if (!m_scheduler.cancel_schedule(decision.scheduled_campaign_id)) {
                        logger()->warn("Schedule {} was no longer pending", decision.scheduled_campaign_id);
                        out.not_done << name + QStringLiteral(": not cancelled, its schedule was no longer pending");
                        break;
                    }
                } else if (campaign) {
                    // Committed at once: the sends that follow on a worker must find no write pending here.
                    CampaignScheduler::clear_booking(m_session, decision.campaign_id);
                    m_session.commit();
                    m_scheduler.release_campaign(decision.campaign_id);
                }
                ++out.cancelled;
                break;
            case OverdueAction::SKIP:
                // Still held: the checker leaves it alone, and the next start lists it again; a recurring
                // schedule's later runs go on meanwhile.
                logger()->info("User skipped decision for overdue campaign {}", decision.campaign_id);
                if (schedule)
                    m_scheduler.defer_missed_run(decision.scheduled_campaign_id);
                ++out.deferred;
                break;
            case OverdueAction::SKIP_RUN:
                logger()->info("User skipped the missed run of overdue campaign {}", decision.campaign_id);
                if (!schedule || !m_scheduler.skip_missed_run(decision.scheduled_campaign_id)) {
                    out.not_done << name + QStringLiteral(": not skipped, its schedule was no longer pending");
                    break;
                }
                ++out.skipped;
                break;
            }
        }
        m_session.commit();
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Overdue decisions stopped at campaign {}: {}",
                        next < decisions.size() ? decisions[next].campaign_id : 0, e.what());
        // What stood in the way stands in the way of the rest as well, and of the sends: they are all kept for
        // another try, none started.
        out.kept_reason = database_error_text(e);
        out.sends.clear();
        for (qsizetype i = 0; i < decisions.size(); ++i)
            if (i >= next || decisions[i].action == OverdueAction::SEND_NOW)
                out.kept << decisions[i];
    }
    return out;
}

std::optional<QString> OverdueDecisionService::send(CampaignScheduler& scheduler, const SendItem& item) {
    try {
        if (item.scheduled_campaign_id > 0) {
            const ScheduleRunResult run = scheduler.execute_campaign(item.scheduled_campaign_id);
            if (!run.executed)
                return run.status == QLatin1String("cancelled")
                           ? QStringLiteral("its run was stopped before it was sent")
                           : QStringLiteral("its schedule was no longer pending");
            return run.error_message;
        }
        std::optional<ScheduledSendOutcome> outcome;
        const bool claimed = scheduler.execute_unscheduled_campaign(
            item.campaign_id, [&outcome](qint64 id) { outcome = ScheduledCampaignSender::execute(id); });
        if (!claimed)
            return QStringLiteral("it was no longer due");
        if (outcome && outcome->failure_reason)
            return *outcome->failure_reason;
        return std::nullopt;
    } catch (const std::exception& e) {
        logger()->error("Error handling decision for campaign {}: {}", item.campaign_id, e.what());
        return database_error_text(e);
    } catch (...) {
        logger()->error("Error handling decision for campaign {}: unknown error", item.campaign_id);
        return QStringLiteral("Unknown error");
    }
}

} // namespace vonnel
