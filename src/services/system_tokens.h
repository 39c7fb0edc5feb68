#pragma once

#include "services/ordered_string_map.h"

#include <QDate>
#include <QString>

namespace vonnel {

// The system tokens of one message and the one filling of them that sends and previews share, so that a preview
// shows what a recipient gets. Every system token has a value; one that is not set fills as empty text.
struct SystemTokens {
    QString name; // the subscriber's full name: first and last name come from it
    QString email;
    QDate date; // the local date of the send
    QString organization_name;
    QString organization_address;
    QString unsubscribe_url;
    QString preferences_url;
    QString unsubscribe_links; // markup

    // With the organisation's name and address as the settings hold them now.
    static SystemTokens with_organization(const QString& name, const QString& email, const QDate& date);

    // Token name to plain value, every system token once.
    OrderedStringMap values() const;
    // For the HTML body: values escaped, the address's line breaks as <br>, links and URLs as built. Text that
    // values bring in is not searched for tokens again.
    QString fill_html(const QString& html) const { return fill_html(html, values()); }
    // For the subject and other plain text: values as they are.
    QString fill_text(const QString& text) const { return fill_text(text, values()); }

    // The same fillings with values of the caller's (a preview whose sample values the user edits).
    static QString fill_html(const QString& html, const OrderedStringMap& values);
    static QString fill_text(const QString& text, const OrderedStringMap& values);
};

} // namespace vonnel
