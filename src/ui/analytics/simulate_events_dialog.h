#pragma once

#include "models/campaign.h"
#include "services/sendgrid/simulation_config.h"
#include "services/sendgrid/simulation_result.h"
#include "ui/analytics/simulation_worker.h"
#include "ui/components/worker_dialog.h"
#include "ui/components/worker_thread.h"
#include "ui/mixins/help_button_mixin.h"

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace vonnel {

class Session;

// Generates believable delivery events for one sent campaign on a worker thread. Cancel asks a running
// worker to stop; the dialog stays until it has ended.
class SimulateEventsDialog : public HelpButtonMixin<SimulateEventsDialog, WorkerDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "simulate_events";
    // campaigns: the sent campaigns, newest send time first.
    SimulateEventsDialog(Session& session, std::vector<Campaign> campaigns, QWidget* parent = nullptr);
    ~SimulateEventsDialog() override;

    // The configuration the fields describe.
    SimulationConfig config() const;
    bool is_running() const override { return m_run.running(); }
    // Repeatable draws (tests).
    void set_seed(quint64 seed) { m_seed = seed; }
    // Tests run without the pause after each row.
    void set_event_delay_ms(int ms) { m_eventDelayMs = ms; }

private slots:
    void _start_simulation();
    void _on_progress(int current, int total);
    void _on_finished(const vonnel::SimulationResult& result);
    void _on_error(const QString& message);
    void _on_cancelled();

private:
    QDoubleSpinBox* rateField(double value, const QString& name);
    void setIdle();
    void requestCancel() override;

    Session& m_session;
    std::vector<Campaign> m_campaigns;
    QComboBox* m_campaignBox;
    QDoubleSpinBox* m_deliveryRate;
    QDoubleSpinBox* m_openRate;
    QDoubleSpinBox* m_clickRate;
    QDoubleSpinBox* m_bounceRate;
    QCheckBox* m_resetBox;
    QWidget* m_progressArea;
    QLabel* m_progressLabel;
    QProgressBar* m_progressBar;
    QPushButton* m_simulateButton;
    QPushButton* m_cancelButton;
    WorkerThread<SimulationWorker> m_run;
    std::optional<quint64> m_seed;
    int m_eventDelayMs = 50;
};

} // namespace vonnel
