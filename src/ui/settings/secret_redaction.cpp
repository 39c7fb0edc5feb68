/*
 * Masks secrets in a text, first those the caller names, then whatever has the form of a SendGrid
 * key.
 */
#include "ui/settings/secret_redaction.h"

#include <QRegularExpression>

namespace vonnel {

QString redact_secrets(QString text, const QStringList& secrets) {
    static const QString mask = QStringLiteral("********");
    // An empty secret is skipped because replacing an empty string would put the mask around every
    // character.
    for (const QString& secret : secrets)
        if (!secret.isEmpty())
            text.replace(secret, mask);
    // At least four characters must follow the dot: "SG.abcd" becomes "SG.********", "SG.abc"
    // stays.
    static const QRegularExpression key(QStringLiteral("SG\\.[A-Za-z0-9_\\-.]{4,}"));
    text.replace(key, QStringLiteral("SG.") + mask);
    return text;
}

} // namespace vonnel
