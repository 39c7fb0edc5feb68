#include "ui/campaigns/campaign_editor_dialog.h"

#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "services/settings_manager.h"
#include "ui/components/message_box.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.campaigns.campaign_editor_dialog");
}

} // namespace

CampaignEditorDialog::CampaignEditorDialog(Session& session, std::optional<Campaign> campaign, QWidget* parent)
    : QDialog(parent), m_session(session), m_campaign(std::move(campaign)) {
    setWindowTitle(m_campaign ? QStringLiteral("Edit Campaign") : QStringLiteral("Create New Campaign"));
    setModal(true);
    resize(700, 550);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setMaxLength(255);
    m_subjectEdit = new QLineEdit(this);
    m_bodyEdit = new QPlainTextEdit(this);
    m_bodyEdit->setPlaceholderText(QStringLiteral("<p>Hello {{first_name}},</p>"));
    form->addRow(QStringLiteral("Campaign Name:"), m_nameEdit);
    form->addRow(QStringLiteral("Subject:"), m_subjectEdit);
    form->addRow(QStringLiteral("HTML Body:"), m_bodyEdit);
    layout->addLayout(form);
    if (m_campaign) {
        m_nameEdit->setText(m_campaign->name());
        m_subjectEdit->setText(m_campaign->subject());
        m_bodyEdit->setPlainText(m_campaign->body());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_saveButton = buttons->addButton(QStringLiteral("Save Draft"), QDialogButtonBox::AcceptRole);
    connect(m_saveButton, &QPushButton::clicked, this, &CampaignEditorDialog::_save_draft);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CampaignEditorDialog::_save_draft() {
    const QString name = m_nameEdit->text().trimmed();
    if (name.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QStringLiteral("Campaign name is required"));
        return;
    }
    Campaign campaign = m_campaign.value_or(Campaign());
    if (m_campaign && m_campaign->status() == QLatin1String("sending")) {
        MessageBox::warning(this, QStringLiteral("Validation Error"),
                            QStringLiteral("This campaign is being sent and cannot be changed now."));
        return;
    }
    try {
        campaign.set_name(name);
        campaign.set_subject(m_subjectEdit->text());
        campaign.set_body(m_bodyEdit->toPlainText());
    } catch (const InvalidArgument& e) {
        MessageBox::warning(this, QStringLiteral("Validation Error"), QString::fromUtf8(e.what()));
        return;
    }
    if (!m_campaign) {
        // The sender comes from the settings so that the pre-send check finds one.
        SettingsManager* settings = get_settings_manager();
        const QString email = settings->get_sender_email();
        const QString senderName = settings->get_sender_name();
        if (!email.isEmpty())
            campaign.set_from_email(email);
        if (!senderName.isEmpty())
            campaign.set_from_name(senderName);
        campaign.set_status(CampaignStatus::DRAFT);
    }
    try {
        CampaignRepository repository(m_session);
        if (campaign.id)
            repository.update(campaign);
        else
            repository.create(campaign);
        m_session.commit();
        logger()->info("Saved campaign {} as draft", *campaign.id);
    } catch (const std::exception& e) {
        m_session.rollback();
        logger()->error("Failed to save campaign: {}", e.what());
        MessageBox::critical(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to save campaign: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    m_campaign = campaign;
    accept();
}

} // namespace vonnel
