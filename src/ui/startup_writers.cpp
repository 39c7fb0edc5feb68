/*
 * Runs the work that follows the opening of the main window: interrupted sends are recovered, the
 * scheduler is started, and the user may then be shown both the recovered sends and the overdue
 * campaigns. Recovery and the later check for rows in doubt both fill m_interruptedSends, which
 * showInterruptedSends() shows and then empties. Errors from these steps are logged and not passed
 * on. The owner calls start() once its listeners are connected, and stop() before the session goes
 * away.
 */
#include "ui/startup_writers.h"

#include "models/database.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "services/scheduler/scheduler_manager.h"
#include "ui/dialogs/interrupted_sends_dialog.h"
#include "ui/scheduling/overdue_campaign_handler.h"
#include "utils/logging.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <exception>

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.startup_writers");
    return l;
}
} // namespace

StartupWriters::StartupWriters(Session& session, CampaignRepository& campaigns, QMainWindow* window)
    : QObject(window), m_session(session), m_window(window),
      m_overdue(new OverdueCampaignHandler(session, campaigns, window)) {
    connect(m_overdue, &OverdueCampaignHandler::campaigns_changed, this, &StartupWriters::campaigns_changed);
}

// Does not call stop(): the owner has to do that while the session still lives.
StartupWriters::~StartupWriters() = default;

void StartupWriters::start(bool tell_user) {
    recoverInterruptedSends();
    startScheduler();
    // The delay lets start() return to the event loop first. With this as context, the timer's
    // call is dropped if the object is destroyed before it fires. The overdue check waits until
    // the first dialog has been closed.
    if (tell_user)
        QTimer::singleShot(500, this, [this] {
            showInterruptedSends();
            m_overdue->check();
        });
}

void StartupWriters::startScheduler() {
    try {
        // The callback needs nothing of the window (it opens its own session), so a run that outlives the
        // window cannot reach into it.
        start_scheduler(m_session, ScheduledCampaignSender::scheduler_callback());
        logger()->info("Campaign scheduler started");
    } catch (const std::exception& e) {
        logger()->error("Failed to start scheduler: {}", e.what());
    }
}

void StartupWriters::recoverInterruptedSends() {
    try {
        m_interruptedSends = InterruptedSendRecovery::recover(m_session);
    } catch (const std::exception& e) {
        logger()->error("Error recovering interrupted sends: {}", e.what());
    }
    // Emitted from inside start(), so a listener connected after that call misses it.
    if (!m_interruptedSends.empty())
        emit campaigns_changed();
}

void StartupWriters::showInterruptedSends() {
    if (m_interruptedSends.empty())
        return;
    InterruptedSendsDialog dialog(m_interruptedSends, m_window);
    const bool applied = dialog.exec() == QDialog::Accepted;
    m_window->activateWindow();
    m_window->raise();
    m_interruptedSends.clear();
    if (!applied)
        return; // rows in doubt stay so, and the next start lists them again
    int resolved = 0;
    // Each decision has its own try, so one failing row does not hold up the rest. Of three
    // decisions, one resolved, one answered false and one throwing give a count of 1.
    for (const auto& [deliveryId, choice] : dialog.decisions()) {
        try {
            if (InterruptedSendRecovery::resolve(m_session, deliveryId, choice))
                ++resolved;
        } catch (const std::exception& e) {
            logger()->error("Error resolving delivery {} in doubt: {}", deliveryId, e.what());
        }
    }
    emit campaigns_changed();
    if (resolved > 0)
        m_window->statusBar()->showMessage(QStringLiteral("Interrupted sends: %1 in doubt resolved").arg(resolved),
                                           5000);
}

void StartupWriters::offer_in_doubt(qint64 campaign_id) {
    // Not over the window that tells the run: once it (and whatever is open on top of it) has closed.
    if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        // Queued, so the call comes from the event loop after the dialog has finished, and it
        // looks again for a modal dialog: with two stacked, it waits for one and then the other.
        // Single shot keeps a dialog that is opened again from repeating the offer.
        connect(
            open, &QDialog::finished, this, [this, campaign_id] { offer_in_doubt(campaign_id); },
            Qt::ConnectionType(Qt::SingleShotConnection | Qt::QueuedConnection));
        return;
    }
    try {
        if (std::optional<InterruptedSend> send = InterruptedSendRecovery::in_doubt_of(m_session, campaign_id))
            m_interruptedSends = {std::move(*send)};
    } catch (const std::exception& e) {
        logger()->error("Error reading the rows in doubt of campaign {}: {}", campaign_id, e.what());
    }
    showInterruptedSends();
}

void StartupWriters::stop() {
    m_overdue->wait_for_sends();
    // The scheduler borrowed this window's session: it goes with the window.
    shutdown_scheduler();
}

} // namespace vonnel
