#pragma once

#include "services/credential_type.h"

#include <QString>
#include <QStringList>

namespace vonnel {

// "SendGrid API key", "SMTP password", "IMAP password": how the screens name a secret.
QString secret_display_name(CredentialType type);

// What to tell the user when the system keyring did not keep these secrets (display names): that they work only
// until the program closes, and what to do. where names the place to enter them again ("" for the page itself).
QString unstored_secrets_message(const QStringList& names, const QString& where = QString());

} // namespace vonnel
