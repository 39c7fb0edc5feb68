#pragma once

#include <QString>

namespace vonnel {

// What the credential store needs of a platform secret store. Calls block until the store answers
// (or gives up) and may come from any thread.
class KeychainBackend {
public:
    // How the back end keeps secrets; only operating-system services and "other" stores are accepted.
    enum class Kind { SYSTEM_SERVICE, OTHER, ENCRYPTED_FILE, FAILING, NONE, CHAINER };

    struct Info {
        Kind kind = Kind::NONE;
        QString name;        // type name, shown as "backend" and in the log
        QString description; // printable, returned as the storage back end of a store
        bool plain_text = false;
    };

    struct Reply {
        enum class Status { OK, NOT_FOUND, FAILED };
        Status status = Status::FAILED;
        QString data;
        QString error;
        bool ok() const { return status == Status::OK; }
    };

    virtual ~KeychainBackend() = default;

    // Whether a platform store can be used in this process at all.
    virtual bool available() const = 0;
    // The back end the platform layer would use now (no round trip to the service).
    virtual Info current_backend() const = 0;
    // A live look at the service: FAILED when it does not answer or refuses every call.
    virtual Reply probe() = 0;
    virtual Reply read(const QString& service, const QString& key) = 0;
    virtual Reply write(const QString& service, const QString& key, const QString& secret) = 0;
    // NOT_FOUND when there is no such entry.
    virtual Reply remove(const QString& service, const QString& key) = 0;
};

} // namespace vonnel
