#include "ui/dialogs/send_campaign_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vonnel {

SendCampaignDialog::SendCampaignDialog(Session& session, Campaign campaign, std::shared_ptr<EmailSenderProtocol> sender,
                                       std::shared_ptr<RateLimiter> rate_limiter, std::optional<qint64> segment_id,
                                       QWidget* parent)
    : HelpButtonMixin(parent), m_session(session), m_campaign(std::move(campaign)), m_sender(std::move(sender)),
      m_rateLimiter(std::move(rate_limiter)), m_segmentId(segment_id) {
    setWindowTitle(QStringLiteral("Send Campaign"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(this);
    name->setTextFormat(Qt::PlainText);
    name->setText(m_campaign.name());
    layout->addWidget(name);
    auto* check = new QLabel(
        m_sender ? QStringLiteral("Email service configured") : QStringLiteral("Email service not configured"), this);
    layout->addWidget(check);
    auto* buttons = new QDialogButtonBox(this);
    auto* send = buttons->addButton(QStringLiteral("Send"), QDialogButtonBox::AcceptRole);
    send->setEnabled(false); // the send worker comes with the campaign-sending work
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    _restore_geometry();
}

} // namespace vonnel
