#include "ui/campaigns/campaign_editor_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vonnel {

CampaignEditorDialog::CampaignEditorDialog(Session& session, std::optional<Campaign> campaign, QWidget* parent)
    : QDialog(parent), m_session(session), m_campaign(std::move(campaign)) {
    setWindowTitle(m_campaign ? QStringLiteral("Edit Campaign") : QStringLiteral("Create New Campaign"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setText(m_campaign ? m_campaign->name() : QString());
    layout->addWidget(name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace vonnel
