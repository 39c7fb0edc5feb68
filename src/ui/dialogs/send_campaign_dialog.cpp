/*
 * Takes one campaign from confirmation through sending to its result, on three stacked pages. The
 * constructor builds the pages, loads the recipients and runs the pre-send checks, in that order,
 * since each step fills widgets or reads ids the one before it left. Confirming hands the ids to a
 * worker held by m_run, whose queued signals drive the progress page and end in either onFinished
 * or onError. Both take what they need from the worker before ending the run, store the campaign's
 * status, show the result and announce it. Closing during a send only requests a stop; the dialog
 * goes away once the run has ended.
 */
#include "ui/dialogs/send_campaign_dialog.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/batch_queue.h"
#include "services/campaign_status_retry.h"
#include "services/email_sender_protocol.h"
#include "services/interrupted_send_recovery.h"
#include "services/rate_limiter.h"
#include "services/segmentation/segment_repository.h"
#include "ui/components/button_style.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/tab_order.h"
#include "ui/components/theme_colours.h"
#include "ui/components/window_sizing.h"
#include "ui/components/wrapping_label.h"
#include "utils/logging.h"
#include "utils/number_format.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.dialogs.send_campaign_dialog");
}


} // namespace

// The session is kept by reference and must outlive the dialog; the sender and the rate limiter
// are shared with the worker. Either of them may be null, in which case the confirmation page
// still opens but _on_send() refuses to start.
SendCampaignDialog::SendCampaignDialog(Session& session, Campaign campaign, std::shared_ptr<EmailSenderProtocol> sender,
                                       std::shared_ptr<RateLimiter> rate_limiter, std::optional<qint64> segment_id,
                                       QWidget* parent, Scope scope)
    : HelpButtonMixin(parent), m_session(session), m_campaign(std::move(campaign)), m_sender(std::move(sender)),
      m_rateLimiter(std::move(rate_limiter)), m_segmentId(segment_id), m_scope(scope) {
    // A segment id of 0 means no segment, the same as an empty optional, so the code below needs
    // to test only for the optional.
    if (m_segmentId && *m_segmentId == 0)
        m_segmentId.reset();
    setWindowTitle((m_scope == Scope::FAILED_ONLY ? QStringLiteral("Send to Failed Recipients: %1")
                                                  : QStringLiteral("Send Campaign: %1"))
                       .arg(m_campaign.name()));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    // Pages whose least height counts the confirmation's scrolled summary at its least: the summary scrolls before
    // the dialog outgrows the screen or widens to make room for all of it.
    auto* pages = new QWidget(this);
    m_stack = page_stack(pages);
    // Pages are selected by index later (PROGRESS_PAGE, RESULT_PAGE), so the order of these three
    // calls has to match those constants.
    m_stack->addWidget(buildConfirmPage());
    m_stack->addWidget(buildProgressPage());
    m_stack->addWidget(buildResultPage());
    layout->addWidget(pages);

    // Needs the labels and the checkbox of the confirmation page, and must come before
    // runChecks(), which asks whether there are any recipients.
    loadRecipients();
    runChecks();
    place_in_tab_order(m_checksLayout->parentWidget()); // the checks are made after the buttons
    m_cancelButton->setFocus();
    // A size the user gave it before is kept.
    _restore_geometry();
    size_to_screen(this);
}

// Last resort (the dialog is destroyed without being closed): m_run cancels the worker and waits for it.
SendCampaignDialog::~SendCampaignDialog() = default;

int SendCampaignDialog::current_page() const {
    return m_stack->currentIndex();
}

