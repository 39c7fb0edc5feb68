#pragma once

#include "services/keychain_backend.h"

namespace vonnel {

// The platform secret store through QtKeychain (Secret Service or KWallet on Linux). QtKeychain's
// jobs are asynchronous and its job queue is not thread-safe, so every job runs on one private
// thread with its own event loop; callers wait for the answer at most timeout_ms. A service that
// does not answer in time is treated as failing until its late answer arrives.
class QtKeychainBackend : public KeychainBackend {
public:
    static constexpr int DEFAULT_TIMEOUT_MS = 3000;

    explicit QtKeychainBackend(int timeoutMs = DEFAULT_TIMEOUT_MS);

    bool available() const override;
    Info current_backend() const override;
    Reply probe() override;
    Reply read(const QString& service, const QString& key) override;
    Reply write(const QString& service, const QString& key, const QString& secret) override;
    Reply remove(const QString& service, const QString& key) override;

    // True while a job that outlived its caller's wait has not answered yet.
    static bool stalled();

private:
    int m_timeout_ms;
};

} // namespace vonnel
