/*
 * Stores, reads and deletes credentials through a platform back end, with an in-memory hash as the
 * fallback. Construction decides between the two, and m_use_keyring carries that decision to every
 * later call. The flag can go from true to false when a write fails, but nothing turns it back on,
 * so from then on the instance works from memory alone. The flag is atomic and read without the
 * lock, while the hash is touched only under m_mutex.
 */
#include "services/credential_store.h"

#include "services/qt_keychain_backend.h"
#include "utils/logging.h"

#include <exception>

namespace vonnel {

namespace {

Logger log() {
    static Logger l = get_logger("vonnel_app.services.credential_store");
    return l;
}

using Kind = KeychainBackend::Kind;
using Status = KeychainBackend::Reply::Status;

// Kinds not listed here are accepted, so a kind added to the enum counts as usable until it is
// named in this test.
bool unusable(Kind kind) {
    return kind == Kind::ENCRYPTED_FILE || kind == Kind::FAILING || kind == Kind::NONE || kind == Kind::CHAINER;
}

} // namespace

CredentialStore::CredentialStore(QObject* parent) : CredentialStore(std::make_shared<QtKeychainBackend>(), parent) {}

CredentialStore::CredentialStore(std::shared_ptr<KeychainBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)) {
    // Queued connections between threads need the argument type registered, under the qualified
    // name the signal declares.
    qRegisterMetaType<CredentialType>("vonnel::CredentialType");
    initialise();
}

// A refused back end and one that throws a std::exception both give nullopt, and the caller falls
// back to memory for either.
std::optional<KeychainBackend::Info> CredentialStore::chooseBackend() {
    try {
        KeychainBackend::Info info = m_backend->current_backend();
        // Stores that would prompt for a password of their own, fail, keep nothing or chain others
        // are refused before anything else is considered.
        if (unusable(info.kind))
            return std::nullopt;
        if (info.kind == Kind::SYSTEM_SERVICE)
            log()->info("Using system keyring: {}", info.name);
        else
            log()->info("Using keyring backend: {}", info.name);
        return info;
    } catch (const std::exception& e) {
        log()->warn("Failed to configure keyring backend: {}", e.what());
        return std::nullopt;
    }
}

void CredentialStore::initialise() {
    // A null back end is caught here by the short circuit; later calls reach m_backend only while
    // m_use_keyring is true. m_keyring_available is not lowered by the later checks, so a store
    // that is present but unused can still be reported as available.
    m_keyring_available = m_backend && m_backend->available();
    m_use_keyring = m_keyring_available;
    if (!m_keyring_available) {
        log()->warn("Keyring not available. Credentials will be stored in memory only.");
        return;
    }
    const auto chosen = chooseBackend();
    if (!chosen) {
        m_use_keyring = false;
        log()->info("No suitable keyring backend. Using memory-only storage.");
        return;
    }
    try {
        // These stay filled even if the check below fails; get_storage_info looks at m_use_keyring
        // before it uses the name.
        m_backend_name = chosen->name;
        m_backend_plain_text = chosen->plain_text;
        m_backend_description = chosen->description;
        // A second look, this time at the live service: a bus without a secret service, or one that
        // never answers, must not leave the program waiting on every call.
        const KeychainBackend::Info again = m_backend->current_backend();
        if (again.kind == Kind::FAILING || again.kind == Kind::NONE || !m_backend->probe().ok()) {
            log()->info("No keyring service available. Credentials will be stored in memory only.");
            m_use_keyring = false;
        } else {
            log()->info("Credential store initialized: {}", *m_backend_name);
        }
    } catch (const std::exception& e) {
        log()->warn("Keyring initialization failed: {}", e.what());
        m_use_keyring = false;
    }
}

