#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// What a newsletter service's export says of a row's subscription, in the column names and values the common
// services write (MailChimp, MailerLite, Sendy, Campaign Monitor, Kit, Brevo, Constant Contact and the like).
// Names and values are compared lower-cased, trimmed, with "_" and "-" read as spaces.
class SubscriptionStatus {
public:
    // A status column: its value says whether the row is subscribed ("Status", "Member Status", "Email Status"...).
    static bool is_status_header(const QString& header);
    // A column whose filled cell says the person left ("UNSUB_TIME", "CLEAN_TIME", "unsubscribed_at",
    // "EMAIL_BLACKLISTED"...); a cell of "no", "false" or "0" says they did not.
    static bool is_leaving_header(const QString& header);
    // A column holding the time consent was given ("OPTIN_TIME", "CONFIRM_TIME", "subscribed_at"...).
    static bool is_consent_time_header(const QString& header);

    // Whether a status cell says the row is subscribed; every other value, an empty cell included, says it is not.
    static bool is_subscribed(const QString& status);
    // The values is_subscribed accepts, as shown to the user.
    static const QStringList& SUBSCRIBED_VALUES();

    // The form names and values are compared in.
    static QString key(const QString& text);
};

} // namespace vonnel
