/*
 * Finds campaigns whose send time has passed, asks the user about them and carries out the
 * answers. check gathers the items and shows the dialog, whose signal leads to handle_decisions.
 * That applies cancellations and skips through the session and the scheduler, and sets the sends
 * aside until those writes are committed. startSends then runs them on a worker thread behind a
 * progress dialog and reports when the thread ends. wait_for_sends stops and frees the thread,
 * worker and progress dialog, both after a normal run and before a new one.
 */
#include "ui/scheduling/overdue_campaign_handler.h"

#include "models/campaign.h"
#include "models/database.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "repositories/campaign_repository.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/scheduler/scheduler_manager.h"
#include "ui/components/message_box.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressDialog>
#include <QSet>
#include <QStatusBar>
#include <QThread>
#include <exception>
#include <memory>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.scheduling.overdue_campaign_handler");
    return l;
}
} // namespace

// The window is the Qt parent and deletes the handler with itself. The session and the repository
// are held by reference and must outlive it.
OverdueCampaignHandler::OverdueCampaignHandler(Session& session, CampaignRepository& campaigns, QMainWindow* window)
    : QObject(window), m_session(session), m_campaigns(campaigns), m_window(window) {}

OverdueCampaignHandler::~OverdueCampaignHandler() = default;

void OverdueCampaignHandler::raiseWindow() {
    m_window->activateWindow();
    m_window->raise();
}

void OverdueCampaignHandler::check() {
    try {
        const DateTime now = DateTime::now();
        CampaignScheduler& scheduler = get_scheduler(&m_session, ScheduledCampaignSender::scheduler_callback());
        // A running scheduler holds what was overdue at its start and sends everything else itself; only
        // the held items are the user's to decide.
        const bool running = scheduler.is_running();
        std::vector<OverdueCampaignsDialog::OverduePair> pairs;
        // Campaigns already listed through a schedule record. The second pass leaves them out, so
        // that the user is not asked twice about one campaign.
        QSet<qint64> paired;
        for (const ScheduledCampaign& schedule : scheduler.get_overdue_campaigns()) {
            if (running && !scheduler.is_schedule_held(schedule.id.value_or(0)))
                continue;
            const std::optional<Campaign> campaign = m_campaigns.get_by_id(schedule.campaign_id());
            // A schedule whose campaign no longer exists gives the user nothing to decide.
            if (!campaign)
                continue;
            if (campaign->status() == QLatin1String("draft")) {
                // Left by an earlier version: a draft is never sent, so there is nothing to decide.
                try {
                    scheduler.cancel_campaign_runs(m_session, schedule.campaign_id());
                    // Committed draft by draft, so a failure on one rolls back that one and leaves
                    // the earlier cancellations in place. Either way the draft stays out of the
                    // dialog.
                    m_session.commit();
                } catch (const std::exception& e) {
                    m_session.rollback();
                    logger()->error("Failed to cancel the schedules of draft {}: {}", schedule.campaign_id(), e.what());
                    continue;
                }
                logger()->warn("Campaign {} is a draft: its overdue schedule {} was cancelled", schedule.campaign_id(),
                               schedule.id.value_or(0));
                continue;
            }
            pairs.emplace_back(schedule, *campaign);
            paired.insert(schedule.campaign_id());
        }
        // Second pass: campaigns marked as scheduled that the first pass did not pair with a
        // record. The comparison is strict, so one due exactly at now is not yet overdue.
        for (const Campaign& campaign : m_campaigns.get_by_status(CampaignStatus::SCHEDULED)) {
            const qint64 id = campaign.id.value_or(0);
            if (paired.contains(id) || !campaign.scheduled_for() || !(*campaign.scheduled_for() < now))
                continue;
            if (running && !scheduler.is_campaign_held(id))
                continue;
            // This record is made up for the dialog and not stored. handle_decisions recognises
            // such an entry by a schedule id that is not above 0.
            pairs.emplace_back(ScheduledCampaign(id, *campaign.scheduled_for()), campaign);
            logger()->info("Found overdue campaign {} without ScheduledCampaign record", id);
        }
        if (pairs.empty()) {
            logger()->debug("No overdue campaigns found");
            return;
        }
        logger()->info("Found {} overdue scheduled campaigns", pairs.size());
        OverdueCampaignsDialog dialog(pairs, m_window);
        connect(&dialog, &OverdueCampaignsDialog::decisions_made, this, &OverdueCampaignHandler::handle_decisions);
        // Blocks until the dialog is closed; the main window is brought forward after that.
        dialog.exec();
        raiseWindow();
    } catch (const std::exception& e) {
        // A failed check is logged and goes no further, so the caller carries on without the
        // dialog.
        logger()->error("Error checking overdue campaigns: {}", e.what());
    }
}

