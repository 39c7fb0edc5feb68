/*
 * Words each credential type for the screen and builds the warning for secrets the system keyring
 * did not keep, with one sentence pattern serving a single secret and several alike.
 */
#include "ui/settings/unstored_secrets.h"

#include "utils/spoken_list.h"

namespace vonnel {

QString secret_display_name(CredentialType type) {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return QStringLiteral("SendGrid API key");
    case CredentialType::SMTP_PASSWORD:
        return QStringLiteral("SMTP password");
    case CredentialType::IMAP_PASSWORD:
        return QStringLiteral("IMAP password");
    }
    return QString();
}

QString unstored_secrets_message(const QStringList& names, const QString& where) {
    if (names.isEmpty())
        return QString();
    QStringList withArticle;
    for (const QString& n : names)
        withArticle << QStringLiteral("the ") + n;
    const QString list = spoken_list(withArticle);
    const bool one = names.size() == 1;
    // An empty where adds nothing after "again", so a caller that passes one has to begin it with
    // a space.
    QString text = QStringLiteral("%1 %2 not stored: the system keyring did not keep %3, so %4 only until the program "
                                  "closes. Set up or unlock a login keyring, then enter %3 again%5 and save.")
                       .arg(list, one ? QStringLiteral("was") : QStringLiteral("were"),
                            one ? QStringLiteral("it") : QStringLiteral("them"),
                            one ? QStringLiteral("it works") : QStringLiteral("they work"), where);
    // The sentence opens with the list, whose items start with a lower-case "the"; the pattern's
    // own words keep text from being empty here.
    text[0] = text[0].toUpper();
    return text;
}

} // namespace vonnel
