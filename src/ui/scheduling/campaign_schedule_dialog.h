#pragma once

#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace vonnel {

class CampaignScheduler;
class RecurrenceWidgetGroup;
class ScheduleDateTimeWidget;

// Chooses when a campaign is sent and whether the send repeats, and stores the schedule through the
// scheduler when Schedule is pressed.
class CampaignScheduleDialog : public HelpButtonMixin<CampaignScheduleDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "scheduling";

    CampaignScheduleDialog(const Campaign& campaign, CampaignScheduler& scheduler, QWidget* parent = nullptr);

    ScheduleDateTimeWidget* datetime_widget() const { return m_datetime_widget; }
    RecurrenceWidgetGroup* recurrence_group() const { return m_recurrence_group; }
    QLabel* summary_label() const { return m_summary_label; }
    QPushButton* schedule_button() const { return m_schedule_button; }

    // The Schedule button's action.
    void _on_schedule();

signals:
    // The schedule just stored, once, right before the dialog closes as accepted.
    void scheduled(const vonnel::ScheduledCampaign& schedule);

private:
    void _update_summary();
    void _update_schedule_button();

    Campaign m_campaign;
    CampaignScheduler& m_scheduler;
    ScheduleDateTimeWidget* m_datetime_widget = nullptr;
    RecurrenceWidgetGroup* m_recurrence_group = nullptr;
    QLabel* m_summary_label = nullptr;
    QPushButton* m_schedule_button = nullptr;
};

} // namespace vonnel
