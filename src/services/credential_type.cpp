#include "services/credential_type.h"

namespace vonnel {

namespace {
constexpr CredentialType ALL[] = {CredentialType::SENDGRID_API_KEY, CredentialType::SMTP_PASSWORD,
                                  CredentialType::IMAP_PASSWORD};
}

QString toString(CredentialType type) {
    switch (type) {
    case CredentialType::SENDGRID_API_KEY:
        return QStringLiteral("sendgrid_api_key");
    case CredentialType::SMTP_PASSWORD:
        return QStringLiteral("smtp_password");
    case CredentialType::IMAP_PASSWORD:
        break;
    }
    return QStringLiteral("imap_password");
}

std::optional<CredentialType> credential_type_from_string(const QString& text) {
    for (CredentialType t : ALL)
        if (text == toString(t))
            return t;
    return std::nullopt;
}

QStringList credential_type_values() {
    QStringList out;
    for (CredentialType t : ALL)
        out << toString(t);
    return out;
}

} // namespace vonnel
