#pragma once

#include "services/scheduler/overdue_campaign_decision.h"
#include "ui/dialogs/overdue_campaigns_dialog.h"
#include "ui/scheduling/overdue_send_worker.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <vector>

class QMainWindow;
class QProgressDialog;
class QThread;

namespace vonnel {

class CampaignRepository;
class Session;

// The campaigns whose time passed while the program was closed: the user decides what becomes of each, the
// choices are carried out, and those chosen "Send Now" are sent on a worker; the window's status bar tells what
// came of them.
class OverdueCampaignHandler : public QObject {
    Q_OBJECT
public:
    // window: the parent of the dialogs and the status bar told; the handler lives as its child.
    OverdueCampaignHandler(Session& session, CampaignRepository& campaigns, QMainWindow* window);
    ~OverdueCampaignHandler() override;

    // Lists the overdue campaigns (with a running scheduler, only those it holds) for the user to decide on.
    void check();
    // Carries the decisions out; those another program's lock (or a full disk) kept from it are handed back with
    // why, untouched, for another try. Never throws.
    OverdueCampaignsDialog::Kept carry_out(const QList<OverdueCampaignDecision>& decisions);
    // The same for a caller without the dialog: what is kept is told in a box.
    void handle_decisions(const QList<OverdueCampaignDecision>& decisions);
    // True while the overdue campaigns chosen "Send Now" are being sent on their worker.
    bool sends_running() const { return m_thread != nullptr; }
    // Stops the sends after the campaign being sent and waits for the worker.
    void wait_for_sends();

    // "Overdue campaigns: 1 sent, 1 failed (<name>: <reason>), 1 cancelled, 1 deferred", empty without any.
    static QString summary_text(int sent, const QStringList& failures, int cancelled, int deferred, int skipped);
    // The box when a full disk cut the catch-up short; summary: summary_text's line.
    static QString disk_full_text(const QString& summary);

signals:
    // What the campaign list shows may have changed.
    void campaigns_changed();
    // The sends ended: the subscriber counts may have changed.
    void sends_finished();

private:
    // Sends the overdue campaigns on a worker; the status bar then tells what was really sent and what failed.
    void startSends(std::vector<OverdueSendWorker::Item> sends, int cancelled, int deferred, int skipped);
    void raiseWindow();

    Session& m_session;
    CampaignRepository& m_campaigns;
    QMainWindow* m_window;
    QThread* m_thread = nullptr;
    OverdueSendWorker* m_worker = nullptr;
    QProgressDialog* m_progress = nullptr;
};

} // namespace vonnel
