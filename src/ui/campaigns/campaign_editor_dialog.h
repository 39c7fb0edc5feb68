#pragma once

#include "models/campaign.h"

#include <QDialog>
#include <optional>

namespace vonnel {

class Session;

// Writes a campaign. Accepted when the campaign was saved as a draft, scheduled, or sent without a failure;
// it saves and commits by itself.
class CampaignEditorDialog : public QDialog {
    Q_OBJECT
public:
    CampaignEditorDialog(Session& session, std::optional<Campaign> campaign = std::nullopt, QWidget* parent = nullptr);

private:
    Session& m_session;
    std::optional<Campaign> m_campaign;
};

} // namespace vonnel
