/*
 * Lets the user choose time, zone and recurrence for one campaign, describes the outcome in words,
 * and stores the schedule. Each evaluation by the time widget refreshes the summary and the
 * Schedule button, while a recurrence change refreshes the summary alone. Pressing Schedule checks
 * the time again and gives the scheduler the wall-clock time with its zone; success emits
 * scheduled and closes the dialog. A failure shows a message and leaves the dialog open with its
 * choices intact.
 */
#include "ui/scheduling/campaign_schedule_dialog.h"

#include "models/base.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/database_write.h"
#include "ui/components/message_box.h"
#include "ui/components/plain_label.h"
#include "ui/components/window_sizing.h"
#include "ui/components/wrapping_label.h"
#include "ui/scheduling/recurrence_widget_group.h"
#include "ui/scheduling/schedule_date_time_widget.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.scheduling.campaign_schedule_dialog");
    return l;
}

// Fills the "will be sent ..., starting" sentence of the summary. ONCE yields an empty string
// because _update_summary words a single send differently.
QString frequencyOf(RecurrenceType type) {
    switch (type) {
    case RecurrenceType::DAILY:
        return QStringLiteral("every day");
    case RecurrenceType::WEEKLY:
        return QStringLiteral("every week");
    case RecurrenceType::BIWEEKLY:
        return QStringLiteral("every two weeks");
    case RecurrenceType::MONTHLY:
        return QStringLiteral("every month");
    case RecurrenceType::ONCE:
        break;
    }
    return {};
}

// What the clocks do to the chosen time on its day, or nothing when it reads once.
QString clockChangeNote(const DateTime& local, const QString& zone, bool recurring) {
    LocalTimeReading reading;
    try {
        // The note is an extra to the summary, so a time or zone that cannot be read gives no note
        // instead of an error.
        reading = read_local_time(local, zone);
    } catch (const std::exception&) {
        return {};
    }
    // Both parts are padded to two digits, so 2:05 reads 02:05.
    const QString chosen =
        QStringLiteral("%1:%2").arg(local.hour(), 2, 10, QLatin1Char('0')).arg(local.minute(), 2, 10, QLatin1Char('0'));
    // The local time is formatted as though it were UTC so that no zone shift can move it to
    // another day; the first ten characters are the date.
    const QString day = format_datetime_for_display(local, QStringLiteral("UTC"), false).left(10);
    switch (reading.kind) {
    case LocalTimeReading::Kind::Skipped: {
        // Drops the ten characters of the date and the separator after it, leaving the time at
        // which the run really goes.
        const QString goes = format_datetime_for_display(reading.utc, zone, true).mid(11);
        return QStringLiteral("%1 does not exist on %2 in %3: the clocks skip it. That run goes at %4")
                   .arg(chosen, day, zone, goes) +
               (recurring ? QStringLiteral(", and the later runs at %1.").arg(chosen) : QStringLiteral("."));
    }
    // With 02:30 chosen on a day when summer time ends, this reads for example "the first, 02:30
    // CEST (not 02:30 CET)"; the abbreviations are what tells the two apart.
    case LocalTimeReading::Kind::Repeated:
        return QStringLiteral("%1 occurs twice on %2 in %3: the run goes at the first, %1 %4 (not %1 %5).")
            .arg(chosen, day, zone, reading.abbrev, reading.other_abbrev);
    case LocalTimeReading::Kind::Unique:
        break;
    }
    return {};
}

} // namespace

