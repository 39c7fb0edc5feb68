/*
 * Ties each credential slot to a fixed text and converts both ways through the shared enum
 * helpers; the table lists its texts in the enumerators' order.
 */
#include "services/credential_type.h"

#include "models/enums.h"

namespace vonnel {

template <> struct EnumTexts<CredentialType> {
    static constexpr auto texts = std::array{"sendgrid_api_key", "smtp_password", "imap_password"};
};

QString toString(CredentialType type) {
    return enumText(type);
}

std::optional<CredentialType> credential_type_from_string(const QString& text) {
    return enumFromString<CredentialType>(text);
}

QStringList credential_type_values() {
    return enumValues<CredentialType>();
}

} // namespace vonnel
