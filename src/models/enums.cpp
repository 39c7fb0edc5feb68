/*
 * Sorts event types into engagement and negative groups and gives template categories their
 * display names.
 */
#include "models/enums.h"

namespace vonnel {

QList<EmailEventType> engagement_events() {
    return {EmailEventType::OPEN, EmailEventType::CLICK};
}

// DEFERRED is in neither group, so such an event counts as neither engagement nor negative.
QList<EmailEventType> negative_events() {
    return {EmailEventType::BOUNCE, EmailEventType::SPAM_REPORT, EmailEventType::UNSUBSCRIBE, EmailEventType::DROPPED};
}

const QList<QPair<QString, QString>>& template_category_display_names() {
    // The left texts must equal those listed for TemplateCategory, as the lookup below compares
    // them exactly. A category without a row here gets nullopt.
    static const QList<QPair<QString, QString>> names = {
        {QStringLiteral("newsletter"), QStringLiteral("Newsletter")},
        {QStringLiteral("announcement"), QStringLiteral("Announcement")},
        {QStringLiteral("appeal"), QStringLiteral("Donation Appeal")},
        {QStringLiteral("event"), QStringLiteral("Event Invitation")},
        {QStringLiteral("thank_you"), QStringLiteral("Thank You")},
        {QStringLiteral("welcome"), QStringLiteral("Welcome")},
        {QStringLiteral("update"), QStringLiteral("General Update")},
        {QStringLiteral("alert"), QStringLiteral("Alert/Urgent")},
    };
    return names;
}

std::optional<QString> template_category_display_name(const QString& value) {
    for (const auto& [v, name] : template_category_display_names())
        if (v == value)
            return name;
    return std::nullopt;
}

} // namespace vonnel