// The campaign is copied, so later changes to the caller's object do not show here. The scheduler
// is held by reference and must outlive the dialog.
CampaignScheduleDialog::CampaignScheduleDialog(const Campaign& campaign, CampaignScheduler& scheduler, QWidget* parent)
    : HelpButtonMixin(parent), m_campaign(campaign), m_scheduler(scheduler) {
    setWindowTitle(QStringLiteral("Schedule Campaign: %1").arg(campaign.name()));
    setModal(true);

    auto* outer = new QVBoxLayout(this);
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Two columns (the campaign and its recurrence, then the time), so that at the default font every choice is in
    // view on a 1280x800 screen.
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    layout->addLayout(columns);

    auto* campaignGroup = new QGroupBox(QStringLiteral("Campaign"), body);
    auto* form = new QFormLayout(campaignGroup);
    // Long names and subjects wrap rather than widen the dialog past the screen, inside a word longer than the line.
    auto* name = new WrappingLabel(campaignGroup);
    name->setText(campaign.name());
    form->addRow(QStringLiteral("Name:"), name);
    auto* subject = new WrappingLabel(campaignGroup);
    subject->setText(campaign.subject().isEmpty() ? QStringLiteral("-") : campaign.subject());
    form->addRow(QStringLiteral("Subject:"), subject);
    // The empty case is split off because status[0] needs at least one character; "draft" becomes
    // "Draft".
    QString status = campaign.status();
    if (status.isEmpty())
        status = QStringLiteral("-");
    else
        status[0] = status[0].toUpper();
    form->addRow(QStringLiteral("Status:"), plain_label(status, campaignGroup));
    left->addWidget(campaignGroup);

    // Made in reading order, the left column first, which is the order Tab takes.
    m_recurrence_group = new RecurrenceWidgetGroup(QStringLiteral("Recurrence"), body, true);
    left->addWidget(m_recurrence_group);

    auto* timeGroup = new QGroupBox(QStringLiteral("Schedule Time"), body);
    auto* timeLayout = new QVBoxLayout(timeGroup);
    m_datetime_widget = new ScheduleDateTimeWidget(timeGroup, true, 5);
    timeLayout->addWidget(m_datetime_widget);
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(timeGroup);
    right->addStretch();
    columns->addLayout(right, 1);
    // Only the two columns of choices go into the scrolling body.
    outer->addWidget(scroll_body(body, this), 1);
    // From here on the name means the dialog's own layout, so the summary and the buttons land
    // below the scrolling part and stay in view when the body has to scroll.
    layout = outer;

    auto* summaryGroup = new QGroupBox(QStringLiteral("Summary"), this);
    auto* summaryLayout = new QVBoxLayout(summaryGroup);
    m_summary_label = new QLabel(summaryGroup);
    // Campaign names are free text; plain format shows any markup in them as typed.
    m_summary_label->setTextFormat(Qt::PlainText);
    m_summary_label->setWordWrap(true);
    summaryLayout->addWidget(m_summary_label);
    layout->addWidget(summaryGroup);

    auto* buttons = new QDialogButtonBox(this);
    m_schedule_button = buttons->addButton(QStringLiteral("Schedule"), QDialogButtonBox::AcceptRole);
    m_schedule_button->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    size_to_screen(this);

    // The signals are connected further down, so the opening summary and button state have to be
    // set by hand.
    _update_summary();
    _update_schedule_button();

    connect(m_datetime_widget, &ScheduleDateTimeWidget::evaluated, this, [this] {
        _update_summary();
        _update_schedule_button();
    });
    // Recurrence has no say in whether the time is valid, so the button is left alone.
    connect(m_recurrence_group, &RecurrenceWidgetGroup::recurrence_changed, this, [this] { _update_summary(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &CampaignScheduleDialog::_on_schedule);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CampaignScheduleDialog::_update_summary() {
    const OptDateTime utc = m_datetime_widget->utc_datetime();
    // Also guards the dereference of utc below.
    if (!m_datetime_widget->is_valid() || !utc) {
        m_summary_label->setText(QStringLiteral("Please select a valid date and time."));
        return;
    }
    const QString zone = m_datetime_widget->timezone();
    const QString when = format_zoned_time(*utc, zone);
    const RecurrenceType recurrence = m_recurrence_group->recurrence();
    // The multi-argument arg() fills its places in one pass, so a campaign name that itself
    // contains "%2" is not filled in again.
    QString text = recurrence == RecurrenceType::ONCE
                       ? QStringLiteral("Campaign '%1' will be sent on:\n%2").arg(m_campaign.name(), when)
                       : QStringLiteral("Campaign '%1' will be sent %2, starting:\n%3")
                             .arg(m_campaign.name(), frequencyOf(recurrence), when);
    // Takes the time as chosen, because the UTC instant no longer shows that the clocks skip or
    // repeat it.
    const QString note = clockChangeNote(m_datetime_widget->local_datetime(), zone, recurrence != RecurrenceType::ONCE);
    if (!note.isEmpty())
        text += QStringLiteral("\n") + note;
    m_summary_label->setText(text);
}

void CampaignScheduleDialog::_update_schedule_button() {
    m_schedule_button->setEnabled(m_datetime_widget->is_valid());
}

void CampaignScheduleDialog::_on_schedule() {
    // The lead is checked against the clock of the press, not of the last edit: a dialog left open must not
    // schedule a send that is due in a moment (or already past).
    if (!m_datetime_widget->revalidate()) {
        MessageBox::warning(this, QStringLiteral("Invalid Time"),
                            QStringLiteral("Please select a valid date and time in the future."));
        return;
    }
    // Relies on the revalidation above having passed. The instant is used for the log line; the
    // scheduler is given the local time and zone instead.
    const DateTime utc = *m_datetime_widget->utc_datetime();
    const QString zone = m_datetime_widget->timezone();
    const RecurrenceType recurrence = m_recurrence_group->recurrence();
    // A campaign without an id goes to the scheduler as 0.
    const qint64 campaignId = m_campaign.id.value_or(0);
    try {
        // The wall-clock time chosen, not its instant: a series keeps the time even where that day's clocks skip it.
        const ScheduledCampaign schedule =
            m_scheduler.schedule_campaign_local(campaignId, m_datetime_widget->local_datetime(), zone, recurrence);
        logger()->info("Scheduled campaign {} for {} (recurrence: {})", campaignId, reprDateTime(utc),
                       toString(recurrence));
        emit scheduled(schedule);
        accept();
    } catch (const InvalidArgument& e) {
        // The scheduler's refusal is shown in its own words and not logged here. Other exceptions
        // go to the handler below, which logs the raw text and shows the reason worked out by
        // database_failure_reason.
        MessageBox::critical(this, QStringLiteral("Scheduling Error"), e.message());
    } catch (const std::exception& e) {
        logger()->error("Failed to schedule campaign: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Scheduling Error"),
                             QStringLiteral("Failed to schedule campaign: %1").arg(database_failure_reason(e)));
    }
}

} // namespace vonnel
