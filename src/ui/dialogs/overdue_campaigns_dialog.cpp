#include "ui/dialogs/overdue_campaigns_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vonnel {

OverdueCampaignsDialog::OverdueCampaignsDialog(const std::vector<OverduePair>& overdue, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Overdue Scheduled Campaigns"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    for (const OverduePair& pair : overdue) {
        const ScheduledCampaign& schedule = pair.first;
        const Campaign& campaign = pair.second;
        auto* rowLayout = new QVBoxLayout();
        auto* title = new QLabel(this);
        title->setTextFormat(Qt::PlainText); // campaign names are the user's own text
        title->setText(campaign.name() + QStringLiteral(" — ") + campaign.subject() +
                       QStringLiteral(" (") + schedule.scheduled_time().toDbString().left(16) + QStringLiteral(")"));
        rowLayout->addWidget(title);
        auto* choices = new QHBoxLayout();
        auto* group = new QButtonGroup(this);
        const std::pair<OverdueAction, const char*> options[] = {{OverdueAction::SEND_NOW, "Send Now"},
                                                                  {OverdueAction::CANCEL, "Cancel Schedule"},
                                                                  {OverdueAction::SKIP, "Decide Later"}};
        for (const auto& [action, text] : options) {
            auto* button = new QRadioButton(QString::fromUtf8(text), this);
            group->addButton(button, int(action));
            choices->addWidget(button);
        }
        group->button(int(OverdueAction::SKIP))->setChecked(true);
        choices->addStretch();
        rowLayout->addLayout(choices);
        layout->addLayout(rowLayout);
        m_rows.push_back({schedule.id.value_or(0), campaign.id.value_or(0), group});
    }

    auto* bulk = new QHBoxLayout();
    const std::pair<OverdueAction, const char*> bulkOptions[] = {{OverdueAction::SEND_NOW, "Send All Now"},
                                                                  {OverdueAction::CANCEL, "Cancel All"},
                                                                  {OverdueAction::SKIP, "Decide All Later"}};
    for (const auto& [action, text] : bulkOptions) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        connect(button, &QPushButton::clicked, this, [this, a = action] { set_all(a); });
        bulk->addWidget(button);
    }
    bulk->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Apply Decisions"), this);
    apply->setDefault(true);
    connect(apply, &QPushButton::clicked, this, &OverdueCampaignsDialog::apply_decisions);
    bulk->addWidget(apply);
    layout->addLayout(bulk);
}

void OverdueCampaignsDialog::set_all(OverdueAction action) {
    for (const Row& row : m_rows)
        row.group->button(int(action))->setChecked(true);
}

void OverdueCampaignsDialog::apply_decisions() {
    QList<OverdueCampaignDecision> decisions;
    for (const Row& row : m_rows)
        decisions << OverdueCampaignDecision{row.scheduleId, row.campaignId, OverdueAction(row.group->checkedId())};
    emit decisions_made(decisions);
    accept();
}

} // namespace vonnel
