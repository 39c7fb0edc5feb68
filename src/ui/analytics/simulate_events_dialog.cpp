/*
 * Lets the user choose a campaign and four rates, then runs a SimulationWorker and follows it to
 * its end. _start_simulation checks the choice, asks before a reset, locks the campaign and reset
 * controls and gives the worker to m_run. The worker's signals come back through the event loop
 * and end in one of three handlers, each of which calls m_run.end() first: finished accepts the
 * dialog, an error makes it usable again, cancelled rejects it. requestCancel only asks the worker
 * to stop and leaves the closing to those handlers.
 */
#include "ui/analytics/simulate_events_dialog.h"

#include "services/scheduler/timezone_utils.h"
#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.simulate_events_dialog");
}

} // namespace

SimulateEventsDialog::SimulateEventsDialog(Session& session, std::vector<Campaign> campaigns, QWidget* parent)
    : HelpButtonMixin(parent), m_session(session), m_campaigns(std::move(campaigns)) {
    setWindowTitle(QStringLiteral("Simulate Delivery Events"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto* intro = plain_label(QStringLiteral("Generate simulated delivery events for testing analytics.\n"
                                             "This will create realistic open, click, and bounce events."),
                              this);
    intro->setWordWrap(true);
    set_themed_style_sheet(intro, QStringLiteral("color: #666;"));
    layout->addWidget(intro);

    auto* campaignGroup = new QGroupBox(QStringLiteral("Campaign"), this);
    auto* campaignForm = new QFormLayout(campaignGroup);
    m_campaignBox = new QComboBox(campaignGroup);
    m_campaignBox->setObjectName(QStringLiteral("campaignBox"));
    // Campaign names can be long; the list elides them instead of widening the dialog past the screen.
    m_campaignBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_campaignBox->setMinimumContentsLength(30);
    for (const Campaign& c : m_campaigns) {
        // The day it was sent where the program shows its times, as the other lists give it.
        const QString sent = c.sent_at() ? format_zoned_date(*c.sent_at()) : QStringLiteral("N/A");
        // The id travels as the item's data, and _start_simulation reads it back from there, so
        // the shown text can change freely. Every campaign passed in must have its id set.
        m_campaignBox->addItem(QStringLiteral("%1 (sent: %2)").arg(c.name(), sent), QVariant::fromValue(*c.id));
    }
    campaignForm->addRow(QStringLiteral("Select Campaign:"), m_campaignBox);
    layout->addWidget(campaignGroup);

    auto* params = new QGroupBox(QStringLiteral("Simulation Parameters"), this);
    auto* paramsForm = new QFormLayout(params);
    // The fields hold percentages; config() turns them into fractions.
    m_deliveryRate = rateField(95.0, QStringLiteral("deliveryRate"));
    m_openRate = rateField(25.0, QStringLiteral("openRate"));
    m_clickRate = rateField(10.0, QStringLiteral("clickRate"));
    m_bounceRate = rateField(2.0, QStringLiteral("bounceRate"));
    paramsForm->addRow(QStringLiteral("Delivery Rate:"), m_deliveryRate);
    paramsForm->addRow(QStringLiteral("Open Rate:"), m_openRate);
    paramsForm->addRow(QStringLiteral("Click Rate:"), m_clickRate);
    paramsForm->addRow(QStringLiteral("Bounce Rate:"), m_bounceRate);
    layout->addWidget(params);

    m_resetBox = new QCheckBox(QStringLiteral("Reset before simulating"), this);
    m_resetBox->setObjectName(QStringLiteral("resetBox"));
    m_resetBox->setToolTip(QStringLiteral("Delete earlier simulated events and reset the delivery statuses they "
                                          "changed to SENT.\nUse this to re-run simulation on the same campaign."));
    layout->addWidget(m_resetBox);

    m_progressArea = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(m_progressArea);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progressLabel = plain_label(QStringLiteral("Simulating events..."), m_progressArea);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    m_progressBar = new QProgressBar(m_progressArea);
    // %v is the bar's current value and %m its maximum, which _on_progress fills from the worker's
    // counts.
    m_progressBar->setFormat(QStringLiteral("%v / %m emails"));
    progressLayout->addWidget(m_progressLabel);
    progressLayout->addWidget(m_progressBar);
    // Label and bar share this parent, so one call hides or shows both. It stays hidden until a
    // run starts.
    m_progressArea->hide();
    layout->addWidget(m_progressArea);

    auto* buttons = new QDialogButtonBox(this);
    m_simulateButton = buttons->addButton(QStringLiteral("Simulate"), QDialogButtonBox::AcceptRole);
    m_simulateButton->setObjectName(QStringLiteral("simulateButton"));
    // The plain QPushButton rule would also colour the button while it is disabled, as it is
    // during a run, so the rule for that state is appended.
    set_themed_style_sheet(
        m_simulateButton,
        QStringLiteral("QPushButton { background-color: #9b59b6; color: white; padding: 8px 16px; border: none; "
                       "border-radius: 4px; } QPushButton:hover { background-color: #8e44ad; }") +
            disabled_button_rule());
    m_cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    connect(m_simulateButton, &QPushButton::clicked, this, &SimulateEventsDialog::_start_simulation);
    connect(m_cancelButton, &QPushButton::clicked, this, &SimulateEventsDialog::reject);
    layout->addWidget(buttons);
    size_to_screen(this);
}

SimulateEventsDialog::~SimulateEventsDialog() = default;

QDoubleSpinBox* SimulateEventsDialog::rateField(double value, const QString& name) {
    auto* field = new QDoubleSpinBox(this);
    field->setObjectName(name);
    // Range and decimals come before the value, because a spin box cuts a value to the range and
    // rounds it to the decimals it has at that moment. The limits also keep the fractions in
    // config() between 0 and 1.
    field->setRange(0.0, 100.0);
    field->setDecimals(1);
    // "95.0%", as the cards write a rate, whatever the computer's locale.
    field->setLocale(QLocale::c());
    field->setSuffix(QStringLiteral("%"));
    field->setValue(value);
    return field;
}

// An open rate shown as 25.0% becomes 0.25. The event delay has no field in the dialog and comes
// straight from its member.
SimulationConfig SimulateEventsDialog::config() const {
    SimulationConfig c;
    c.delivery_rate = m_deliveryRate->value() / 100.0;
    c.open_rate = m_openRate->value() / 100.0;
    c.click_rate = m_clickRate->value() / 100.0;
    c.bounce_rate = m_bounceRate->value() / 100.0;
    c.event_delay_ms = m_eventDelayMs;
    return c;
}

void SimulateEventsDialog::_start_simulation() {
    // One run at a time: a further call while one is going on does nothing.
    if (m_run.running())
        return;
    // An empty list has no current data, so without campaigns no run can start.
    const QVariant data = m_campaignBox->currentData();
    if (!data.isValid())
        return;
    const qint64 campaignId = data.toLongLong();
    const bool reset = m_resetBox->isChecked();
    // The question is asked only when the reset box is ticked, and No is the default button. An
    // answer other than Yes leaves the dialog as it was, since nothing has been locked or shown
    // yet.
    if (reset && MessageBox::question(this, QStringLiteral("Reset Before Simulating"),
                                      QStringLiteral("The earlier simulated events of \"%1\" will be deleted and the "
                                                     "delivery statuses they changed set back to SENT.\n"
                                                     "Events from SendGrid and failed or unsubscribed deliveries "
                                                     "are kept.\n\nContinue?")
                                          .arg(m_campaignBox->currentText()),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;

    m_progressArea->show();
    m_simulateButton->setEnabled(false);
    m_campaignBox->setEnabled(false);
    m_resetBox->setEnabled(false);
    // A range of 0 to 0 makes the bar show a busy animation, which lasts until the first progress
    // signal brings a real total.
    m_progressBar->setRange(0, 0);
    m_progressLabel->setText(reset ? QStringLiteral("Resetting previous data...")
                                   : QStringLiteral("Simulating events..."));

    // config() is read here, once. The rate fields stay enabled during the run, but editing them
    // no longer affects this worker.
    auto* worker = m_run.adopt(new SimulationWorker(m_session, campaignId, config(), reset));
    if (m_seed)
        worker->set_seed(*m_seed);
    // Queued connections run the handlers from the event loop of the dialog's thread, whichever
    // thread the worker emits in, so they may touch the widgets. They are made before start() so
    // that no early signal is missed.
    connect(worker, &SimulationWorker::progress, this, &SimulateEventsDialog::_on_progress, Qt::QueuedConnection);
    connect(worker, &SimulationWorker::finished, this, &SimulateEventsDialog::_on_finished, Qt::QueuedConnection);
    connect(worker, &SimulationWorker::error, this, &SimulateEventsDialog::_on_error, Qt::QueuedConnection);
    connect(worker, &SimulationWorker::cancelled, this, &SimulateEventsDialog::_on_cancelled, Qt::QueuedConnection);
    logger()->info("Starting simulation for campaign {}", campaignId);
    m_run.start();
}

// Progress queued before a cancel can still arrive after it. The disabled Cancel button serves as
// the mark for that state; without the test, the "Cancelling..." text would be overwritten.
void SimulateEventsDialog::_on_progress(int current, int total) {
    if (!m_cancelButton->isEnabled())
        return; // cancelling: the label says so
    m_progressLabel->setText(QStringLiteral("Simulating events..."));
    m_progressBar->setMaximum(total);
    m_progressBar->setValue(current);
}

// Undoes the locking of _start_simulation. Cancel must be enabled again too: an error can arrive
// after a cancel was requested, and _on_progress would ignore the whole next run if the button
// stayed disabled.
void SimulateEventsDialog::setIdle() {
    m_progressArea->hide();
    m_simulateButton->setEnabled(true);
    m_campaignBox->setEnabled(true);
    m_resetBox->setEnabled(true);
    m_cancelButton->setEnabled(true);
}

// The run is ended before the message box opens, so it is already over while the user reads the
// figures. The dialog closes as accepted only once the box is dismissed.
void SimulateEventsDialog::_on_finished(const SimulationResult& result) {
    m_run.end();
    MessageBox::information(this, QStringLiteral("Simulation Complete"),
                            QStringLiteral("Simulation finished successfully!\n\n"
                                           "Emails processed: %1\nDelivered: %2\nOpened: %3\nClicked: %4\n"
                                           "Bounced: %5\nEvents created: %6")
                                .arg(result.total_emails)
                                .arg(result.delivered)
                                .arg(result.opened)
                                .arg(result.clicked)
                                .arg(result.bounced)
                                .arg(result.events_created));
    accept();
}

// The dialog stays open with its campaign and rates unchanged, so the user can try again without
// entering them anew.
void SimulateEventsDialog::_on_error(const QString& message) {
    m_run.end();
    MessageBox::critical(this, QStringLiteral("Simulation Error"),
                         QStringLiteral("An error occurred during simulation:\n\n") + message);
    setIdle();
}

// Naming QDialog's version calls it directly, past any override of reject, so the dialog closes
// without another round of cancelling.
void SimulateEventsDialog::_on_cancelled() {
    m_run.end();
    QDialog::reject();
}

// Needs a run in progress, since the worker is used directly. The dialog stays open until the
// worker reports back. If its finished or error signal was already queued, that handler ends the
// run instead of _on_cancelled.
void SimulateEventsDialog::requestCancel() {
    m_run.worker()->cancel();
    m_progressLabel->setText(QStringLiteral("Cancelling..."));
    m_cancelButton->setEnabled(false);
}

} // namespace vonnel
