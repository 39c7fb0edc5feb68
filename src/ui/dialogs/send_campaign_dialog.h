#pragma once

#include "models/campaign.h"
#include "services/batch_result.h"
#include "services/interrupted_send_recovery.h"
#include "services/send_progress.h"
#include "ui/components/worker_thread.h"
#include "ui/dialogs/pre_send_checks.h"
#include "ui/dialogs/send_outcome_text.h"
#include "ui/dialogs/send_worker.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;

namespace vonnel {

class Session;
class EmailSenderProtocol;
class RateLimiter;

// Sends one campaign with live progress. Without a sender its configuration check fails and Send stays disabled.
// The send runs on a SendWorker in a thread of its own with its own session; the dialog touches the campaign
// again only after that thread has ended.
class SendCampaignDialog
    : public HelpButtonMixin<SendCampaignDialog, GeometryPersistenceMixin<SendCampaignDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "send_campaign";
    static constexpr const char* GEOMETRY_ID = "send_campaign";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 700;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 550;

    enum Page { CONFIRM_PAGE = 0, PROGRESS_PAGE = 1, RESULT_PAGE = 2 };

    // How the last send ended.
    using Outcome = SendOutcome;
    using Check = PreSendCheck;

    // Everyone the campaign reaches, or (a sent campaign) only its recipients whose delivery failed.
    enum class Scope { ALL, FAILED_ONLY };

    SendCampaignDialog(Session& session, Campaign campaign, std::shared_ptr<EmailSenderProtocol> sender,
                       std::shared_ptr<RateLimiter> rate_limiter, std::optional<qint64> segment_id,
                       QWidget* parent = nullptr, Scope scope = Scope::ALL);
    ~SendCampaignDialog() override;

    const std::vector<qint64>& recipient_ids() const { return m_recipientIds; }
    // How the recipients divide for this send: still to send, already received, in doubt.
    const InterruptedSendRecovery::ResumeCounts& resume_counts() const { return m_resume; }
    // Some recipients already have this campaign (or this occurrence of it).
    bool is_resume() const { return m_resume.received > 0 || m_resume.in_doubt > 0; }
    const std::vector<Check>& checks() const { return m_checks; }
    int current_page() const;
    bool is_sending() const { return m_run.running(); }
    Outcome outcome() const { return m_outcome; }
    const BatchResult& last_result() const { return m_lastResult; }

    QLabel* recipient_count_label() const { return m_countLabel; }
    QLabel* recipient_detail_label() const { return m_detailLabel; }
    QCheckBox* permanent_refusals_box() const { return m_permanentBox; }
    QLabel* rate_warning_label() const { return m_rateWarning; }
    // The failed checks in one notice beside the buttons, in view at any size; hidden when every check passes.
    QLabel* blocked_label() const { return m_blockedLabel; }
    QLabel* from_label() const { return m_fromLabel; }
    QLabel* subject_label() const { return m_subjectLabel; }
    QPushButton* send_button() const { return m_sendButton; }
    QPushButton* stop_button() const { return m_stopButton; }
    QProgressBar* progress_bar() const { return m_progressBar; }
    QLabel* sent_label() const { return m_sentLabel; }
    QLabel* failed_label() const { return m_failedLabel; }
    QLabel* remaining_label() const { return m_remainingLabel; }
    QLabel* left_out_label() const { return m_leftOutLabel; }
    QPlainTextEdit* log_view() const { return m_log; }
    QLabel* result_header() const { return m_resultHeader; }
    QLabel* result_detail() const { return m_resultDetail; }
    QGroupBox* errors_group() const { return m_errorsGroup; }
    QLabel* errors_label() const { return m_errorsLabel; }
    QLabel* result_sent_label() const { return m_resultSent; }
    QLabel* result_left_out_label() const { return m_resultLeftOut; }
    // One line that says how the last send ended, as the status bar shows it.
    const QString& status_summary() const { return m_statusSummary; }

    void _on_send();
    void _on_stop();

    void reject() override;

signals:
    // Emitted once when a send ends; success means at least one message out, none failed and none left queued.
    // summary is status_summary(), for the status bar.
    void send_completed(qint64 campaign_id, bool success, const QString& summary);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildConfirmPage();
    QWidget* buildProgressPage();
    QWidget* buildResultPage();
    void loadRecipients();
    // Takes those refused for good into a send of the failures, or leaves them out.
    void choosePermanentRefusals(bool include);
    // Send Now is enabled when the checks pass and someone is left to send to; the notice says why not.
    void updateSendable();
    void runChecks();
    void appendLog(const QString& line);
    // Asks the worker to stop after its current row and shows that on the progress page.
    void stopWorker();
    // True when the user agreed to stop; the dialog then closes once the worker has ended.
    bool askToCancelForClose();
    void onProgress(const SendProgress& progress);
    void onBatchComplete(const BatchResult& result);
    void onFinished(const BatchResult& result);
    void onError(const QString& message);
    // Sets the campaign's final status; false when that failed (it is then retried until it is stored).
    bool finishStatus(const std::optional<QString>& status);
    void showResult(Outcome outcome, const BatchResult& result, int remaining);
    void emitCompleted(bool success);

    Session& m_session;
    Campaign m_campaign;
    std::shared_ptr<EmailSenderProtocol> m_sender;
    std::shared_ptr<RateLimiter> m_rateLimiter;
    std::optional<qint64> m_segmentId;
    Scope m_scope = Scope::ALL;
    std::vector<qint64> m_recipientIds;
    InterruptedSendRecovery::ResumeCounts m_resume;
    std::optional<SendProgress> m_progressBase; // the counts right after queueing
    std::vector<Check> m_checks;

    WorkerThread<SendWorker> m_run;
    bool m_closeWhenDone = false;
    Outcome m_outcome = Outcome::NONE;
    BatchResult m_lastResult;
    SendProgress m_lastProgress;
    QString m_statusError; // why the final status could not be stored
    QString m_statusSummary;

    QStackedLayout* m_stack = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_subjectLabel = nullptr;
    QLabel* m_fromLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_detailLabel = nullptr;
    QCheckBox* m_permanentBox = nullptr;
    // A send of the failures: those refused for now, and those refused for good (sent only when chosen).
    std::vector<qint64> m_temporaryIds;
    std::vector<qint64> m_permanentIds;
    bool m_checksPassed = false;
    QVBoxLayout* m_checksLayout = nullptr;
    QLabel* m_rateWarning = nullptr;
    QLabel* m_blockedLabel = nullptr;
    QPushButton* m_sendButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_sentLabel = nullptr;
    QLabel* m_failedLabel = nullptr;
    QLabel* m_remainingLabel = nullptr;
    QLabel* m_leftOutLabel = nullptr;
    QPlainTextEdit* m_log = nullptr;
    QPushButton* m_stopButton = nullptr;
    QLabel* m_resultHeader = nullptr;
    QLabel* m_resultIcon = nullptr;
    QLabel* m_resultSent = nullptr;
    QLabel* m_resultFailed = nullptr;
    QLabel* m_resultRetried = nullptr;
    QLabel* m_resultLeftOut = nullptr;
    QLabel* m_resultDetail = nullptr;
    QGroupBox* m_errorsGroup = nullptr;
    QLabel* m_errorsLabel = nullptr;
};

} // namespace vonnel
