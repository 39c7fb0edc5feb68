/*
 * Decides what a heading or a status cell of an export says about consent by comparing its
 * normalised form with fixed lists. Headings are looked up in three lists, for status, leaving and
 * consent time, and status values in a fourth. The text passes through key() before each lookup
 * and must match an entry as a whole, so an unlisted heading belongs to none of the three.
 */
#include "services/subscription_status.h"

#include <QSet>

namespace vonnel {

namespace {

// Entries have to be written in the form key() returns, lower case with single spaces; one spelled
// "opt-in status" could never match.
const QSet<QString>& statusHeaders() {
    static const QSet<QString> names{
        QStringLiteral("status"),
        QStringLiteral("member status"),
        QStringLiteral("subscriber status"),
        QStringLiteral("subscription status"),
        QStringLiteral("email status"),
        QStringLiteral("email subscription status"),
        QStringLiteral("email marketing status"),
        QStringLiteral("email permission status"),
        QStringLiteral("contact status"),
        QStringLiteral("list status"),
        QStringLiteral("opt in status"),
        QStringLiteral("optin status"),
        QStringLiteral("consent status"),
    };
    return names;
}

// A bare "unsubscribed" counts here as a heading; the same word as a status cell fails
// is_subscribed().
const QSet<QString>& leavingHeaders() {
    static const QSet<QString> names{
        QStringLiteral("unsub time"),        QStringLiteral("unsubscribe time"),  QStringLiteral("unsubscribed time"),
        QStringLiteral("unsubscribed at"),   QStringLiteral("unsubscribed on"),   QStringLiteral("unsubscribe date"),
        QStringLiteral("unsubscribed date"), QStringLiteral("date unsubscribed"), QStringLiteral("clean time"),
        QStringLiteral("cleaned at"),        QStringLiteral("bounced at"),        QStringLiteral("email blacklisted"),
        QStringLiteral("blacklisted"),       QStringLiteral("blocklisted"),       QStringLiteral("email disabled"),
        QStringLiteral("opted out"),         QStringLiteral("opt out"),           QStringLiteral("do not email"),
        QStringLiteral("unsubscribed"),
    };
    return names;
}

const QSet<QString>& consentTimeHeaders() {
    static const QSet<QString> names{
        QStringLiteral("optin time"),   QStringLiteral("confirm time"),    QStringLiteral("opt in time"),
        QStringLiteral("confirmed at"), QStringLiteral("subscribed at"),   QStringLiteral("opt in date"),
        QStringLiteral("optin date"),   QStringLiteral("date subscribed"),
    };
    return names;
}

} // namespace

QString SubscriptionStatus::key(const QString& text) {
    QString k = text.trimmed().toLower();
    k.replace(QLatin1Char('_'), QLatin1Char(' '));
    k.replace(QLatin1Char('-'), QLatin1Char(' '));
    // simplified() runs after the separators have become spaces, so that doubled ones collapse
    // too: " Opt-In__Time" gives "opt in time".
    return k.simplified();
}

bool SubscriptionStatus::is_status_header(const QString& header) {
    return statusHeaders().contains(key(header));
}

bool SubscriptionStatus::is_leaving_header(const QString& header) {
    return leavingHeaders().contains(key(header));
}

bool SubscriptionStatus::is_consent_time_header(const QString& header) {
    return consentTimeHeaders().contains(key(header));
}

const QStringList& SubscriptionStatus::SUBSCRIBED_VALUES() {
    static const QStringList values{QStringLiteral("subscribed"), QStringLiteral("active"), QStringLiteral("confirmed"),
                                    QStringLiteral("opted in"),   QStringLiteral("yes"),    QStringLiteral("true"),
                                    QStringLiteral("1")};
    return values;
}

// Whole entries are compared, so "unsubscribed" is not taken for "subscribed"; "Opted-In" becomes
// "opted in" and is accepted, and an empty cell matches nothing.
bool SubscriptionStatus::is_subscribed(const QString& status) {
    return SUBSCRIBED_VALUES().contains(key(status));
}


} // namespace vonnel
