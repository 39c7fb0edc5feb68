/*
 * Declares a dialog that ties the scheduler's pending schedules to a table and a cancel button.
 * Loading and cancelling are public methods, so they can also be run without a click.
 */
#pragma once

#include "ui/mixins/help_button_mixin.h"
#include <QDialog>

class QPushButton;
class QTableWidget;

namespace vonnel {

class CampaignScheduler;
class Session;

// The pending schedules, with a cancel action.
class ScheduleManagerDialog : public HelpButtonMixin<ScheduleManagerDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "scheduling";
    ScheduleManagerDialog(CampaignScheduler& scheduler, Session& session, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    QPushButton* cancel_button() const { return m_cancel_button; }

    void _load_schedules();
    void _on_cancel_selected();

private:
    // Not owned; set once at construction and used by later loads and cancels.
    CampaignScheduler& m_scheduler;
    Session& m_session;
    QTableWidget* m_table = nullptr;
    QPushButton* m_cancel_button = nullptr;
};

} // namespace vonnel
