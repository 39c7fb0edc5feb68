#pragma once

#include <QString>
#include <QVariantMap>

namespace vonnel {

// Which store the credential store uses, for the settings page's badge.
struct StorageInfo {
    bool is_secure = false;
    bool is_encrypted = false;
    QString backend;
    bool keyring_available = false;

    QVariantMap to_map() const {
        return {{QStringLiteral("is_secure"), is_secure},
                {QStringLiteral("is_encrypted"), is_encrypted},
                {QStringLiteral("backend"), backend},
                {QStringLiteral("keyring_available"), keyring_available}};
    }
};

} // namespace vonnel
