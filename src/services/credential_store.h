#pragma once

#include "services/credential_type.h"
#include "services/keychain_backend.h"
#include "services/storage_info.h"
#include "services/storage_result.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace vonnel {

// Keeps the three secrets in the platform secret store, or in memory for the life of the instance
// when no usable store exists. Log lines name the slot, never the value. Safe to call from any thread;
// a platform call blocks the caller until the store answers or its time-out passes.
class CredentialStore : public QObject {
    Q_OBJECT
public:
    static inline const QString SERVICE_NAME = QStringLiteral("NonProfitVonnel");
    static inline const QString MEMORY_BACKEND = QStringLiteral("memory (temporary)");

    // Chooses the back end: the platform store through QtKeychain, or memory.
    explicit CredentialStore(QObject* parent = nullptr);
    // The same with another platform layer (tests).
    explicit CredentialStore(std::shared_ptr<KeychainBackend> backend, QObject* parent = nullptr);

    bool is_secure() const { return m_use_keyring.load(); }

    StorageResult store(CredentialType type, const QString& value);
    std::optional<QString> retrieve(CredentialType type);
    StorageResult delete_(CredentialType type);
    bool exists(CredentialType type);
    // Whether the slot is held only in memory for this instance's life: the platform store did not keep it.
    bool held_in_memory_only(CredentialType type) const;
    StorageInfo get_storage_info() const;

signals:
    // A secret was stored or deleted; holders of services built on the old value drop them.
    void credential_changed(vonnel::CredentialType type);

private:
    void initialise();
    std::optional<KeychainBackend::Info> chooseBackend();

    std::shared_ptr<KeychainBackend> m_backend;
    bool m_keyring_available = false;
    std::atomic<bool> m_use_keyring{false};
    std::optional<QString> m_backend_name;
    bool m_backend_plain_text = false;
    QString m_backend_description;

    mutable std::mutex m_mutex; // guards the memory store
    QHash<QString, QString> m_fallback_store;
};

CredentialStore* get_credential_store();

} // namespace vonnel
