#pragma once

#include "models/campaign.h"
#include "ui/analytics/sync_events_worker.h"
#include "services/sendgrid/sync_result.h"
#include "ui/components/worker_dialog.h"
#include "ui/components/worker_thread.h"
#include "ui/mixins/help_button_mixin.h"

#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;

namespace vonnel {

class CredentialStore;
class Session;

// Pulls delivery events for recently sent campaigns from the SendGrid Email Activity API on a worker thread.
// Cancel asks a running worker to stop; the dialog stays until it has ended. A run in which every campaign
// failed is reported as a failure and leaves the dialog open for another try.
class SyncEventsDialog : public HelpButtonMixin<SyncEventsDialog, WorkerDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "sync_events";
    // credentials: the store the API key is read from (a store of the dialog's own when absent).
    SyncEventsDialog(Session& session, std::vector<Campaign> campaigns, QWidget* parent = nullptr,
                     CredentialStore* credentials = nullptr);
    ~SyncEventsDialog() override;

    // Summary text of a run, as the closing message box shows it.
    static QString summary_text(const SyncResult& result);
    bool is_running() const override { return m_run.running(); }
    // Events the last finished run stored (0 before any).
    int events_created() const { return m_eventsCreated; }
    // Tests shorten the Activity request's time-out.
    void set_timeout_seconds(int seconds) { m_timeoutSeconds = seconds; }

signals:
    void auth_failed();

private slots:
    void _start_sync();
    void _on_finished(const vonnel::SyncResult& result);
    void _on_error(const QString& message);
    void _on_cancelled();

private:
    void requestCancel() override;
    // After a run that brought nothing in: Sync Now again, Progress hidden.
    void returnToIdle();

    Session& m_session;
    std::vector<Campaign> m_campaigns;
    CredentialStore* m_credentials;
    QGroupBox* m_progressGroup;
    QLabel* m_progressLabel;
    QPushButton* m_syncButton;
    QPushButton* m_cancelButton;
    WorkerThread<SyncEventsWorker> m_run;
    bool m_authFailed = false;
    int m_eventsCreated = 0;
    int m_timeoutSeconds;
};

} // namespace vonnel
