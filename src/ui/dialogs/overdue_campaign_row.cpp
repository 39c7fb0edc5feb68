#include "ui/dialogs/overdue_campaign_row.h"

#include "services/campaign_content_check.h"
#include "services/scheduler/clock_change_note.h"
#include "services/scheduler/timezone_utils.h"
#include "ui/components/clamped_label.h"
#include "ui/components/plain_label.h"
#include "ui/components/theme_colours.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

QString unit(qint64 n, const char* word) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(word)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString OverdueCampaignRow::format_age(qint64 s) {
    if (s < 60)
        return QStringLiteral("%1 seconds").arg(s);
    if (s < 3600)
        return unit(s / 60, "minute");
    if (s < 86400)
        return unit(s / 3600, "hour");
    return unit(s / 86400, "day");
}

OverdueCampaignRow::OverdueCampaignRow(const ScheduledCampaign& scheduled_campaign, const Campaign& campaign,
                                       QWidget* parent)
    : QFrame(parent), m_schedule_id(scheduled_campaign.id.value_or(0)), m_campaign_id(campaign.id.value_or(0)),
      m_not_ready(campaign_not_ready_text(campaign)) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setObjectName(QStringLiteral("overdueRow"));
    set_themed_style_sheet(this, QStringLiteral("QFrame#overdueRow { background-color: #fff; border: 1px solid #ddd; "
                                                "border-radius: 6px; padding: 8px; margin: 4px 0px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* name = plain_label(campaign.name(), this);
    set_themed_style_sheet(name, QStringLiteral("font-weight: bold; font-size: 1.1em; color: #2c3e50;"));
    // A long name wraps, on a line of its own: beside the times, in the larger type, it pushed them past the
    // row's edge.
    name->setWordWrap(true);
    layout->addWidget(name);
    auto* info = new QHBoxLayout();
    info->setSpacing(16);
    // In the zone the user chose the time in, named: the stored UTC time alone reads as a different hour.
    const DateTime planned = scheduled_campaign.scheduled_time();
    const QString zone =
        is_valid_timezone(scheduled_campaign.timezone()) ? scheduled_campaign.timezone() : QStringLiteral("UTC");
    m_scheduled_label = plain_label(QStringLiteral("Scheduled: ") + format_zoned_time(planned, zone), this);
    set_themed_style_sheet(m_scheduled_label, QStringLiteral("color: #7f8c8d;"));
    info->addWidget(m_scheduled_label);
    const qint64 age = planned.secsTo(DateTime::now());
    m_overdue_label = plain_label(QStringLiteral("Overdue by ") + format_age(age), this);
    set_themed_style_sheet(m_overdue_label, QStringLiteral("color: #e74c3c;"));
    info->addWidget(m_overdue_label);
    info->addStretch();
    layout->addLayout(info);

    // The time shown is when the run goes; where the clocks moved the time chosen, the row says why, as the Schedule
    // dialog did when it was chosen.
    m_clock_note = plain_label(QString(), this);
    m_clock_note->setWordWrap(true);
    set_themed_style_sheet(m_clock_note, QStringLiteral("color: #856404;"));
    if (const OptDateTime& anchor = scheduled_campaign.anchor_local();
        anchor && zone == scheduled_campaign.timezone()) {
        const DateTime runDay = convert_from_utc(planned, zone).date();
        const DateTime chosen = runDay.addSecs(qint64(anchor->hour()) * 3600 + qint64(anchor->minute()) * 60);
        m_clock_note->setText(clock_change_note(chosen, zone, scheduled_campaign.is_recurring()));
    }
    m_clock_note->setVisible(!m_clock_note->text().isEmpty());
    layout->addWidget(m_clock_note);

    // Two lines at most, between words, ending in "…" where it goes on; the whole subject in its tooltip.
    auto* subject = new ClampedLabel(2, this);
    subject->setText(QStringLiteral("Subject: ") + campaign.subject());
    m_subject_label = subject;
    set_themed_style_sheet(m_subject_label, QStringLiteral("color: #555; font-style: italic;"));
    layout->addWidget(m_subject_label);

    // A recurring schedule that missed several runs is sent once, then goes on from its next time after now.
    m_repeat_label = plain_label(QString(), this);
    set_themed_style_sheet(m_repeat_label, QStringLiteral("color: #2980b9;"));
    m_repeat_label->setWordWrap(true);
    // Stored recurring schedules alone can drop one run and go on; the others have nothing after it.
    const bool series = scheduled_campaign.is_recurring() && m_schedule_id > 0;
    if (series)
        m_repeat_label->setText(QStringLiteral("Repeats %1: missed runs are sent once, and the next run is the "
                                               "first %1 time after now. Decide Later keeps this run for the next "
                                               "start and Skip This Run drops it; either way the later runs go as "
                                               "planned.")
                                    .arg(scheduled_campaign.recurrence_type()));
    else if (scheduled_campaign.is_recurring())
        m_repeat_label->setText(QStringLiteral("Repeats %1: missed runs are sent once, and the next run is the "
                                               "first %1 time after now.")
                                    .arg(scheduled_campaign.recurrence_type()));
    else
        m_repeat_label->hide();
    layout->addWidget(m_repeat_label);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(20);
    auto* actionLabel = new QLabel(QStringLiteral("Action:"), this);
    set_themed_style_sheet(actionLabel, QStringLiteral("font-weight: bold;"));
    actions->addWidget(actionLabel);
    m_group = new QButtonGroup(this);
    m_group->setExclusive(true);
    const struct {
        OverdueAction action;
        const char* text;
        const char* style;
    } choices[] = {{OverdueAction::SEND_NOW, "Send Now", "font-weight: bold; color: #1e8449;"},
                   {OverdueAction::CANCEL, "Cancel Schedule", "color: #c0392b;"},
                   // The text's own colour: a grey choice reads as one out of use.
                   {OverdueAction::SKIP, "Decide Later", ""},
                   {OverdueAction::SKIP_RUN, "Skip This Run", ""}};
    for (const auto& c : choices) {
        if (c.action == OverdueAction::SKIP_RUN && !series)
            continue;
        auto* b = new QRadioButton(QString::fromUtf8(c.text), this);
        set_themed_style_sheet(b, QString::fromUtf8(c.style));
        m_group->addButton(b, int(c.action));
        actions->addWidget(b);
    }
    actions->addStretch();
    layout->addLayout(actions);
    button(OverdueAction::SKIP)->setChecked(true);
    // Follows every change of the checked button, by click or by set_action.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            m_action = OverdueAction(id);
    });
}

QRadioButton* OverdueCampaignRow::button(OverdueAction action) const {
    return qobject_cast<QRadioButton*>(m_group->button(int(action)));
}

void OverdueCampaignRow::set_action(OverdueAction action) {
    // A row without that choice (Skip This Run of a one-time schedule) keeps its own.
    if (QRadioButton* b = button(action))
        b->setChecked(true);
}

OverdueCampaignDecision OverdueCampaignRow::get_decision() const {
    return {m_schedule_id, m_campaign_id, m_action};
}

} // namespace vonnel