void OverdueCampaignHandler::handle_decisions(const QList<OverdueCampaignDecision>& decisions) {
    int cancelled = 0;
    int deferred = 0;
    int skipped = 0;
    // Collected here and started after the loop, so that the other decisions are dealt with before
    // the worker begins.
    std::vector<OverdueSendWorker::Item> sends;
    QStringList notDone; // decisions that could not be carried out, with why
    for (const OverdueCampaignDecision& decision : decisions) {
        // Used in messages until the campaign has been loaded; a failure before that still names
        // the campaign by its id.
        QString name = QStringLiteral("Campaign %1").arg(decision.campaign_id);
        // Each decision has its own try, so one that fails is reported and the next still gets its
        // turn.
        try {
            CampaignScheduler& scheduler = get_scheduler(&m_session, ScheduledCampaignSender::scheduler_callback());
            const std::optional<Campaign> campaign = m_campaigns.get_by_id(decision.campaign_id);
            std::optional<ScheduledCampaign> schedule;
            // Stays empty for an entry without a stored schedule and also when the record can no
            // longer be found.
            if (decision.scheduled_campaign_id > 0)
                schedule = BaseRepository<ScheduledCampaign>(m_session).get_by_id(decision.scheduled_campaign_id);
            if (campaign)
                name = QStringLiteral("'%1'").arg(campaign->name());

            switch (decision.action) {
            // An item with schedule id 0 is a send without a schedule record, identified by its
            // campaign alone.
            case OverdueAction::SEND_NOW:
                logger()->info("User chose to send overdue campaign {} now", decision.campaign_id);
                // Sent later on the worker, through the scheduler's road: the claim there keeps a second
                // runner off it, and a stored schedule gets its history row and next occurrence.
                // Counted as sent only once the worker says it went out.
                sends.push_back({schedule ? decision.scheduled_campaign_id : 0, decision.campaign_id,
                                 campaign ? campaign->name() : QString::number(decision.campaign_id)});
                break;
            case OverdueAction::CANCEL:
                logger()->info("User cancelled overdue campaign {}", decision.campaign_id);
                // A stored schedule is cancelled through the scheduler; a campaign without one has
                // its booking cleared directly. If both are gone there is nothing to undo, and the
                // decision still counts as cancelled.
                if (schedule) {
                    // Cancels only a schedule still pending, returns its campaign to draft and commits.
                    if (!scheduler.cancel_schedule(decision.scheduled_campaign_id)) {
                        logger()->warn("Schedule {} was no longer pending", decision.scheduled_campaign_id);
                        notDone << name + QStringLiteral(": not cancelled, its schedule was no longer pending");
                        // Leaves the switch before the counter, so the summary does not count this
                        // one as cancelled.
                        break;
                    }
                } else if (campaign) {
                    // Committed at once: the sends that follow on the worker must find no write pending here.
                    CampaignScheduler::clear_booking(m_session, decision.campaign_id);
                    m_session.commit();
                    // Comes after the commit: if that throws, the campaign is still held.
                    scheduler.release_campaign(decision.campaign_id);
                }
                ++cancelled;
                break;
            case OverdueAction::SKIP:
                // Still held: the checker leaves it alone, and the next start lists it again; a recurring
                // schedule's later runs go on meanwhile.
                logger()->info("User skipped decision for overdue campaign {}", decision.campaign_id);
                // Without a record there is no run to defer, and the decision is just counted.
                if (schedule)
                    scheduler.defer_missed_run(decision.scheduled_campaign_id);
                ++deferred;
                break;
            case OverdueAction::SKIP_RUN:
                logger()->info("User skipped the missed run of overdue campaign {}", decision.campaign_id);
                // Skipping a single run needs a stored schedule, so a missing record is reported
                // in the same way as one no longer pending.
                if (!schedule || !scheduler.skip_missed_run(decision.scheduled_campaign_id)) {
                    notDone << name + QStringLiteral(": not skipped, its schedule was no longer pending");
                    break;
                }
                ++skipped;
                break;
            }
        } catch (const std::exception& e) {
            // Drops the failed decision's uncommitted writes, so that a later commit does not
            // carry half of it.
            m_session.rollback();
            logger()->error("Error handling decision for campaign {}: {}", decision.campaign_id, e.what());
            notDone << name + QStringLiteral(": ") + error_text(e);
        }
    }
    try {
        // Must come before startSends, for the same reason as the commit in the cancel case: the
        // worker should meet no open write from this session.
        m_session.commit();
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Failed to commit overdue decisions: {}", e.what());
        notDone << QStringLiteral("The decisions could not be saved: ") + error_text(e);
    }
    // Sent before the warning box, which blocks, so that listeners can refresh first.
    emit campaigns_changed();
    if (!notDone.isEmpty())
        MessageBox::warning(m_window, QStringLiteral("Overdue Campaigns"),
                            QStringLiteral("These decisions were not carried out:\n\n") +
                                notDone.join(QLatin1Char('\n')));

    if (!sends.empty()) {
        // The counts travel along so that one summary, shown after the sends, covers every kind of
        // decision.
        startSends(std::move(sends), cancelled, deferred, skipped);
        return;
    }
    const QString summary = summary_text(0, {}, cancelled, deferred, skipped);
    if (!summary.isEmpty())
        m_window->statusBar()->showMessage(summary, 5000);
}