// Builds the page with its recipient texts empty and its checks box without rows: loadRecipients()
// and runChecks() fill them in. The summary, recipients, checks and quota warning go into a
// scrolled body; the notice about a blocked send and the buttons go below it, outside the
// scrolling.
QWidget* SendCampaignDialog::buildConfirmPage() {
    auto* page = new QWidget(this);
    auto* outer = new QVBoxLayout(page);
    outer->setSpacing(16);
    // Long names, many failed checks or a large font outgrow the window: the summary scrolls, the buttons stay.
    auto* body = new QWidget(page);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the scrolled part the spare height, so the notice and the buttons
    // keep to the bottom.
    outer->addWidget(scroll_body(body, page), 1);

    auto* summary = new QGroupBox(QStringLiteral("Campaign Summary"), page);
    auto* form = new QFormLayout(summary);
    // A name or subject of one long word wraps inside it rather than being cut at the dialog's edge.
    m_nameLabel = new WrappingLabel(summary);
    m_nameLabel->setText(m_campaign.name());
    set_themed_style_sheet(m_nameLabel, QStringLiteral("font-weight: bold;"));
    form->addRow(QStringLiteral("Campaign:"), m_nameLabel);
    m_subjectLabel = new WrappingLabel(summary);
    m_subjectLabel->setText(m_campaign.subject().isEmpty() ? QStringLiteral("(No subject)") : m_campaign.subject());
    form->addRow(QStringLiteral("Subject:"), m_subjectLabel);
    // What the messages will carry: the name the send puts in where none is set; no address, no send.
    const QString fromName = m_campaign.from_name().value_or(QString());
    // Trimmed, so an address made only of spaces counts as missing and the label asks for one
    // instead of showing empty brackets.
    const QString fromEmail = m_campaign.from_email().value_or(QString()).trimmed();
    m_fromLabel = plain_label(
        fromEmail.isEmpty()
            ? QStringLiteral("No sender address: set the From address in the campaign editor (Edit Campaign).")
            : QStringLiteral("%1 <%2>").arg(
                  fromName.isEmpty() ? QString::fromUtf8(BatchQueue::DEFAULT_FROM_NAME) : fromName, fromEmail),
        summary);
    m_fromLabel->setWordWrap(true);
    form->addRow(QStringLiteral("From:"), m_fromLabel);
    layout->addWidget(summary);

    auto* recipients = new QGroupBox(QStringLiteral("Recipients"), page);
    auto* rlayout = new QVBoxLayout(recipients);
    m_countLabel = plain_label(QString(), recipients);
    set_themed_style_sheet(m_countLabel, QStringLiteral("font-size: 1.25em; font-weight: bold;"));
    m_detailLabel = plain_label(QString(), recipients);
    set_themed_style_sheet(m_detailLabel, QStringLiteral("color: #666;"));
    m_detailLabel->setWordWrap(true);
    rlayout->addWidget(m_countLabel);
    rlayout->addWidget(m_detailLabel);
    // A send of the failures reaches those refused for good only when the user says so.
    m_permanentBox = new QCheckBox(recipients);
    m_permanentBox->hide();
    // Hidden until loadRecipients() finds refusals for good. Toggling it rebuilds the recipient
    // list, so the ids are always in step with the box by the time Send Now is clicked.
    connect(m_permanentBox, &QCheckBox::toggled, this, &SendCampaignDialog::choosePermanentRefusals);
    rlayout->addWidget(m_permanentBox);
    layout->addWidget(recipients);

    auto* checks = new QGroupBox(QStringLiteral("Pre-Send Checks"), page);
    // Kept as a member because the rows are added later, by runChecks(); the constructor also
    // reaches the group box through it to set the tab order.
    m_checksLayout = new QVBoxLayout(checks);
    layout->addWidget(checks);

    m_rateWarning = plain_label(QString(), page);
    m_rateWarning->setWordWrap(true);
    set_themed_style_sheet(
        m_rateWarning, QStringLiteral("color: #f39c12; background-color: #fef9e7; padding: 8px; border-radius: 4px;"));
    m_rateWarning->hide();
    layout->addWidget(m_rateWarning);
    layout->addStretch();
    // From here on widgets are added to the page itself, no longer to the scrolled body.
    layout = outer;
    // Tab reaches what the body says, each text scrolled into view in turn: at large fonts the quota warning lies
    // below the fold.
    for (QLabel* text : {m_nameLabel, m_subjectLabel, m_fromLabel, m_countLabel, m_detailLabel, m_rateWarning})
        make_keyboard_readable(text);

    // Outside the scrolling part: what keeps Send Now disabled is in view whatever the size or font.
    m_blockedLabel = plain_label(QString(), page);
    m_blockedLabel->setObjectName(QStringLiteral("sendBlockedNotice"));
    m_blockedLabel->setWordWrap(true);
    set_themed_style_sheet(m_blockedLabel, QStringLiteral("color: #922b21; background-color: #fdedec; border: 1px "
                                                          "solid #e74c3c; padding: 8px; border-radius: 4px;"));
    m_blockedLabel->hide();
    layout->addWidget(m_blockedLabel);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), page);
    cancel->setMinimumWidth(100);
    // A bulk send is not started by Enter: Cancel is the default, and the focus starts there (set once the page is
    // in the dialog: moving it there clears the focus).
    cancel->setDefault(true);
    m_cancelButton = cancel;
    // Goes through this class's reject(), which asks first if a send is running.
    connect(cancel, &QPushButton::clicked, this, &SendCampaignDialog::reject);
    buttons->addWidget(cancel);
    m_sendButton = new QPushButton(QStringLiteral("Send Now"), page);
    m_sendButton->setMinimumWidth(120);
    // Flat, in a green white text reads on: with the native bevel the face was a pale gradient.
    set_themed_style_sheet(m_sendButton, action_button_style("#1e8449", "#27ae60", "8px 16px"));
    connect(m_sendButton, &QPushButton::clicked, this, &SendCampaignDialog::_on_send);
    buttons->addWidget(m_sendButton);
    layout->addLayout(buttons);
    return page;
}

