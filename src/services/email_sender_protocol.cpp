#include "services/email_sender_protocol.h"

#include <QRegularExpression>

namespace vonnel {

bool matches_email_regex(const QString& email) {
    if (email.isEmpty())
        return false;
    // Anchored on the whole text: a plain "$" would also accept an address followed by a line feed.
    static const QRegularExpression re(QString::fromLatin1(EMAIL_REGEX).chopped(1) + QStringLiteral("\\z"));
    return re.match(email).hasMatch();
}

} // namespace vonnel
