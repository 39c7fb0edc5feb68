#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// One secret slot; the text value is the entry's user name in the platform store and its key in memory.
enum class CredentialType { SENDGRID_API_KEY, SMTP_PASSWORD, IMAP_PASSWORD };

QString toString(CredentialType type);
std::optional<CredentialType> credential_type_from_string(const QString& text);
QStringList credential_type_values();

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::CredentialType)