// Builds the page shown while the worker runs. _on_send() resets the bar and the log, onProgress()
// keeps the counts up to date and onBatchComplete() writes the log.
QWidget* SendCampaignDialog::buildProgressPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* header = plain_label(QStringLiteral("Sending Campaign..."), page);
    set_themed_style_sheet(header, QStringLiteral("font-size: 1.4em; font-weight: bold;"));
    layout->addWidget(header);
    m_progressBar = new QProgressBar(page);
    // An equal minimum and maximum make Qt show a busy bar without a value; _on_send() sets the
    // real range.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(true);
    // %v and %m are filled in by QProgressBar itself with the value and the maximum.
    m_progressBar->setFormat(QStringLiteral("%v / %m handled"));
    layout->addWidget(m_progressBar);
    auto* counts = new QHBoxLayout();
    m_sentLabel = plain_label(QStringLiteral("Sent: 0"), page);
    set_themed_style_sheet(m_sentLabel, QStringLiteral("color: #27ae60; font-weight: bold;"));
    m_failedLabel = plain_label(QStringLiteral("Failed: 0"), page);
    set_themed_style_sheet(m_failedLabel, QStringLiteral("color: #e74c3c; font-weight: bold;"));
    m_remainingLabel = plain_label(QStringLiteral("Remaining: 0"), page);
    set_themed_style_sheet(m_remainingLabel, QStringLiteral("color: #7f8c8d;"));
    m_leftOutLabel = plain_label(QString(), page);
    set_themed_style_sheet(m_leftOutLabel, QStringLiteral("color: #7f8c8d;"));
    m_leftOutLabel->hide();
    counts->addWidget(m_sentLabel);
    counts->addWidget(m_failedLabel);
    counts->addWidget(m_remainingLabel);
    counts->addWidget(m_leftOutLabel);
    counts->addStretch();
    layout->addLayout(counts);
    auto* logGroup = new QGroupBox(QStringLiteral("Activity Log"), page);
    auto* logLayout = new QVBoxLayout(logGroup);
    // Plain text only: campaign names and server replies are never read as markup.
    m_log = new QPlainTextEdit(logGroup);
    m_log->setReadOnly(true);
    m_log->setMaximumHeight(150);
    set_themed_style_sheet(m_log, QStringLiteral("QPlainTextEdit { color: #ecf0f1; background-color: #2c3e50; "
                                                 "font-family: monospace; font-size: 0.85em; }"));
    logLayout->addWidget(m_log);
    layout->addWidget(logGroup);
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    m_stopButton = new QPushButton(QStringLiteral("Stop Sending"), page);
    m_stopButton->setMinimumWidth(120);
    // The rule for the disabled look is needed because stopWorker() disables this button while the
    // worker winds down, and the fixed red would otherwise still make it look clickable.
    set_themed_style_sheet(
        m_stopButton,
        QStringLiteral("QPushButton { background-color: #e74c3c; color: white; font-weight: bold; padding: 8px 16px; }"
                       "QPushButton:hover { background-color: #c0392b; }") +
            disabled_button_rule());
    connect(m_stopButton, &QPushButton::clicked, this, &SendCampaignDialog::_on_stop);
    buttons->addWidget(m_stopButton);
    layout->addLayout(buttons);
    return page;
}

// Builds the last page with empty labels; showResult() fills them and hides the lines that have
// nothing to say.
QWidget* SendCampaignDialog::buildResultPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    m_resultHeader = plain_label(QString(), page);
    layout->addWidget(m_resultHeader);
    m_resultIcon = plain_label(QString(), page);
    m_resultIcon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_resultIcon);
    auto* summary = new QGroupBox(QStringLiteral("Summary"), page);
    auto* slayout = new QVBoxLayout(summary);
    m_resultSent = plain_label(QString(), summary);
    set_themed_style_sheet(m_resultSent, QStringLiteral("font-size: 1.1em;"));
    m_resultFailed = plain_label(QString(), summary);
    set_themed_style_sheet(m_resultFailed, QStringLiteral("font-size: 1.1em;"));
    m_resultRetried = plain_label(QString(), summary);
    set_themed_style_sheet(m_resultRetried, QStringLiteral("font-size: 1.1em; color: #666;"));
    m_resultLeftOut = plain_label(QString(), summary);
    m_resultLeftOut->setWordWrap(true);
    set_themed_style_sheet(m_resultLeftOut, QStringLiteral("font-size: 1.1em;"));
    m_resultDetail = plain_label(QString(), summary);
    m_resultDetail->setWordWrap(true);
    set_themed_style_sheet(m_resultDetail, QStringLiteral("font-size: 1.1em;"));
    slayout->addWidget(m_resultSent);
    slayout->addWidget(m_resultFailed);
    slayout->addWidget(m_resultRetried);
    slayout->addWidget(m_resultLeftOut);
    slayout->addWidget(m_resultDetail);
    layout->addWidget(summary);
    m_errorsGroup = new QGroupBox(QStringLiteral("Errors"), page);
    auto* elayout = new QVBoxLayout(m_errorsGroup);
    auto* scroll = new QScrollArea(m_errorsGroup);
    keep_focus_in_view(scroll); // Tab goes to what it holds, which it scrolls into view
    scroll->setMaximumHeight(150);
    // Lets the label take the width of the scroll area, so that long error lines wrap and the area
    // scrolls down rather than sideways.
    scroll->setWidgetResizable(true);
    m_errorsLabel = plain_label(QString(), scroll);
    m_errorsLabel->setWordWrap(true);
    set_themed_style_sheet(m_errorsLabel, QStringLiteral("color: #e74c3c;"));
    scroll->setWidget(m_errorsLabel);
    elayout->addWidget(scroll);
    m_errorsGroup->hide();
    layout->addWidget(m_errorsGroup);
    layout->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), page);
    close->setMinimumWidth(100);
    // The dialog counts as accepted even after a failed send. How the send went is told by
    // send_completed, not by the dialog's result code.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return page;
}

