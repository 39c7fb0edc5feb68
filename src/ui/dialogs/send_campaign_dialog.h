#pragma once

#include "models/campaign.h"
#include "ui/mixins/geometry_persistence_mixin.h"
#include "ui/mixins/help_button_mixin.h"

#include <QDialog>
#include <memory>
#include <optional>

namespace vonnel {

class Session;
class EmailSenderProtocol;
class RateLimiter;

// Sends one campaign with live progress. Without a sender its configuration check fails and Send stays disabled.
class SendCampaignDialog
    : public HelpButtonMixin<SendCampaignDialog, GeometryPersistenceMixin<SendCampaignDialog, QDialog>> {
    Q_OBJECT
public:
    static constexpr const char* HELP_CONTEXT_ID = "campaign_editor";
    static constexpr const char* GEOMETRY_ID = "send_campaign";
    static constexpr int GEOMETRY_DEFAULT_WIDTH = 700;
    static constexpr int GEOMETRY_DEFAULT_HEIGHT = 550;

    SendCampaignDialog(Session& session, Campaign campaign, std::shared_ptr<EmailSenderProtocol> sender,
                       std::shared_ptr<RateLimiter> rate_limiter, std::optional<qint64> segment_id,
                       QWidget* parent = nullptr);

signals:
    // Emitted once when a send ends; success means at least one message out and none failed.
    void send_completed(qint64 campaign_id, bool success);

private:
    Session& m_session;
    Campaign m_campaign;
    std::shared_ptr<EmailSenderProtocol> m_sender;
    std::shared_ptr<RateLimiter> m_rateLimiter;
    std::optional<qint64> m_segmentId;
};

} // namespace vonnel
