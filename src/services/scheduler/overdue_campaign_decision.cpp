/*
 * Maps each overdue action to its text and back; parsing compares against toString's own output,
 * so the spellings live in one place.
 */
#include "services/scheduler/overdue_campaign_decision.h"

namespace vonnel {

QString toString(OverdueAction action) {
    switch (action) {
    case OverdueAction::SEND_NOW:
        return QStringLiteral("send_now");
    case OverdueAction::CANCEL:
        return QStringLiteral("cancel");
    case OverdueAction::SKIP_RUN:
        return QStringLiteral("skip_run");
    // Leaves the switch for the final return, which also gives "skip" for a value outside the
    // enum.
    case OverdueAction::SKIP:
        break;
    }
    return QStringLiteral("skip");
}

std::optional<OverdueAction> overdue_action_from_string(const QString& text) {
    // An action missing from this list would never parse back. The match is case-sensitive:
    // "Cancel" gives nothing.
    for (OverdueAction a :
         {OverdueAction::SEND_NOW, OverdueAction::CANCEL, OverdueAction::SKIP, OverdueAction::SKIP_RUN})
        if (toString(a) == text)
            return a;
    return std::nullopt;
}

} // namespace vonnel
