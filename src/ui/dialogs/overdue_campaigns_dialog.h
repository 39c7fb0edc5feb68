#pragma once

#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "ui/dialogs/overdue_campaign_decision.h"

#include <QDialog>
#include <QList>
#include <utility>
#include <vector>

class QButtonGroup;

namespace vonnel {

// Lists campaigns whose scheduled time passed while the program was not running; stores nothing itself.
class OverdueCampaignsDialog : public QDialog {
    Q_OBJECT
public:
    using OverduePair = std::pair<ScheduledCampaign, Campaign>;

    OverdueCampaignsDialog(const std::vector<OverduePair>& overdue, QWidget* parent = nullptr);

    // Chooses one action for every row, as the "... All" buttons do.
    void set_all(OverdueAction action);
    void apply_decisions();

signals:
    void decisions_made(const QList<vonnel::OverdueCampaignDecision>& decisions);

private:
    struct Row {
        qint64 scheduleId;
        qint64 campaignId;
        QButtonGroup* group;
    };
    std::vector<Row> m_rows;
};

} // namespace vonnel
