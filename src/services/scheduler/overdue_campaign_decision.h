#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

namespace vonnel {

// What the user chose for one overdue campaign. SKIP is "Decide Later"; SKIP_RUN drops one missed run of a
// recurring schedule, whose series goes on.
enum class OverdueAction { SEND_NOW, CANCEL, SKIP, SKIP_RUN };

QString toString(OverdueAction action); // "send_now", "cancel", "skip", "skip_run"
std::optional<OverdueAction> overdue_action_from_string(const QString& text);

struct OverdueCampaignDecision {
    qint64 scheduled_campaign_id = 0; // 0 for a schedule record that was never stored
    qint64 campaign_id = 0;
    OverdueAction action = OverdueAction::SKIP;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::OverdueCampaignDecision)
