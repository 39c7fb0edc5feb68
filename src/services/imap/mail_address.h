#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vonnel {

// Addresses as mails and people write them: letters beyond ASCII in the local part or the domain, a domain in its
// Unicode or its ASCII (xn--) form, a quoted local part ("ana maria"@example.org). One person's address compares
// equal in each of its spellings.
class MailAddress {
public:
    // Finds addresses inside longer text, each whole: a quoted local part or a run of letters, digits and
    // ".", "_", "%", "+", "-" (letters of any script but those written without spaces, so that an address next to
    // Chinese or Japanese text is not run into it); "@"; the domain's labels; a top-level part of two or more
    // letters, or an xn-- one.
    static const QRegularExpression& pattern();
    // Every match, left to right, without overlap, as written.
    static QStringList find(const QString& text);
    // Whether the whole text is one such address.
    static bool is_address(const QString& text);

    // The form addresses are compared in: lower-cased, needless quotes around the local part dropped, the domain
    // in its ASCII form. Empty text stays empty.
    static QString key(const QString& address);
    // The spellings one address may be stored under, lower-cased: the local part as given and unquoted (where its
    // quotes are needless), the domain in its Unicode and its ASCII form. The key first.
    static QStringList spellings(const QString& address);
};

} // namespace vonnel
