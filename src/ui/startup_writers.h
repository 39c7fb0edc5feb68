#pragma once

#include "services/interrupted_send_recovery.h"

#include <QObject>
#include <vector>

class QMainWindow;

namespace vonnel {

class CampaignRepository;
class OverdueCampaignHandler;
class Session;

// What writes of itself once the program has started: the recovery of sends a crash cut off, the scheduler on
// the window's session, and the overdue check; the user hears of the recovered sends and the overdue campaigns.
class StartupWriters : public QObject {
    Q_OBJECT
public:
    // window: the parent of the dialogs and the status bar told; the writers live as its child.
    StartupWriters(Session& session, CampaignRepository& campaigns, QMainWindow* window);
    ~StartupWriters() override;

    // Recovers interrupted sends and starts the scheduler; tell_user: then, shortly after, shows what was recovered
    // and the overdue campaigns.
    void start(bool tell_user);
    // Waits for the overdue sends and stops the scheduler (it borrowed the window's session).
    void stop();

    // After a send by hand: its rows in doubt (an answer lost after the message went out) are offered as soon as the
    // window that reported the run has closed, as those of a crash are at start. Nothing is shown when it left none.
    void offer_in_doubt(qint64 campaign_id);

    OverdueCampaignHandler& overdue() const { return *m_overdue; }
    const std::vector<InterruptedSend>& interrupted_sends() const { return m_interruptedSends; }

signals:
    // What the campaign list shows may have changed.
    void campaigns_changed();

private:
    void startScheduler();
    // Before the scheduler starts: sends a crash cut off become resumable; the user hears of them at start.
    void recoverInterruptedSends();
    // Tells the user of the sends recovered at start and carries out the choices for rows in doubt.
    void showInterruptedSends();

    Session& m_session;
    QMainWindow* m_window;
    OverdueCampaignHandler* m_overdue;
    std::vector<InterruptedSend> m_interruptedSends;
};

} // namespace vonnel
