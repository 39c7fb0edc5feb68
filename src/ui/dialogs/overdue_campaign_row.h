#pragma once

#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "services/scheduler/overdue_campaign_decision.h"

#include <QFrame>

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace vonnel {

// One overdue campaign in the overdue dialog: what it is, how late it is, and the user's choice for it.
class OverdueCampaignRow : public QFrame {
    Q_OBJECT
public:
    OverdueCampaignRow(const ScheduledCampaign& scheduled_campaign, const Campaign& campaign,
                       QWidget* parent = nullptr);

    OverdueAction action() const { return m_action; }
    // Checks the button of the action (and so makes it the row's action).
    void set_action(OverdueAction action);
    OverdueCampaignDecision get_decision() const;
    // Why the campaign cannot go out as it stands (no subject, a dead link…): empty when it can.
    const QString& not_ready() const { return m_not_ready; }

    // Null for Skip This Run where the row has no series to go on.
    QRadioButton* button(OverdueAction action) const;
    QLabel* scheduled_label() const { return m_scheduled_label; }
    QLabel* overdue_label() const { return m_overdue_label; }
    // A ClampedLabel: two lines at most.
    QLabel* subject_label() const { return m_subject_label; }
    // Why the time shown is not the one chosen (the clocks skipped or repeated it that day); hidden otherwise.
    QLabel* clock_note() const { return m_clock_note; }
    // Hidden for a one-time schedule.
    QLabel* repeat_label() const { return m_repeat_label; }

    // "59 seconds", "1 minute", "2 hours", "3 days": whole units, rounded down.
    static QString format_age(qint64 seconds);

private:
    qint64 m_schedule_id;
    qint64 m_campaign_id;
    OverdueAction m_action = OverdueAction::SKIP;
    QString m_not_ready;
    QButtonGroup* m_group = nullptr;
    QLabel* m_scheduled_label = nullptr;
    QLabel* m_overdue_label = nullptr;
    QLabel* m_subject_label = nullptr;
    QLabel* m_clock_note = nullptr;
    QLabel* m_repeat_label = nullptr;
};

} // namespace vonnel
