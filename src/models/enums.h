/*
 * Defines the enumerations of the data model and converts their members to and from text. A
 * member's number is the index of its text in the matching EnumTexts array, and the conversion
 * templates all work through that array. Members and texts must therefore be added, removed or
 * moved together, as a mismatch in order gives wrong texts without a compile error. Changing a
 * text leaves rows already stored with the old one unreadable as a member.
 */
#pragma once

#include "utils/invalid_argument.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <type_traits>

namespace vonnel {

// Every enumeration of the data model: upper-case members with fixed lower-case texts, stored as the text.

// The enumerations live in a namespace of their own so that argument-dependent lookup from QTest (whose
// QCOMPARE calls an unqualified toString()) does not meet the QString-returning toString() below.
namespace model_enums {

// Members carry no explicit values, so they count up from 0 and serve as array indices: SENT is 3
// and finds "sent". Giving a member its own number would break the lookup.
enum class CampaignStatus { DRAFT, SCHEDULED, SENDING, SENT, FAILED };

// "sent" and "failed" are also texts of CampaignStatus, so a text alone does not tell the
// enumeration. The type given to enumFromString decides.
enum class DeliveryStatus { QUEUED, SENT, DELIVERED, BOUNCED, OPENED, CLICKED, FAILED, UNSUBSCRIBED };

enum class EmailEventType {
    PROCESSED,
    DROPPED,
    DELIVERED,
    DEFERRED,
    BOUNCE,
    OPEN,
    CLICK,
    // Its text is "spamreport", without an underscore, so a text can't be derived from the
    // member's name.
    SPAM_REPORT,
    UNSUBSCRIBE,
    // The two group members are in neither the engagement nor the negative list, unlike
    // UNSUBSCRIBE, which is negative.
    GROUP_UNSUBSCRIBE,
    GROUP_RESUBSCRIBE
};

enum class BounceType { HARD, SOFT, BLOCKED };

enum class ScheduleStatus { PENDING, EXECUTING, COMPLETED, FAILED, CANCELLED, MISSED };

enum class RecurrenceType { ONCE, DAILY, WEEKLY, BIWEEKLY, MONTHLY };

enum class SegmentField {
    EMAIL,
    NAME,
    TAGS,
    CONSENT_GIVEN,
    CONSENT_DATE,
    CREATED_AT,
    UPDATED_AT,
    EMAIL_DOMAIN,
    TOTAL_EMAILS_RECEIVED,
    TOTAL_OPENS,
    TOTAL_CLICKS,
    OPEN_RATE,
    CLICK_RATE,
    LAST_EMAIL_DATE,
    LAST_OPEN_DATE,
    LAST_CLICK_DATE,
    DAYS_SINCE_LAST_ENGAGEMENT
};

enum class SegmentOperator {
    EQUALS,
    NOT_EQUALS,
    CONTAINS,
    NOT_CONTAINS,
    STARTS_WITH,
    ENDS_WITH,
    IS_EMPTY,
    IS_NOT_EMPTY,
    GREATER_THAN,
    LESS_THAN,
    GREATER_OR_EQUAL,
    LESS_OR_EQUAL,
    BETWEEN,
    BEFORE,
    AFTER,
    IN_LAST_DAYS,
    NOT_IN_LAST_DAYS,
    IS_TRUE,
    IS_FALSE,
    IN_LIST,
    NOT_IN_LIST
};

// Upper case matters here, as the lower-case words are operator tokens in C++ and can't be member
// names.
enum class SegmentCombineOperator { AND, OR };

// CONSENT_GIVEN exists in SegmentField too. Both are scoped enumerations, so the names do not
// clash.
enum class AuditActionType {
    SUBSCRIBER_ADDED,
    SUBSCRIBER_UPDATED,
    SUBSCRIBER_DELETED,
    SUBSCRIBER_IMPORTED,
    SUBSCRIBER_EXPORTED,
    CONSENT_GIVEN,
    CONSENT_REVOKED,
    CAMPAIGN_CREATED,
    CAMPAIGN_UPDATED,
    CAMPAIGN_DELETED,
    CAMPAIGN_SENT,
    CAMPAIGN_SCHEDULED,
    EMAIL_DELIVERED,
    EMAIL_BOUNCED,
    EMAIL_OPENED,
    EMAIL_CLICKED,
    UNSUBSCRIBE_REQUESTED,
    UNSUBSCRIBE_PROCESSED,
    SYSTEM_STARTUP,
    SYSTEM_SHUTDOWN,
    CONFIG_CHANGED
};

// A new category also needs a row in template_category_display_names, or it is shown by its stored
// text.
enum class TemplateCategory { NEWSLETTER, ANNOUNCEMENT, APPEAL, EVENT, THANK_YOU, WELCOME, UPDATE, ALERT };

} // namespace model_enums

using model_enums::AuditActionType;
using model_enums::BounceType;
using model_enums::CampaignStatus;
using model_enums::DeliveryStatus;
using model_enums::EmailEventType;
using model_enums::RecurrenceType;
using model_enums::ScheduleStatus;
using model_enums::SegmentCombineOperator;
using model_enums::SegmentField;
using model_enums::SegmentOperator;
using model_enums::TemplateCategory;

// The stored texts of each enumeration, in declaration order.
template <class E> struct EnumTexts;

// The array takes its length from the texts listed, not from the members. If a text is left out at
// the end, the code still compiles, but enumText throws for the last member and enumMembers omits
// it. The name is the bare identifier and appears in the error of enumFromStoredText.
#define VONNEL_ENUM_TEXTS(E, ...)                                                                                      \
    template <> struct EnumTexts<E> {                                                                                  \
        static constexpr const char* name = #E;                                                                        \
        static constexpr auto texts = std::array{__VA_ARGS__};                                                         \
    };

// Each list follows the declaration order of its enumeration. Swapping two texts here would
// silently swap the meaning of stored rows.
VONNEL_ENUM_TEXTS(CampaignStatus, "draft", "scheduled", "sending", "sent", "failed")
VONNEL_ENUM_TEXTS(DeliveryStatus, "queued", "sent", "delivered", "bounced", "opened", "clicked", "failed",
                  "unsubscribed")
VONNEL_ENUM_TEXTS(EmailEventType, "processed", "dropped", "delivered", "deferred", "bounce", "open", "click",
                  "spamreport", "unsubscribe", "group_unsubscribe", "group_resubscribe")
VONNEL_ENUM_TEXTS(BounceType, "hard", "soft", "blocked")
VONNEL_ENUM_TEXTS(ScheduleStatus, "pending", "executing", "completed", "failed", "cancelled", "missed")
VONNEL_ENUM_TEXTS(RecurrenceType, "once", "daily", "weekly", "biweekly", "monthly")
VONNEL_ENUM_TEXTS(SegmentField, "email", "name", "tags", "consent_given", "consent_date", "created_at", "updated_at",
                  "email_domain", "total_emails_received", "total_opens", "total_clicks", "open_rate", "click_rate",
                  "last_email_date", "last_open_date", "last_click_date", "days_since_last_engagement")
VONNEL_ENUM_TEXTS(SegmentOperator, "equals", "not_equals", "contains", "not_contains", "starts_with", "ends_with",
                  "is_empty", "is_not_empty", "greater_than", "less_than", "greater_or_equal", "less_or_equal",
                  "between", "before", "after", "in_last_days", "not_in_last_days", "is_true", "is_false", "in_list",
                  "not_in_list")
VONNEL_ENUM_TEXTS(SegmentCombineOperator, "and", "or")
VONNEL_ENUM_TEXTS(AuditActionType, "subscriber_added", "subscriber_updated", "subscriber_deleted",
                  "subscriber_imported", "subscriber_exported", "consent_given", "consent_revoked", "campaign_created",
                  "campaign_updated", "campaign_deleted", "campaign_sent", "campaign_scheduled", "email_delivered",
                  "email_bounced", "email_opened", "email_clicked", "unsubscribe_requested", "unsubscribe_processed",
                  "system_startup", "system_shutdown", "config_changed")
VONNEL_ENUM_TEXTS(TemplateCategory, "newsletter", "announcement", "appeal", "event", "thank_you", "welcome", "update",
                  "alert")

#undef VONNEL_ENUM_TEXTS

template <class E>
concept ModelEnum = std::is_enum_v<E> && requires {
    EnumTexts<E>::texts;
};

// The member's stored text.
template <ModelEnum E> QString enumText(E value) {
    // at() checks the index, so a value cast from an unfitting number throws std::out_of_range and
    // does not read past the array. A negative one turns into a huge size_t and is caught as well.
    return QString::fromLatin1(EnumTexts<E>::texts.at(size_t(value)));
}

// These overloads are placed in vonnel, outside model_enums, so a caller in another namespace has
// to name vonnel::toString or bring it into scope. The argument's type alone does not lead there.
#define VONNEL_ENUM_TO_STRING(E)                                                                                       \
    inline QString toString(E value) {                                                                                 \
        return enumText(value);                                                                                        \
    }
VONNEL_ENUM_TO_STRING(CampaignStatus)
VONNEL_ENUM_TO_STRING(DeliveryStatus)
VONNEL_ENUM_TO_STRING(EmailEventType)
VONNEL_ENUM_TO_STRING(BounceType)
VONNEL_ENUM_TO_STRING(ScheduleStatus)
VONNEL_ENUM_TO_STRING(RecurrenceType)
VONNEL_ENUM_TO_STRING(SegmentField)
VONNEL_ENUM_TO_STRING(SegmentOperator)
VONNEL_ENUM_TO_STRING(SegmentCombineOperator)
VONNEL_ENUM_TO_STRING(AuditActionType)
VONNEL_ENUM_TO_STRING(TemplateCategory)
#undef VONNEL_ENUM_TO_STRING

// The texts in declaration order.
template <ModelEnum E> QStringList enumValues() {
    QStringList out;
    // The setters use this list in their error messages, so a text added to an array shows up
    // there without further work.
    for (const char* t : EnumTexts<E>::texts)
        out << QString::fromLatin1(t);
    return out;
}

// The members in declaration order.
template <ModelEnum E> QList<E> enumMembers() {
    QList<E> out;
    // Members are made from the indices of the text array, which holds only while numbering starts
    // at 0 without gaps.
    for (size_t i = 0; i < EnumTexts<E>::texts.size(); ++i)
        out << E(i);
    return out;
}

// The member whose text is exactly text; nullopt for any other text.
template <ModelEnum E> std::optional<E> enumFromString(const QString& text) {
    const auto& texts = EnumTexts<E>::texts;
    for (size_t i = 0; i < texts.size(); ++i)
        if (text == QLatin1String(texts[i]))
            return E(i);
    return std::nullopt;
}

// The member a stored text names; throws "'{text}' is not a valid {enumeration}" for any other text.
template <ModelEnum E> E enumFromStoredText(const QString& text) {
    // Meant for callers that can't go on without a member. Where an unknown text is an ordinary
    // case, enumFromString reports it without an exception.
    if (auto e = enumFromString<E>(text))
        return *e;
    throw InvalidArgument(QStringLiteral("'%1' is not a valid %2").arg(text, QLatin1String(EnumTexts<E>::name)));
}

// The texts of the given members, in their order.
template <ModelEnum E> QStringList enumTexts(const QList<E>& members) {
    // Duplicates are kept, and an empty list gives an empty result.
    QStringList out;
    for (E e : members)
        out << enumText(e);
    return out;
}

// Engagement and negative event types, in these orders.
QList<EmailEventType> engagement_events();
QList<EmailEventType> negative_events();

// Template categories with their display names, in declaration order.
const QList<QPair<QString, QString>>& template_category_display_names();
// The display name of a stored category text, or nullopt when the text is no category.
std::optional<QString> template_category_display_name(const QString& value);

} // namespace vonnel