// Works out who would receive the campaign and puts it into words. Starting from the eligible ids,
// a send of the failures keeps those whose delivery failed, while an ordinary send drops those
// refused for good and then counts who already has the campaign. Results are left in
// m_recipientIds, the list given to the worker, and in m_resume.to_send, the number the progress
// bar, the log and the quota warning go by.
void SendCampaignDialog::loadRecipients() {
    QString detail;
    try {
        if (m_segmentId) {
            if (std::optional<Segment> segment = SegmentRepository(m_session).get(*m_segmentId))
                detail = QStringLiteral("Subscribers in segment '%1' with active consent.").arg(segment->name());
            else
                detail = QStringLiteral("All subscribers with active consent (segment not found).");
        } else {
            detail = QStringLiteral("All subscribers with active consent will receive this email.");
        }
        // The starting point for both scopes: the eligible ids are passed on to the calls below,
        // so that consent is taken into account for failed recipients too.
        m_recipientIds = BatchQueue::eligible_subscriber_ids(m_session, m_segmentId);
        if (m_scope == Scope::FAILED_ONLY) {
            m_permanentIds.clear();
            // Splits the failures in two: the returned ids can be tried again, those refused for
            // good arrive in m_permanentIds through the last argument. A campaign that was never
            // saved has no id and therefore no failures.
            m_temporaryIds = m_campaign.id ? BatchQueue::failed_recipient_ids(
                                                 m_session, *m_campaign.id, m_recipientIds,
                                                 InterruptedSendRecovery::occurrence_start(m_session, *m_campaign.id),
                                                 &m_permanentIds)
                                           : std::vector<qint64>();
            // The refused ones start outside the list; choosePermanentRefusals() adds them when
            // the box is ticked.
            m_recipientIds = m_temporaryIds;
            m_resume = {};
            m_resume.to_send = int(m_recipientIds.size());
            detail = QStringLiteral("Only the recipients whose delivery failed, and who still have valid consent: "
                                    "those who received the campaign are not sent it again.");
            if (!m_permanentIds.empty()) {
                // Refused for good ("550 5.1.1 User unknown"): sent again only when the box is ticked.
                detail += QStringLiteral(" %1 of them %2 refused for good by the receiving server (such as "
                                         "\"User unknown\"): sending to them again will most likely fail again.")
                              .arg(grouped(qint64(m_permanentIds.size())),
                                   m_permanentIds.size() == 1 ? QStringLiteral("was") : QStringLiteral("were"));
                m_permanentBox->setText(
                    QStringLiteral("Also send to the %1 refused for good").arg(grouped(qint64(m_permanentIds.size()))));
                m_permanentBox->show();
            }
        } else if (m_campaign.id) {
            const OptDateTime start = InterruptedSendRecovery::occurrence_start(m_session, *m_campaign.id);
            // Those a run refused for good are sent again only from Send to Failed Recipients, when asked.
            std::vector<qint64> refused;
            BatchQueue::failed_recipient_ids(m_session, *m_campaign.id, m_recipientIds, start, &refused);
            if (!refused.empty()) {
                const QSet<qint64> out(refused.begin(), refused.end());
                // The set makes each lookup cheap, so a long list is filtered in one pass. With
                // 1000 eligible and 30 refused, 970 stay in m_recipientIds.
                std::erase_if(m_recipientIds, [&out](qint64 id) { return out.contains(id); });
                detail += QStringLiteral(" %1 refused for good by the receiving server %2 left out: \"Send to Failed "
                                         "Recipients\" sends to them when you ask it to.")
                              .arg(grouped(qint64(refused.size())),
                                   refused.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
            }
            // Counted after the refused ids were taken out, so they do not appear as still to be
            // reached. The ids of those who already received the campaign stay in m_recipientIds:
            // only to_send leaves them out.
            m_resume = InterruptedSendRecovery::resume_counts(m_session, *m_campaign.id, m_recipientIds, start);
        } else
            m_resume.to_send = int(m_recipientIds.size());
    } catch (const std::exception& e) {
        // Shown as no recipients, so the recipient check fails and nothing can be sent.
        logger()->error("Failed to load recipients for campaign {}: {}", m_campaign.id.value_or(0), e.what());
        m_recipientIds.clear();
        m_resume = {};
        detail = QStringLiteral("Could not load the recipients: %1").arg(QString::fromUtf8(e.what()));
    }
    // A resumed send speaks of those it still has to reach, not of the whole list.
    if (is_resume()) {
        // With to_send at 570 and 970 ids in the list this reads "570 remaining of 970
        // recipients".
        m_countLabel->setText(QStringLiteral("%1 remaining of %2 recipients")
                                  .arg(grouped(m_resume.to_send), grouped(qint64(m_recipientIds.size()))));
        detail += QStringLiteral(" %1 already received this campaign.").arg(grouped(m_resume.received));
        if (m_resume.in_doubt > 0)
            detail += QStringLiteral(" %1 in doubt from an interrupted send: not sent again until you decide at the "
                                     "next start.")
                          .arg(grouped(m_resume.in_doubt));
    } else if (m_scope == Scope::FAILED_ONLY) {
        // Counts both kinds of failure whether or not the box is ticked, so this text stays true
        // when the user toggles it.
        m_countLabel->setText(counted(qint64(m_temporaryIds.size() + m_permanentIds.size()), QStringLiteral("recipient"),
                                      QStringLiteral("recipients")) +
                              QStringLiteral(" whose delivery failed"));
    } else {
        m_countLabel->setText(
            counted(qint64(m_recipientIds.size()), QStringLiteral("recipient"), QStringLiteral("recipients")));
    }
    m_detailLabel->setText(detail);
    if (m_rateLimiter) {
        // Looked up once, when the dialog opens. With 200 sends left and 570 to send the warning
        // appears; with 600 left it stays hidden.
        const int left = m_rateLimiter->get_remaining();
        // With nothing left the pre-send check says so instead.
        if (left > 0 && m_resume.to_send > left) {
            // Both %1 take the same number: arg() replaces every occurrence of the lowest
            // placeholder.
            m_rateWarning->setText(QStringLiteral("Warning: You have %1 sends remaining in your daily limit. "
                                                  "Only the first %1 emails will be sent today.")
                                       .arg(left));
            m_rateWarning->show();
        }
    }
}

// Turns each check into a row with a mark, a label and, below it, a note or the reason for the
// failure, and gathers the failures for the notice above the buttons. Rows are only ever added, so
// this is meant to run once per dialog; a second call would list the checks twice.
void SendCampaignDialog::runChecks() {
    // Refusals for good count as recipients here even though the box is still unticked. Otherwise
    // a campaign with nothing but such failures would fail the check for good, and ticking the box
    // could not enable Send Now.
    m_checks = pre_send_checks(m_campaign, !m_recipientIds.empty() || !m_permanentIds.empty(), m_sender != nullptr,
                               m_rateLimiter.get());
    QStringList blocked;
    bool all = true;
    for (const Check& check : m_checks) {
        auto* row = new QHBoxLayout();
        auto* mark = plain_label(check.passed ? QStringLiteral("✓") : QStringLiteral("✗"), this);
        set_themed_style_sheet(mark, check.passed ? QStringLiteral("color: #27ae60; font-weight: bold;")
                                                  : QStringLiteral("color: #e74c3c; font-weight: bold;"));
        auto* label = plain_label(check.label, this);
        if (!check.passed)
            set_themed_style_sheet(label, QStringLiteral("color: #e74c3c;"));
        row->addWidget(mark);
        row->addWidget(label);
        row->addStretch();
        make_keyboard_readable(label);
        // The mark is a separate label, so a screen reader that lands on the text would not tell
        // passed from failed without it.
        label->setAccessibleName(QStringLiteral("%1 %2").arg(mark->text(), check.label));
        m_checksLayout->addLayout(row);
        // A note accompanies a passed check only; a failed one shows its reason instead.
        if (check.passed && !check.note.isEmpty()) {
            auto* note = plain_label(check.note, this);
            make_keyboard_readable(note);
            note->setWordWrap(true);
            set_themed_style_sheet(note, QStringLiteral("color: #7f8c8d;"));
            m_checksLayout->addWidget(note);
        }
        if (!check.passed) {
            auto* why = plain_label(QStringLiteral("- %1").arg(check.failure), this);
            make_keyboard_readable(why);
            why->setWordWrap(true);
            set_themed_style_sheet(why, QStringLiteral("color: #7f8c8d;"));
            m_checksLayout->addWidget(why);
            blocked << QStringLiteral("✗ %1: %2").arg(check.label, check.failure);
        }
        all = all && check.passed;
    }
    // Set before updateSendable(), which reads it. One failed check is enough to keep Send Now
    // disabled, and ticking the box later does not change that.
    m_checksPassed = all;
    if (!blocked.isEmpty()) {
        m_blockedLabel->setText(QStringLiteral("Send Now stays disabled until this is fixed:\n") +
                                blocked.join(QLatin1Char('\n')));
        m_blockedLabel->show();
    }
    updateSendable();
}

// Decides whether Send Now is enabled, after the checks and again on each toggle of the box. With
// 0 failures to retry and 4 refused for good, the button is disabled until the box is ticked,
// which puts the 4 into m_recipientIds.
void SendCampaignDialog::updateSendable() {
    // Every failure was a refusal for good and the box is not ticked: there is no one to send to.
    const bool onlyRefused = m_scope == Scope::FAILED_ONLY && m_recipientIds.empty() && !m_permanentIds.empty();
    m_sendButton->setEnabled(m_checksPassed && !onlyRefused);
    // With a failed check the notice already holds the reasons runChecks() wrote, which must not
    // be overwritten.
    if (!m_checksPassed)
        return;
    // Quotes the text of the checkbox, so the two cannot drift apart. The notice is shown only in
    // the case it describes; otherwise it is hidden again here.
    m_blockedLabel->setText(QStringLiteral("Send Now stays disabled: every one of them was refused for good. Tick "
                                           "\"%1\" to send to them again.")
                                .arg(m_permanentBox->text()));
    m_blockedLabel->setVisible(onlyRefused);
}

// Rebuilds the list from m_temporaryIds each time rather than adding to it, so ticking, clearing
// and ticking again cannot put an id in twice. With 12 to retry and 4 refused, the list goes from
// 12 to 16 and back.
void SendCampaignDialog::choosePermanentRefusals(bool include) {
    m_recipientIds = m_temporaryIds;
    if (include)
        m_recipientIds.insert(m_recipientIds.end(), m_permanentIds.begin(), m_permanentIds.end());
    // Keeps the range of the progress bar and the count in the log equal to the list the worker
    // will get.
    m_resume.to_send = int(m_recipientIds.size());
    updateSendable();
}

void SendCampaignDialog::appendLog(const QString& line) {
    m_log->appendPlainText(line);
    // Scrolls to the end, so the newest line stays in view even if the user had scrolled up.
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

// Asks for confirmation, frees the database for the worker, resets the progress page and starts
// the run. It returns at once: the rest happens in the slots connected below.
void SendCampaignDialog::_on_send() {
    // One run at a time, and only for a saved campaign: the worker finds the campaign by its id,
    // which is dereferenced without a test further down.
    if (m_run.running() || !m_campaign.id)
        return;
    const QString question =
        m_scope == Scope::FAILED_ONLY
            ? QStringLiteral("Are you sure you want to send this campaign again to the %1 recipients whose delivery "
                             "failed?\n\nThis action cannot be undone.")
                  .arg(grouped(qint64(m_recipientIds.size())))
        : is_resume() ? QStringLiteral("Are you sure you want to send this campaign to the %1 remaining recipients (of "
                                       "%2)?\n\nThis action cannot be undone.")
                            .arg(grouped(m_resume.to_send), grouped(qint64(m_recipientIds.size())))
                      : QStringLiteral("Are you sure you want to send this campaign to %1 recipients?\n\n"
                                       "This action cannot be undone.")
                            .arg(grouped(qint64(m_recipientIds.size())));
    // No is the default answer, so pressing Enter twice by accident does not start a bulk send.
    if (MessageBox::question(this, QStringLiteral("Confirm Send"), question, QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::No) != QMessageBox::Yes)
        return;
    // Both are handed to the worker, so neither may be null past this point.
    if (!m_sender || !m_rateLimiter) {
        MessageBox::warning(this, QStringLiteral("Configuration Error"),
                            QStringLiteral("Email service is not configured. Please configure %1 in Settings.")
                                .arg(chosen_provider_name()));
        return;
    }
    // The worker writes on its own connection: nothing of ours may hold the write lock meanwhile.
    if (m_session.inTransaction()) {
        try {
            m_session.commit();
        } catch (const std::exception& e) {
            // A failed commit is rolled back, which gives up the transaction as well: the send
            // goes on, and what was pending on this session is lost.
            m_session.rollback();
            logger()->error("Failed to commit before sending campaign {}: {}", *m_campaign.id, e.what());
        }
    }

    m_stack->setCurrentIndex(PROGRESS_PAGE);
    // A provisional maximum: the first progress report replaces it with the number of rows really
    // queued, if there are any.
    m_progressBar->setRange(0, m_resume.to_send);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(QStringLiteral("%v / %m handled"));
    // Cleared so that the first report of this run becomes its base, not one from an earlier run.
    m_progressBase.reset();
    m_log->clear();
    appendLog(QStringLiteral("Starting send for campaign: %1").arg(m_campaign.name()));
    appendLog(QStringLiteral("Recipients: %1").arg(m_resume.to_send));
    if (is_resume())
        appendLog(QStringLiteral("Already received: %1").arg(m_resume.received));
    appendLog(QString(40, QLatin1Char('-')));

    // m_run looks after the worker from here on; the other methods reach it through
    // m_run.worker(), and only until m_run.end().
    auto* worker = m_run.adopt(new SendWorker(*m_campaign.id, m_recipientIds, m_sender, m_rateLimiter));
    // Has to be set before the start, as the worker may read it as soon as it runs.
    worker->set_failures_only(m_scope == Scope::FAILED_ONLY);
    // Queued, so the slots run in the dialog's thread, where widgets may be touched, and in the
    // order the signals were emitted. All four are connected before the start, so no early signal
    // is missed.
    connect(worker, &SendWorker::progress, this, &SendCampaignDialog::onProgress, Qt::QueuedConnection);
    connect(worker, &SendWorker::batch_complete, this, &SendCampaignDialog::onBatchComplete, Qt::QueuedConnection);
    connect(worker, &SendWorker::finished, this, &SendCampaignDialog::onFinished, Qt::QueuedConnection);
    connect(worker, &SendWorker::error, this, &SendCampaignDialog::onError, Qt::QueuedConnection);
    logger()->info("Starting send of campaign {} to {} recipients", *m_campaign.id, m_recipientIds.size());
    m_run.start();
}

void SendCampaignDialog::_on_stop() {
    if (MessageBox::question(this, QStringLiteral("Stop Sending"),
                             QStringLiteral("Are you sure you want to stop sending?\n\n"
                                            "Emails already sent cannot be recalled."),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The question runs an event loop of its own, so the end of the send may have been handled
    // while it was open; there is then no worker left to cancel.
    if (!m_run.running())
        return;
    stopWorker();
}

// Asks the worker to stop and returns without waiting for it. The result page appears when the
// worker reports its end. A worker must exist when this is called.
void SendCampaignDialog::stopWorker() {
    m_run.worker()->cancel();
    appendLog(QString());
    appendLog(QStringLiteral("[!] Stopping send operation..."));
    // Stays disabled for the rest of the run, so a stop is requested from this button only once.
    m_stopButton->setEnabled(false);
    m_stopButton->setText(QStringLiteral("Stopping..."));
}

// Asks whether to cancel the running send so that the dialog can close. Yes records the wish in
// m_closeWhenDone and stops the worker; the actual closing is left to onFinished() or onError().
// Returns whether a close is now pending.
bool SendCampaignDialog::askToCancelForClose() {
    // The user has already agreed: closing again while the worker winds down does not repeat the
    // question.
    if (m_closeWhenDone)
        return true;
    if (MessageBox::question(this, QStringLiteral("Cancel Send"),
                             QStringLiteral("A send operation is in progress. Are you sure you want to cancel?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    m_closeWhenDone = true;
    stopWorker();
    return true;
}

void SendCampaignDialog::closeEvent(QCloseEvent* event) {
    if (m_run.running()) {
        // The dialog closes once the worker has finished its row and the end of the send is handled.
        askToCancelForClose();
        // Ignored whatever the answer was: the dialog must stay until the worker has reported its
        // end.
        event->ignore();
        return;
    }
    HelpButtonMixin::closeEvent(event);
}

// Reached by the Cancel button and by Escape. While a send runs it takes the same way as closing
// the window, so neither can leave the worker behind.
void SendCampaignDialog::reject() {
    if (m_run.running()) {
        askToCancelForClose(); // Escape asks as closing does
        return;
    }
    HelpButtonMixin::reject();
}

// Shows the latest counts. The bar and its text speak of this run only, the labels below of the
// totals as reported. If the first report says 400 sent and 170 remaining and a later one 430 sent
// and 2 failed more, the bar stands at 32 of 170 while the label reads "Sent: 430".
void SendCampaignDialog::onProgress(const SendProgress& progress) {
    // Kept for the end of the run: onFinished() and onError() take the number of remaining rows
    // from it.
    m_lastProgress = progress;
    // The bar counts the rows this run handled, whatever became of them, against those queued for it: the
    // base is taken right after queueing, so rows of earlier sends stay out and a finished run ends full.
    if (!m_progressBase) {
        m_progressBase = progress;
        // With nothing remaining the earlier maximum stays, since a maximum of 0 would turn the
        // bar into a busy indicator.
        if (progress.remaining > 0)
            m_progressBar->setMaximum(progress.remaining);
    }
    const int sent = progress.sent - m_progressBase->sent;
    const int failed = progress.failed - m_progressBase->failed;
    const int leftOut = progress.left_out - m_progressBase->left_out;
    // Capped because QProgressBar ignores a value beyond its maximum, which would leave the bar
    // standing at its last position.
    m_progressBar->setValue(std::min(sent + failed + leftOut, m_progressBar->maximum()));
    // arg() fills in only the numbered placeholders, so %v and %m are left for the bar.
    m_progressBar->setFormat(
        QStringLiteral("%v / %m handled: %1 sent, %2 failed, %3 left out").arg(sent).arg(failed).arg(leftOut));
    m_sentLabel->setText(QStringLiteral("Sent: %1").arg(progress.sent));
    m_failedLabel->setText(QStringLiteral("Failed: %1").arg(progress.failed));
    m_remainingLabel->setText(QStringLiteral("Remaining: %1").arg(progress.remaining));
    m_leftOutLabel->setText(QStringLiteral("Left out: %1").arg(progress.left_out));
    m_leftOutLabel->setVisible(progress.left_out > 0);
}

// Writes a batch to the activity log: a line of counts, a line about recipients to be tried again
// later, and the last errors. The reasons for leaving recipients out are added in brackets when
// there are any to give.
void SendCampaignDialog::onBatchComplete(const BatchResult& result) {
    QString line = QStringLiteral("Batch processed: %1 sent, %2 failed").arg(result.sent).arg(result.failed);
    if (result.left_out() > 0)
        line += left_out_reasons(result).isEmpty()
                    ? QStringLiteral(", %1 left out").arg(result.left_out())
                    : QStringLiteral(", %1 left out (%2)").arg(result.left_out()).arg(left_out_reasons(result));
    appendLog(line);
    if (result.set_aside > 0) {
        // The wait comes once the rest has gone: said now, so that the quiet minutes then are no surprise.
        const double seconds = BatchConfig().recipient_retry_seconds;
        // From 120 seconds on the wait is given in rounded minutes: 300 becomes "5 minutes", 90
        // stays "90 seconds".
        appendLog(QStringLiteral("  %1 refused for now by the mail server (it asks to try later): tried again %2 "
                                 "after the refusal, once the rest has gone")
                      .arg(result.set_aside)
                      .arg(seconds >= 120 ? QStringLiteral("%1 minutes").arg(qRound(seconds / 60))
                                          : QStringLiteral("%1 seconds").arg(qRound(seconds))));
    }
    // Only the last five errors of a batch are logged: with 8 of them the loop starts at index 3.
    // The signed type matters, as with 2 errors the difference is -3 and is raised to 0.
    for (qsizetype i = std::max<qsizetype>(0, result.errors.size() - 5); i < result.errors.size(); ++i)
        appendLog(QStringLiteral("  [ERROR] %1").arg(result.errors[i]));
}

// Stores the campaign's status at the end of a run, or does nothing when none is given. An error
// text is left in m_statusError, which showResult() passes on to the user, so this has to be
// called first.
bool SendCampaignDialog::finishStatus(const std::optional<QString>& status) {
    m_statusError.clear();
    if (!status)
        return true;
    // A run cut short keeps its first send as Sent At, as the Campaigns list and Analytics tell it.
    return *status == QLatin1String("failed")
               ? CampaignStatusRetry::store_stamped(m_session, *m_campaign.id, *status, &m_statusError)
               : CampaignStatusRetry::store(m_session, *m_campaign.id, *status, &m_statusError);
}

// Handles a run that ended without an exception, including one that was stopped. It derives two
// things from the counts: the outcome shown to the user and the status stored for the campaign.
void SendCampaignDialog::onFinished(const BatchResult& result) {
    // These two are read before m_run.end(), after which the worker must not be used any more.
    const int queuedAtStart = m_run.worker()->queued_at_start();
    const QString previous = m_run.worker()->previous_status();
    m_run.end(); // run() has already emitted its last signal: this returns as soon as it unwinds
    m_lastResult = result;
    const int remaining = m_lastProgress.remaining;
    Outcome outcome;
    std::optional<QString> status;
    // Tested first: with nothing queued the counts are all zero and would otherwise pass for a
    // complete send.
    if (queuedAtStart == 0) {
        // Every recipient already has the campaign: nothing happened, so the campaign keeps its status.
        outcome = Outcome::NOTHING_TO_SEND;
        status = previous;
    } else if (remaining > 0 || result.in_doubt > 0) {
        // Cut short by the limit or by Stop: "failed" keeps "Retry Send" open for the rows still queued. Rows in
        // doubt keep it so as well, as after a crash.
        outcome = Outcome::INCOMPLETE;
        status = QStringLiteral("failed");
    } else {
        // In an ordinary send, 5 sent and 2 failed gives WITH_ERRORS and "sent", while 0 sent and
        // 7 failed gives WITH_ERRORS and "failed". In a send of the failures, that last case is
        // stored as "sent".
        outcome = result.failed > 0 ? Outcome::WITH_ERRORS : Outcome::COMPLETE;
        // A send of the failures leaves a sent campaign sent, whatever became of them.
        status = result.sent > 0 || m_scope == Scope::FAILED_ONLY ? QStringLiteral("sent") : QStringLiteral("failed");
    }
    // Before showResult(), whose text includes an error from storing the status.
    finishStatus(status);
    showResult(outcome, result, remaining);
    // Nothing is announced when nothing was queued. Success needs at least one message sent: a run
    // in which everyone was left out has no failures and counts as COMPLETE, yet is reported as
    // unsuccessful.
    if (outcome != Outcome::NOTHING_TO_SEND)
        emitCompleted(outcome == Outcome::COMPLETE && result.sent > 0);
    // The user agreed to close earlier, so the base class is called directly and no further
    // question is asked. This comes last, after the status is stored and the signal is emitted.
    if (m_closeWhenDone)
        HelpButtonMixin::reject();
}

// Handles a run that broke off with an error. It follows the same order as onFinished(): read from
// the worker, end the run, store the status, show the result, announce it, and close if that was
// asked for.
void SendCampaignDialog::onError(const QString& message) {
    const bool claimed = m_run.worker()->claimed();
    // What went out before the error is counted; the rows that could not be marked are in doubt for the next start.
    BatchResult result = m_run.worker()->result_before_error();
    m_run.end();
    // Appended to the errors of the batches, so the result page lists it along with them.
    result.errors.append(message);
    m_lastResult = result;
    // A worker that had not claimed the campaign leaves its status alone, so an error at that
    // stage does not turn a campaign into a failed one.
    if (claimed)
        finishStatus(QStringLiteral("failed"));
    showResult(Outcome::ERROR, result, m_lastProgress.remaining);
    emitCompleted(false);
    if (m_closeWhenDone)
        HelpButtonMixin::reject();
}

// Must follow showResult(), which sets the summary sent along with the signal.
void SendCampaignDialog::emitCompleted(bool success) {
    emit send_completed(*m_campaign.id, success, m_statusSummary);
}

// Fills the result page from the counts and switches to it. Header, colour, icon, detail and
// summary come from send_outcome_text(), so the wording for each outcome is kept in one place; the
// count lines are written here.
void SendCampaignDialog::showResult(Outcome outcome, const BatchResult& result, int remaining) {
    m_outcome = outcome;
    const SendOutcomeText text = send_outcome_text(outcome, result, remaining, m_statusError);
    m_statusSummary = text.summary;
    m_resultHeader->setText(text.header);
    set_themed_style_sheet(m_resultHeader,
                           QStringLiteral("font-size: 1.4em; font-weight: bold; color: %1;").arg(text.color));
    // The header doubles as the text for the icon, whose meaning would otherwise be carried by the
    // picture alone.
    set_label_icon(m_resultIcon, text.icon, 48, text.header);
    m_resultSent->setText(QStringLiteral("Successfully sent: %1").arg(result.sent));
    m_resultFailed->setText(QStringLiteral("Failed: %1").arg(result.failed));
    m_resultRetried->setText(QStringLiteral("Retried successfully: %1").arg(result.retried));
    const QString reasons = left_out_reasons(result);
    m_resultLeftOut->setText(result.left_out() == 0 ? QString()
                             : reasons.isEmpty()
                                 ? QStringLiteral("Left out: %1. They were not sent.").arg(result.left_out())
                                 : QStringLiteral("Left out: %1 (%2). They were not sent.").arg(result.left_out()).arg(reasons));
    // The line is hidden when no one was left out; sent, failed and retried are shown even at 0.
    m_resultLeftOut->setVisible(result.left_out() > 0);
    m_resultDetail->setText(text.detail);
    m_resultDetail->setVisible(!text.detail.isEmpty());
    if (result.errors.isEmpty()) {
        m_errorsGroup->hide();
    } else {
        // The page lists the first 20 errors, unlike the log, which shows the last ones of a
        // batch. With 23 errors there are 20 lines and then "... and 3 more errors".
        QStringList lines = result.errors.mid(0, 20);
        if (result.errors.size() > 20)
            lines.append(QStringLiteral("... and %1 more errors").arg(result.errors.size() - 20));
        m_errorsLabel->setText(lines.join(QLatin1Char('\n')));
        m_errorsGroup->show();
    }
    // Switched to last, so the page appears with its texts already in place.
    m_stack->setCurrentIndex(RESULT_PAGE);
}

} // namespace vonnel
