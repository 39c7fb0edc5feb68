#pragma once

#include <QString>
#include <optional>

namespace vonnel {

// What CredentialStore::store and delete_ answer. A secret held only in memory is still usable for
// this run (success true) but persisted is false and error_message says it was not kept.
struct StorageResult {
    bool success = false;
    std::optional<QString> error_message;
    std::optional<QString> storage_backend;
    bool persisted = false;
};

} // namespace vonnel
