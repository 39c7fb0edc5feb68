#pragma once

#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "services/scheduler/overdue_campaign_decision.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <QList>
#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

namespace vonnel {

class OverdueCampaignRow;

// Lists campaigns whose scheduled time passed while the program was not running and collects the user's
// choice for each; stores nothing itself. Only "Apply Decisions" hands the choices out: to the store when one is
// set (the dialog stays open with the rows the store kept and says why), else through decisions_made.
class OverdueCampaignsDialog : public HelpButtonMixin<OverdueCampaignsDialog, QDialog> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "scheduling";

    using OverduePair = std::pair<ScheduledCampaign, Campaign>;

    OverdueCampaignsDialog(const std::vector<OverduePair>& overdue, QWidget* parent = nullptr);

    // Carries out the decisions; gives back those not carried out, to be tried again, and why in the user's words.
    struct Kept {
        QList<OverdueCampaignDecision> decisions;
        QString reason;
    };
    void set_store(std::function<Kept(const QList<OverdueCampaignDecision>&)> store) { m_store = std::move(store); }

    // Chooses one action for every row, as the "... All" buttons do.
    void set_all(OverdueAction action);
    void apply_decisions();

    const std::vector<OverdueCampaignRow*>& rows() const { return m_rows; }
    QPushButton* send_all_button() const { return m_send_all; }
    QPushButton* cancel_all_button() const { return m_cancel_all; }
    QPushButton* skip_all_button() const { return m_skip_all; }
    QPushButton* apply_button() const { return m_apply; }
    // Why the rows still listed were not carried out; hidden until a store keeps some.
    QLabel* problem_label() const { return m_problem; }

signals:
    void decisions_made(const QList<vonnel::OverdueCampaignDecision>& decisions);

private:
    std::vector<OverduePair> m_overdue;
    std::vector<OverdueCampaignRow*> m_rows;
    QPushButton* m_send_all = nullptr;
    QPushButton* m_cancel_all = nullptr;
    QPushButton* m_skip_all = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_problem = nullptr;
    std::function<Kept(const QList<OverdueCampaignDecision>&)> m_store;
};

} // namespace vonnel
