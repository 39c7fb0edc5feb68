#pragma once

#include <QString>

namespace vonnel {

// Which store the credential store uses, for the settings page's badge (fields in the order shown).
struct StorageInfo {
    bool is_secure = false;
    bool is_encrypted = false;
    QString backend;
    bool keyring_available = false;
};

} // namespace vonnel
