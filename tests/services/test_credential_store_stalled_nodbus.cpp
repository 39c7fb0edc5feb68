#include "services/credential_store.h"
#include "services/qt_keychain_backend.h"
#include "support/log_capture.h"

#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;

// A session bus that accepts the connection and never answers, as when a hidden password prompt
// waits for nobody: the store must give up, fall back to memory and not wait again.
class TestCredentialStoreStalled : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(m_server.listen(m_dir.filePath(QStringLiteral("bus"))));
        // Must be set before anything in the process first looks at the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_server.fullServerName().toUtf8());
    }

    void silentServiceLeadsToMemory() {
        test::LogCapture logs;
        CredentialStore store;
        QVERIFY(!store.is_secure());
        QVERIFY(QtKeychainBackend::stalled());
        QVERIFY(
            logs.contains(QStringLiteral("No keyring service available. Credentials will be stored in memory only.")));
        QCOMPARE(store.get_storage_info().backend, QStringLiteral("memory (temporary)"));
        QVERIFY(store.store(CredentialType::IMAP_PASSWORD, QStringLiteral("pw")).success);
        QCOMPARE(store.retrieve(CredentialType::IMAP_PASSWORD).value_or(QString()), QStringLiteral("pw"));
    }

    // While the first request hangs, later stores refuse at once instead of queueing behind it.
    void laterInstancesDoNotWaitAgain() {
        test::LogCapture logs;
        CredentialStore store;
        QVERIFY(!store.is_secure());
        QVERIFY(QtKeychainBackend::stalled());
        const KeychainBackend::Reply r =
            QtKeychainBackend().read(CredentialStore::SERVICE_NAME, QStringLiteral("smtp_password"));
        QVERIFY(r.status == KeychainBackend::Reply::Status::FAILED);
        QCOMPARE(r.error, QStringLiteral("The credential service has not answered an earlier request"));
    }

private:
    QTemporaryDir m_dir;
    QLocalServer m_server;
};

QTEST_GUILESS_MAIN(TestCredentialStoreStalled)
#include "test_credential_store_stalled_nodbus.moc"
