/*
 * Keeps secrets in a hash whose key is the service and the entry key joined by a slash, and
 * reports each outcome as a Reply. Nothing is written to disk, so the entries live as long as the
 * object.
 */
#pragma once

#include "services/keychain_backend.h"

#include <QHash>

namespace vonnel::test {

// A platform secret store held in memory, so a test decides what is stored without a session bus.
class MemoryKeychain : public KeychainBackend {
public:
    bool available() const override { return true; }
    Info current_backend() const override {
        return {Kind::SYSTEM_SERVICE, QStringLiteral("MemoryKeychain"), QStringLiteral("Test secret service"), false};
    }
    Reply probe() override { return {Reply::Status::OK, {}, {}}; }
    Reply read(const QString& service, const QString& key) override {
        // read, write and remove must build the joined key the same way: service "app" with key
        // "token" is looked up as "app/token".
        const auto it = m_entries.constFind(service + QLatin1Char('/') + key);
        if (it == m_entries.constEnd())
            return {Reply::Status::NOT_FOUND, {}, QStringLiteral("Entry not found")};
        return {Reply::Status::OK, *it, {}};
    }
    Reply write(const QString& service, const QString& key, const QString& secret) override {
        // An existing entry is replaced, so writing the same key twice gives OK both times and
        // keeps the second secret.
        m_entries.insert(service + QLatin1Char('/') + key, secret);
        return {Reply::Status::OK, {}, {}};
    }
    Reply remove(const QString& service, const QString& key) override {
        // The removal's result tells whether the entry was there: removing it twice gives OK, then
        // NOT_FOUND.
        if (m_entries.remove(service + QLatin1Char('/') + key) == 0)
            return {Reply::Status::NOT_FOUND, {}, QStringLiteral("Entry not found")};
        return {Reply::Status::OK, {}, {}};
    }

private:
    QHash<QString, QString> m_entries;
};

} // namespace vonnel::test
