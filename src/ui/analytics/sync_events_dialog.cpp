/*
 * Lets the user start one event sync at a time and reports how it ended. _start_sync checks the
 * key and the campaign list, switches the widgets to their running state and starts a
 * SyncEventsWorker through m_run. The worker's signals come back queued to this thread, where each
 * closing slot first calls m_run.end(), then either closes the dialog or calls returnToIdle for
 * another try. requestCancel only asks the worker to stop, and the dialog closes later, in
 * _on_cancelled.
 */
#include "ui/analytics/sync_events_dialog.h"

#include "services/credential_store.h"
#include "services/sendgrid/activity_poller.h"
#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.sync_events_dialog");
}

} // namespace

// A store passed in stays with the caller, while one made here is a child of the dialog and is
// deleted with it.
SyncEventsDialog::SyncEventsDialog(Session& session, std::vector<Campaign> campaigns, QWidget* parent,
                                   CredentialStore* credentials)
    : HelpButtonMixin(parent), m_session(session), m_campaigns(std::move(campaigns)),
      m_credentials(credentials ? credentials : new CredentialStore(this)),
      m_timeoutSeconds(ActivityPoller::DEFAULT_TIMEOUT_SECONDS) {
    setWindowTitle(QStringLiteral("Sync Events from SendGrid"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* settings = new QGroupBox(QStringLiteral("Sync Settings"), this);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsLayout->setSpacing(12);
    auto* info = plain_label(QStringLiteral("Sync delivery events from SendGrid Activity API.\n\n"
                                            "This will fetch open, click, bounce, and delivery events\n"
                                            "for your sent campaigns and update analytics.\n\n"
                                            "Note: SendGrid Activity API has a 7-day retention limit."),
                             settings);
    info->setWordWrap(true);
    set_themed_style_sheet(info, QStringLiteral("color: #666; padding: 8px;"));
    settingsLayout->addWidget(info);
    auto* count = plain_label(QStringLiteral("Campaigns to sync: %1").arg(m_campaigns.size()), settings);
    count->setObjectName(QStringLiteral("campaignCount"));
    set_themed_style_sheet(count, QStringLiteral("font-weight: bold; font-size: 1.1em; padding: 8px;"));
    settingsLayout->addWidget(count);
    layout->addWidget(settings);

    m_progressGroup = new QGroupBox(QStringLiteral("Progress"), this);
    auto* progressLayout = new QVBoxLayout(m_progressGroup);
    m_progressLabel = plain_label(QStringLiteral("Starting sync..."), m_progressGroup);
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressLayout->addWidget(m_progressLabel);
    auto* bar = new QProgressBar(m_progressGroup);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, since progress
    // arrives as text without a total.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    progressLayout->addWidget(bar);
    m_progressGroup->hide();
    layout->addWidget(m_progressGroup);
    layout->addStretch();

    auto* buttons = new QDialogButtonBox(this);
    // The role only places the button: the box's accepted signal is not connected, so a click
    // starts the sync without closing the dialog.
    m_syncButton = buttons->addButton(QStringLiteral("Sync Now"), QDialogButtonBox::AcceptRole);
    m_syncButton->setObjectName(QStringLiteral("syncNowButton"));
    set_themed_style_sheet(
        m_syncButton,
        QStringLiteral("QPushButton { background-color: #3498db; color: white; font-weight: bold; padding: 8px 20px; "
                       "border: none; border-radius: 4px; } QPushButton:hover { background-color: #2980b9; }") +
            disabled_button_rule());
    m_cancelButton = buttons->addButton(QDialogButtonBox::Cancel);
    connect(m_syncButton, &QPushButton::clicked, this, &SyncEventsDialog::_start_sync);
    connect(m_cancelButton, &QPushButton::clicked, this, &SyncEventsDialog::reject);
    layout->addWidget(buttons);
    size_to_screen(this);
}

// A worker still running holds a connection of its own: m_run waits for it rather than kill it mid-write.
SyncEventsDialog::~SyncEventsDialog() = default;

void SyncEventsDialog::_start_sync() {
    // A second start during a run is ignored, so m_run holds one worker at a time.
    if (m_run.running())
        return;
    const std::optional<QString> key = m_credentials->retrieve(CredentialType::SENDGRID_API_KEY);
    // An absent key and an empty one are treated alike. This check and the next come before any
    // widget changes, so an early return leaves the dialog ready for another click.
    if (!key || key->isEmpty()) {
        MessageBox::warning(this, QStringLiteral("API Key Required"),
                            QStringLiteral("SendGrid API key is not configured.\n\n"
                                           "Please go to Settings and enter your SendGrid API key."));
        return;
    }
    if (m_campaigns.empty()) {
        MessageBox::information(this, QStringLiteral("No Campaigns"), QStringLiteral("No sent campaigns to sync."));
        return;
    }
    // The running state begins here; returnToIdle takes it back when a run fails.
    m_progressGroup->show();
    m_syncButton->setEnabled(false);
    m_progressLabel->setText(QStringLiteral("Connecting to SendGrid..."));

    // The worker receives its own copy of the campaigns, so m_campaigns is still complete for a
    // second try. The time-out has to be set before the start, because run() reads it on the other
    // thread.
    auto* worker = m_run.adopt(new SyncEventsWorker(m_session, m_campaigns, *key));
    worker->set_timeout_seconds(m_timeoutSeconds);
    // The worker emits from its own thread, and widgets may be touched only on the GUI thread, so
    // each call is queued to the receiver's thread. Connecting before the start makes sure that
    // even the first signal is delivered.
    connect(worker, &SyncEventsWorker::progress, m_progressLabel, &QLabel::setText, Qt::QueuedConnection);
    connect(worker, &SyncEventsWorker::finished, this, &SyncEventsDialog::_on_finished, Qt::QueuedConnection);
    connect(worker, &SyncEventsWorker::error, this, &SyncEventsDialog::_on_error, Qt::QueuedConnection);
    connect(worker, &SyncEventsWorker::cancelled, this, &SyncEventsDialog::_on_cancelled, Qt::QueuedConnection);
    logger()->info("Starting event sync of {} campaigns", m_campaigns.size());
    m_run.start();
}

// The unmatched line appears only for a count above 0, and at most five errors are written out.
// With 7 errors the heading says 7, five follow and the last line reads "... and 2 more"; with
// exactly 5 there is no such line.
QString SyncEventsDialog::summary_text(const SyncResult& result) {
    QStringList lines = {result.failed() ? QStringLiteral("Sync failed: no campaign could be synced.")
                                         : QStringLiteral("Sync completed!"),
                         QString(), QStringLiteral("Campaigns synced: %1").arg(result.campaigns_synced),
                         QStringLiteral("Events created: %1").arg(result.events_created),
                         QStringLiteral("Deliveries updated: %1").arg(result.deliveries_updated)};
    if (result.events_unmatched > 0)
        lines << QStringLiteral("Events of messages not sent from here (left out): %1").arg(result.events_unmatched);
    if (!result.errors.isEmpty()) {
        lines << QString() << QStringLiteral("Errors (%1):").arg(result.errors.size());
        for (qsizetype i = 0; i < std::min<qsizetype>(5, result.errors.size()); ++i)
            lines << QStringLiteral("  - ") + result.errors.at(i);
        if (result.errors.size() > 5)
            lines << QStringLiteral("  ... and %1 more").arg(result.errors.size() - 5);
    }
    return lines.join(QLatin1Char('\n'));
}

void SyncEventsDialog::_on_finished(const SyncResult& result) {
    // The run is ended before a message box opens, as the box holds this slot until the user
    // closes it.
    m_run.end();
    // The poller's refusal status, not the words of an error line, says the plan lacks the Activity API.
    m_authFailed = result.access_denied;
    // Stored before the branches, so a failed or refused run also replaces the count of an earlier
    // one.
    m_eventsCreated = result.events_created;
    const QString text = summary_text(result);
    // Refused access is tested ahead of failed(), so a run that is both closes the dialog with
    // auth_failed instead of offering another try. The signal goes out before accept(), while the
    // dialog is still open.
    if (m_authFailed) {
        MessageBox::warning(this, QStringLiteral("Sync Limited"), text);
        emit auth_failed();
    } else if (result.failed()) {
        // Nothing came in: the dialog stays for another try and the page keeps the figures it shows.
        MessageBox::critical(this, QStringLiteral("Sync Failed"), text);
        returnToIdle();
        return;
    } else {
        MessageBox::information(this, QStringLiteral("Sync Complete"), text);
    }
    // Reached after a refusal as well as after a success, so an accepted dialog alone does not
    // prove that events came in.
    accept();
}

// Receives what ended the run by an exception. There is no result in this case, so m_eventsCreated
// keeps the value of the last finished run.
void SyncEventsDialog::_on_error(const QString& message) {
    m_run.end();
    MessageBox::critical(this, QStringLiteral("Sync Error"),
                         QStringLiteral("An error occurred during sync:\n\n") + message);
    returnToIdle();
}

// Cancel is enabled again too, because requestCancel may have disabled it before the run failed.
// The label keeps its old text while hidden; _start_sync writes a new one.
void SyncEventsDialog::returnToIdle() {
    m_progressGroup->hide();
    m_syncButton->setEnabled(true);
    m_cancelButton->setEnabled(true);
}

// The qualified call goes straight to QDialog's reject and closes the dialog, without passing
// through an override that could ask for a cancel again.
void SyncEventsDialog::_on_cancelled() {
    m_run.end();
    QDialog::reject();
}

// Needs a run in progress, since the worker is used without a null check. It sets a flag and
// returns at once, so the window stays responsive; disabling the button shows that the request was
// taken.
void SyncEventsDialog::requestCancel() {
    m_run.worker()->cancel();
    m_progressLabel->setText(QStringLiteral("Cancelling... (the current request is finished first)"));
    m_cancelButton->setEnabled(false);
}

} // namespace vonnel
