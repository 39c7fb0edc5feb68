/*
 * Checks the credential store in a process whose session bus address is set to a disabled value.
 * The platform layer refuses, the store settles on memory while it is constructed, and a secret
 * then lives only in the instance that took it. Sharing between threads therefore works only
 * through the process-wide store.
 */
#include "services/credential_store.h"
#include "services/qt_keychain_backend.h"
#include "support/log_capture.h"

#include <QtTest>
#include <thread>

using namespace vonnel;

// No session bus at all: the platform store refuses at once and secrets live in memory.
class TestCredentialStoreNoDbus : public QObject {
    Q_OBJECT
private slots:
    // The address must be set by whoever starts the program. If this check fails, Qt Test runs
    // none of the other tests, so they cannot reach a real service.
    void initTestCase() { QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:")); }

    void memoryIsChosenByRefusalNotByTimeOut() {
        test::LogCapture logs;
        CredentialStore store;
        QVERIFY(!store.is_secure());
        QVERIFY(
            logs.contains(QStringLiteral("No keyring service available. Credentials will be stored in memory only.")));
        // The service said no; nobody waited for a time-out.
        QVERIFY(!QtKeychainBackend::stalled());
        const StorageInfo info = store.get_storage_info();
        QVERIFY(!info.is_secure);
        QVERIFY(!info.is_encrypted);
        QCOMPARE(info.backend, QStringLiteral("memory (temporary)"));
        // Available although not in use: the platform layer is there, but its service refused.
        QVERIFY(info.keyring_available);
    }

    void secretsWorkForTheInstanceOnly() {
        CredentialStore store;
        const StorageResult r = store.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.key"));
        QVERIFY(r.success);
        QVERIFY(!r.persisted);
        QCOMPARE(r.storage_backend.value_or(QString()), QStringLiteral("memory (temporary)"));
        QCOMPARE(r.error_message.value_or(QString()), QStringLiteral("Keyring unavailable - credential not persisted"));
        QCOMPARE(store.retrieve(CredentialType::SENDGRID_API_KEY).value_or(QString()), QStringLiteral("SG.key"));
        QVERIFY(store.exists(CredentialType::SENDGRID_API_KEY));
        QVERIFY(!store.exists(CredentialType::SMTP_PASSWORD));

        // Built while the first store still holds the key, so the secret is missing because memory
        // is not shared, not because it was deleted.
        CredentialStore other;
        QVERIFY(!other.exists(CredentialType::SENDGRID_API_KEY));

        const StorageResult d = store.delete_(CredentialType::SENDGRID_API_KEY);
        QVERIFY(d.success);
        QVERIFY(!store.exists(CredentialType::SENDGRID_API_KEY));
        // Deleting twice fails the second time, the same rule as with a real keyring.
        QVERIFY(!store.delete_(CredentialType::SENDGRID_API_KEY).success);
    }

    // The process-wide store serves worker threads the secret the GUI thread stored.
    void processWideStoreAcrossThreads() {
        QVERIFY(get_credential_store()->store(CredentialType::SMTP_PASSWORD, QStringLiteral("pw")).success);
        QString seen;
        std::thread worker(
            [&seen] { seen = get_credential_store()->retrieve(CredentialType::SMTP_PASSWORD).value_or(QString()); });
        // The join orders the worker's write to seen before the read below, so no lock is needed.
        worker.join();
        QCOMPARE(seen, QStringLiteral("pw"));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStoreNoDbus)
#include "test_credential_store_nodbus.moc"