QString OverdueCampaignHandler::disk_full_text(const QString& summary) {
    QString text = QStringLiteral("The disk is full: the overdue campaigns could not all be sent, and what was sent "
                                  "may not all have been recorded. Free some space on the disk, then look at the "
                                  "campaigns' history before sending them again.");
    if (!summary.isEmpty())
        text += QStringLiteral("\n\n") + summary;
    return text;
}

// Zero counts are left out. With 2 sent, one failure "A" and 1 deferred the text is "Overdue
// campaigns: 2 sent, 1 failed (A), 1 deferred"; with nothing to tell it is empty, and the callers
// then show no message.
QString OverdueCampaignHandler::summary_text(int sent, const QStringList& failures, int cancelled, int deferred,
                                             int skipped) {
    QStringList parts;
    if (sent > 0)
        parts << QStringLiteral("%1 sent").arg(sent);
    if (!failures.isEmpty())
        parts << QStringLiteral("%1 failed (%2)").arg(failures.size()).arg(failures.join(QStringLiteral("; ")));
    if (cancelled > 0)
        parts << QStringLiteral("%1 cancelled").arg(cancelled);
    if (deferred > 0)
        parts << QStringLiteral("%1 deferred").arg(deferred);
    if (skipped > 0)
        parts << QStringLiteral("%1 skipped").arg(skipped);
    return parts.isEmpty() ? QString() : QStringLiteral("Overdue campaigns: ") + parts.join(QStringLiteral(", "));
}