// A failed platform write still ends in success: the value goes to memory and the result is true
// with a warning text and a false last field. Callers that care about persistence must look beyond
// the first field.
StorageResult CredentialStore::store(CredentialType type, const QString& value) {
    if (value.isEmpty())
        return {false, QStringLiteral("Cannot store empty credential"), std::nullopt, false};
    const QString key = toString(type);

    if (m_use_keyring.load()) {
        const KeychainBackend::Reply r = m_backend->write(SERVICE_NAME, key, value);
        if (r.ok()) {
            log()->info("Credential stored securely: {}", key);
            emit credential_changed(type);
            return {true, std::nullopt, m_backend_description, true};
        }
        log()->error("Keyring storage failed: {}", r.error);
        m_use_keyring = false; // for the rest of this instance's life
    }

    {
        // The lock ends with this block, before the signal: a directly connected slot may call
        // retrieve, which takes the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        m_fallback_store.insert(key, value);
    }
    log()->warn("Credential stored in memory (not persisted): {}", key);
    emit credential_changed(type);
    return {true, QStringLiteral("Keyring unavailable - credential not persisted"), MEMORY_BACKEND, false};
}

// An empty platform reply counts as no value and falls through to memory. Unlike a failed write, a
// failed read is only logged and leaves the platform store in use for the next call.
std::optional<QString> CredentialStore::retrieve(CredentialType type) {
    const QString key = toString(type);
    if (m_use_keyring.load()) {
        const KeychainBackend::Reply r = m_backend->read(SERVICE_NAME, key);
        if (r.ok() && !r.data.isEmpty()) {
            log()->debug("Credential retrieved from keyring: {}", key);
            return r.data;
        }
        if (r.status == Status::FAILED)
            log()->error("Keyring retrieval failed: {}", r.error);
    }
    std::lock_guard lock(m_mutex);
    const auto it = m_fallback_store.constFind(key);
    if (it == m_fallback_store.constEnd())
        return std::nullopt;
    if (!it->isEmpty())
        log()->debug("Credential retrieved from memory: {}", key);
    // The value is copied out while the lock is still held, since another thread's insert or
    // remove could invalidate the iterator.
    return *it;
}

// Both places are tried, and a removal from either counts as success. If the platform refuses but
// memory held the key, the result is true; if neither gave anything up, it is false with
// "Credential not found".
StorageResult CredentialStore::delete_(CredentialType type) {
    const QString key = toString(type);
    bool deleted = false;
    if (m_use_keyring.load()) {
        const KeychainBackend::Reply r = m_backend->remove(SERVICE_NAME, key);
        if (r.ok()) {
            log()->info("Credential deleted from keyring: {}", key);
            deleted = true;
        } else {
            log()->debug("Keyring delete failed (may not exist): {}", r.error);
        }
    }
    bool removedFromMemory = false;
    {
        std::lock_guard lock(m_mutex);
        removedFromMemory = m_fallback_store.remove(key) > 0;
    }
    if (removedFromMemory) {
        deleted = true;
        log()->info("Credential deleted from memory: {}", key);
    }
    if (deleted)
        emit credential_changed(type);
    return {deleted, deleted ? std::nullopt : std::optional<QString>(QStringLiteral("Credential not found")),
            std::nullopt, false};
}

// This performs a full read, so it can block on the platform store just as retrieve does.
bool CredentialStore::exists(CredentialType type) {
    return retrieve(type).has_value();
}

bool CredentialStore::held_in_memory_only(CredentialType type) const {
    // The memory store is used only once the platform store is out of use, so what it holds is nowhere else.
    std::lock_guard lock(m_mutex);
    return m_fallback_store.contains(toString(type));
}

StorageInfo CredentialStore::get_storage_info() const {
    // Read once so that all fields describe the same state even if a write fails meanwhile. A
    // plain-text platform store gives is_secure true and is_encrypted false; memory gives false
    // for both.
    const bool secure = m_use_keyring.load();
    StorageInfo info;
    info.is_secure = secure;
    info.is_encrypted = secure && !m_backend_plain_text;
    info.backend = secure ? m_backend_name.value_or(QString()) : MEMORY_BACKEND;
    info.keyring_available = m_keyring_available;
    return info;
}

CredentialStore* get_credential_store() {
    // Never destroyed: worker threads may still ask for it while the process winds down.
    static CredentialStore* instance = new CredentialStore;
    return instance;
}

} // namespace vonnel