void OverdueCampaignHandler::startSends(std::vector<OverdueSendWorker::Item> sends, int cancelled, int deferred,
                                        int skipped) {
    CampaignScheduler* scheduler = nullptr;
    try {
        scheduler = &get_scheduler(&m_session, ScheduledCampaignSender::scheduler_callback());
    } catch (const std::exception& e) {
        logger()->error("Error handling overdue sends: {}", e.what());
        return;
    }
    // Blocks until an earlier run has ended, and clears the thread, worker and progress pointers
    // before they are set again below.
    wait_for_sends(); // one run at a time (the dialog is shown once per start)

    // Read before the list is moved into the worker.
    const int total = int(sends.size());
    m_progress = new QProgressDialog(m_window);
    m_progress->setWindowTitle(QStringLiteral("Sending Overdue Campaigns"));
    auto* label = new QLabel(m_progress);
    label->setTextFormat(Qt::PlainText); // campaign names are the user's own text
    m_progress->setLabel(label);
    // The user gets no way to stop the run; the stop request comes from wait_for_sends.
    m_progress->setCancelButton(nullptr);
    m_progress->setRange(0, total);
    m_progress->setMinimumDuration(0);
    // Otherwise reaching the maximum would reset and hide the dialog while the thread is still
    // finishing. Closing it is left to wait_for_sends.
    m_progress->setAutoClose(false);
    m_progress->setAutoReset(false);
    m_progress->setWindowModality(Qt::WindowModal);
    m_progress->show();

    m_thread = new QThread(this);
    // Created without a parent, because Qt does not move an object that has one to another thread.
    m_worker = new OverdueSendWorker(*scheduler, std::move(sends));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &OverdueSendWorker::run);
    // With this as the context object the call is queued to the handler's thread, where the
    // widgets live. The index counts from 0: 0 of 3 shows "Sending campaign 1 of 3", and 3 of 3
    // just fills the bar.
    connect(m_worker, &OverdueSendWorker::progress, this, [this, label](int index, int count, const QString& name) {
        // A queued progress signal can still arrive after wait_for_sends has cleared the dialog.
        if (!m_progress)
            return;
        m_progress->setValue(index);
        if (index < count)
            label->setText(QStringLiteral("Sending campaign %1 of %2: %3").arg(index + 1).arg(count).arg(name));
    });
    // Shared by the two handlers below: the worker's result is put in here and read when the
    // thread ends. If the worker reports nothing, it stays at 0 sent and no failures.
    auto outcome = std::make_shared<std::pair<int, QStringList>>();
    connect(m_worker, &OverdueSendWorker::finished, this, [outcome](int sent, const QStringList& failures) {
        *outcome = {sent, failures};
    });
    // Connected after the handler that stores the result, so the result is in place before the
    // thread is told to end.
    connect(m_worker, &OverdueSendWorker::finished, m_thread, &QThread::quit);
    // The count is noted before the run and compared afterwards; a difference means that writes
    // were refused for lack of disk space in between.
    const int fullDiskBefore = m_session.engine()->fullDiskRefusals();
    connect(m_thread, &QThread::finished, this, [this, outcome, cancelled, deferred, fullDiskBefore, skipped] {
        // The thread has ended by now, so this mainly frees the objects. It comes first so that
        // the modal progress dialog is gone before a message box opens.
        wait_for_sends();
        emit campaigns_changed();
        emit sends_finished();
        const QString summary = summary_text(outcome->first, outcome->second, cancelled, deferred, skipped);
        // A failure stays in view until the next message: it is what the user has to act on.
        if (!summary.isEmpty())
            m_window->statusBar()->showMessage(summary, outcome->second.isEmpty() ? 5000 : 0);
        // A disk that ran full cut the catch-up short and may have kept its runs from being recorded: said now, in
        // a box, not left for the next start's history to call an interruption.
        if (m_session.engine()->fullDiskRefusals() != fullDiskBefore)
            MessageBox::critical(m_window, QStringLiteral("Overdue Campaigns"), disk_full_text(summary));
    });
    // Started last, when every connection is in place, so no signal from the run is missed.
    m_thread->start();
}

// Can be called at any time and more than once; with no run in progress it returns at once.
void OverdueCampaignHandler::wait_for_sends() {
    if (!m_thread)
        return;
    // Called directly from this thread, since the worker's own event loop is not free while run()
    // is busy. quit() then ends that loop, and wait() blocks until the thread is done.
    m_worker->request_stop();
    m_thread->quit();
    m_thread->wait();
    // Keeps the thread's finished signal from reaching the report handler later, when this was
    // called from outside that handler.
    m_thread->disconnect(this);
    // Has to follow wait(): before that, run() may still be using the worker.
    delete m_worker;
    m_worker = nullptr;
    // Deferred because this function may be running inside a handler of this very thread object's
    // signal.
    m_thread->deleteLater();
    m_thread = nullptr;
    if (m_progress) {
        m_progress->close();
        m_progress->deleteLater();
        m_progress = nullptr;
    }
}

} // namespace vonnel
