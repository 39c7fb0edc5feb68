/*
 * Checks how CredentialStore chooses between a platform keyring and its own memory, and what it
 * returns, logs and leaves behind in either case. One group of tests talks to the Secret Service
 * of the running session and fails when no bus address is set. The other hands the store a
 * FakeBackend whose kind, failures and entries the test sets. The fake is shared by pointer, so a
 * test can switch a failure on after the store was built and inspect the entries afterwards.
 * Entries in the real service outlive a store, so cleanup empties the three slots after each test.
 */
#include "services/credential_store.h"
#include "services/qt_keychain_backend.h"
#include "support/log_capture.h"
#include "utils/logging.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QtTest>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace vonnel;

namespace {

// A platform layer whose back end kind and failures the test chooses.
class FakeBackend : public KeychainBackend {
public:
    // The defaults describe a working system service, so a test sets just the field that should go
    // wrong. The methods look at these fields on every call, so a change also reaches a store that
    // already holds this back end.
    bool isAvailable = true;
    Info info{Kind::SYSTEM_SERVICE, QStringLiteral("FakeService"), QStringLiteral("Fake secret service"), false};
    bool throwOnDescribe = false;
    bool probeFails = false;
    bool writeFails = false;
    bool readFails = false;
    // Keyed by service and slot joined with a slash, such as NonProfitVonnel/imap_password; a test
    // that seeds an entry must use the same form.
    QHash<QString, QString> entries;
    // Counts attempts, failed ones included, because read() raises it before it looks at
    // readFails.
    int reads = 0;

    bool available() const override { return isAvailable; }
    // Throwing here stands for a platform layer that breaks while describing itself; the store
    // must catch it and go on in memory.
    Info current_backend() const override {
        if (throwOnDescribe)
            throw std::runtime_error("backend module broken");
        return info;
    }
    // Leaves entries and reads alone, so the store's own probing never shows up in a test's read
    // count.
    Reply probe() override { return probeFails ? failed() : Reply{Reply::Status::OK, {}, {}}; }
    // Keeps a missing entry apart from a broken service: NOT_FOUND is an ordinary answer, while
    // the text of a FAILED reply is what the store is expected to log.
    Reply read(const QString& service, const QString& key) override {
        ++reads;
        if (readFails)
            return failed();
        const auto it = entries.constFind(service + QLatin1Char('/') + key);
        if (it == entries.constEnd())
            return {Reply::Status::NOT_FOUND, {}, QStringLiteral("Entry not found")};
        return {Reply::Status::OK, *it, {}};
    }
    // A failed write leaves the entries as they were; a good one replaces the value under an
    // existing key.
    Reply write(const QString& service, const QString& key, const QString& secret) override {
        if (writeFails)
            return failed();
        entries.insert(service + QLatin1Char('/') + key, secret);
        return {Reply::Status::OK, {}, {}};
    }
    // QHash::remove returns how many entries it took out, so 0 means there was nothing under that
    // key.
    Reply remove(const QString& service, const QString& key) override {
        if (entries.remove(service + QLatin1Char('/') + key) == 0)
            return {Reply::Status::NOT_FOUND, {}, QStringLiteral("Entry not found")};
        return {Reply::Status::OK, {}, {}};
    }

private:
    // The tests search the log for this text, so changing it here means changing the expected
    // lines too.
    static Reply failed() { return {Reply::Status::FAILED, {}, QStringLiteral("service exploded")}; }
};

// Long and distinctive, so that finding it in a log line or a file cannot be chance.
const QString SECRET = QStringLiteral("SG.very-secret-key-4711");

// Looks only at whether an address is set; it does not connect to the bus.
bool secretServiceExpected() {
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

// A missing peer fails with the reason: a skip would count as a pass.
#define REQUIRE_SECRET_SERVICE()                                                                                       \
    QVERIFY2(secretServiceExpected(), "needs a session bus with a Secret Service (scripts/test provides one)")

} // namespace

// Qt Test runs the private slots in the order they stand here, calls cleanup after each test and
// each data row, and takes the rows of a test from the slot of the same name ending in _data.
class TestCredentialStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        setup_logging(QStringLiteral("DEBUG")); // the DEBUG lines must not carry secrets either
    }

    // Runs after a failed test as well, so a secret left in the shared service cannot upset a
    // later test that expects an empty slot. The results are ignored because deleting an empty
    // slot reports a failure.
    void cleanup() {
        if (!secretServiceExpected())
            return;
        CredentialStore store;
        for (CredentialType t :
             {CredentialType::SENDGRID_API_KEY, CredentialType::SMTP_PASSWORD, CredentialType::IMAP_PASSWORD})
            store.delete_(t);
    }

    // --- against the session's real Secret Service ---

    void secretServiceIsChosen() {
        // QVERIFY2 returns from the function it stands in, so this macro has to be used directly
        // in the body of a test slot.
        REQUIRE_SECRET_SERVICE();
        // Must exist before the store, which picks its back end and logs the choice while it is
        // being constructed.
        test::LogCapture logs;
        CredentialStore store;
        QVERIFY(store.is_secure());
        const StorageInfo info = store.get_storage_info();
        QVERIFY(info.is_secure);
        QVERIFY(info.is_encrypted);
        QVERIFY(info.keyring_available);
        QCOMPARE(info.backend, QStringLiteral("SecretService"));
        QVERIFY(logs.contains(QStringLiteral("Using system keyring: SecretService")));
        QVERIFY(logs.contains(QStringLiteral("Credential store initialized: SecretService")));
        QVERIFY(!QtKeychainBackend::stalled());
    }

    // Memory belongs to a single instance, so a second instance finding the secret proves that the
    // write reached the service.
    void storedSecretIsFoundByAnotherInstance() {
        REQUIRE_SECRET_SERVICE();
        CredentialStore writer;
        // The spy has to be connected before the call, or the signal would be missed.
        QSignalSpy changed(&writer, &CredentialStore::credential_changed);
        const StorageResult r = writer.store(CredentialType::SENDGRID_API_KEY, SECRET);
        QVERIFY(r.success);
        QVERIFY(r.persisted);
        QVERIFY(!r.error_message.has_value());
        QVERIFY(r.storage_backend.has_value() && *r.storage_backend != CredentialStore::MEMORY_BACKEND);
        QCOMPARE(changed.count(), 1);
        // The first index picks the emission, the second its argument, which is turned back into
        // the slot's name.
        QCOMPARE(toString(changed.at(0).at(0).value<CredentialType>()), QStringLiteral("sendgrid_api_key"));

        CredentialStore reader;
        QCOMPARE(reader.retrieve(CredentialType::SENDGRID_API_KEY).value_or(QString()), SECRET);
        QVERIFY(reader.exists(CredentialType::SENDGRID_API_KEY));
        QVERIFY(!reader.exists(CredentialType::SMTP_PASSWORD)); // slots are separate

        // Overwriting replaces; deleting through one instance is seen by the other.
        QVERIFY(reader.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("SG.second")).success);
        // A value cached in the writer would still be SECRET here, so this shows that each
        // retrieve asks the service.
        QCOMPARE(writer.retrieve(CredentialType::SENDGRID_API_KEY).value_or(QString()), QStringLiteral("SG.second"));
        const StorageResult d = reader.delete_(CredentialType::SENDGRID_API_KEY);
        QVERIFY(d.success);
        QVERIFY(!d.error_message.has_value());
        QVERIFY(!writer.retrieve(CredentialType::SENDGRID_API_KEY).has_value());
    }

    // Relies on cleanup having left the IMAP slot empty. Deleting nothing is reported as a failure
    // and sends no signal, so listeners are not told of a change that did not happen.
    void deleteOfNothingSaysNotFound() {
        REQUIRE_SECRET_SERVICE();
        CredentialStore store;
        QSignalSpy changed(&store, &CredentialStore::credential_changed);
        const StorageResult d = store.delete_(CredentialType::IMAP_PASSWORD);
        QVERIFY(!d.success);
        QCOMPARE(d.error_message.value_or(QString()), QStringLiteral("Credential not found"));
        QVERIFY(!d.storage_backend.has_value());
        QCOMPARE(changed.count(), 0);
    }

    void emptyValueIsRefused() {
        REQUIRE_SECRET_SERVICE();
        CredentialStore store;
        test::LogCapture logs;
        const StorageResult r = store.store(CredentialType::SMTP_PASSWORD, QString());
        QVERIFY(!r.success);
        QCOMPARE(r.error_message.value_or(QString()), QStringLiteral("Cannot store empty credential"));
        // The capture began after the store was built, so its start-up lines are not in it and a
        // single line from the refused call would fail the check.
        QVERIFY(logs.lines().isEmpty());
        QVERIFY(!store.exists(CredentialType::SMTP_PASSWORD));
    }

    // Scheduler pool threads and send workers read secrets; they have no event loop of their own.
    void callsFromThreadsWithoutEventLoop() {
        REQUIRE_SECRET_SERVICE();
        QVERIFY(get_credential_store()->store(CredentialType::SMTP_PASSWORD, SECRET).success);
        QVERIFY(get_credential_store()->store(CredentialType::IMAP_PASSWORD, QStringLiteral("imap-pw")).success);
        // Atomic because four threads raise it at the same time.
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&good, t] {
                CredentialStore own; // a worker may also build its own instance
                for (int i = 0; i < 5; ++i) {
                    // An empty optional compares unequal to a string, so a secret that was not
                    // found makes the round count as bad instead of throwing.
                    const bool a = get_credential_store()->retrieve(CredentialType::SMTP_PASSWORD) == SECRET;
                    const bool b = own.retrieve(CredentialType::IMAP_PASSWORD) == QStringLiteral("imap-pw");
                    const bool c = !get_credential_store()->exists(CredentialType::SENDGRID_API_KEY);
                    if (a && b && c && own.is_secure())
                        ++good;
                }
                // Only thread 0 writes, and only after its own five rounds. It removes the key
                // again so that the slot ends up empty, as the other threads expect it.
                if (t == 0 && own.store(CredentialType::SENDGRID_API_KEY, QStringLiteral("from-worker")).persisted)
                    own.delete_(CredentialType::SENDGRID_API_KEY);
            });
        // All threads must be joined before good is read and before the vector goes away, since
        // destroying a joinable std::thread ends the program.
        for (auto& th : threads)
            th.join();
        // Four threads with five rounds each give at most 20. Rounds of other threads that overlap
        // the brief write find the API key and are not counted; 15 leaves room for five of them.
        QVERIFY(good.load() >= 15); // thread 0 may see its own key briefly
        // A failed write would have switched the shared store to memory, so this also shows that
        // its writes went through.
        QVERIFY(get_credential_store()->is_secure());
    }

    void secretsNeverReachTheLogOrTheSettingsFiles() {
        REQUIRE_SECRET_SERVICE();
        test::LogCapture logs;
        {
            // The inner scope destroys the store before the log and the files are searched, so
            // anything written at its end is covered too.
            CredentialStore store;
            QVERIFY(store.store(CredentialType::SMTP_PASSWORD, SECRET).success);
            QCOMPARE(store.retrieve(CredentialType::SMTP_PASSWORD).value_or(QString()), SECRET);
            QVERIFY(store.delete_(CredentialType::SMTP_PASSWORD).success);
        }
        // These three lines prove that the capture saw the store at work; without them the search
        // for the secret could pass on an empty log.
        QVERIFY(logs.contains(QStringLiteral("Credential stored securely: smtp_password")));
        QVERIFY(logs.contains(QStringLiteral("Credential retrieved from keyring: smtp_password")));
        QVERIFY(logs.contains(QStringLiteral("Credential deleted from keyring: smtp_password")));
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains(SECRET), qPrintable(line));
        // No insecure fallback file anywhere under the test's configuration folder.
        QDirIterator it(qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(SECRET.toUtf8()), qPrintable(f.fileName()));
        }
    }

    // --- the store's rules, over a platform layer the test controls ---

    void backendKinds_data() {
        // The column names and types must match the QFETCH calls in backendKinds. The kind travels
        // as an int and is cast back there.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QString>("line");
        using K = KeychainBackend::Kind;
        QTest::newRow("system service") << int(K::SYSTEM_SERVICE) << true
                                        << QStringLiteral("INFO - Using system keyring: FakeService");
        QTest::newRow("other") << int(K::OTHER) << true << QStringLiteral("INFO - Using keyring backend: FakeService");
        // One line serves four kinds: the store does not use an encrypted file, a failing, a null
        // or a chained back end, and keeps secrets in memory instead.
        const QString none = QStringLiteral("INFO - No suitable keyring backend. Using memory-only storage.");
        QTest::newRow("encrypted file") << int(K::ENCRYPTED_FILE) << false << none;
        QTest::newRow("failing") << int(K::FAILING) << false << none;
        QTest::newRow("null") << int(K::NONE) << false << none;
        QTest::newRow("chainer") << int(K::CHAINER) << false << none;
    }

    void backendKinds() {
        QFETCH(int, kind);
        QFETCH(bool, secure);
        QFETCH(QString, line);
        auto fake = std::make_shared<FakeBackend>();
        // Set before the store is built, because the kind is judged in the constructor.
        fake->info.kind = KeychainBackend::Kind(kind);
        test::LogCapture logs;
        CredentialStore store(fake);
        QCOMPARE(store.is_secure(), secure);
        QVERIFY2(logs.contains(line), qPrintable(logs.lines().join(QLatin1Char('\n'))));
        QCOMPARE(store.get_storage_info().backend,
                 secure ? QStringLiteral("FakeService") : CredentialStore::MEMORY_BACKEND);
        // Compares in both directions: the line must appear for an accepted kind and must be
        // absent for a refused one.
        QCOMPARE(logs.contains(QStringLiteral("Credential store initialized: FakeService")), secure);
    }

    void memoryModeWhenTheServiceFailsOrIsAbsent_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("keyringAvailable");
        // The keyring counts as available in the first two rows, although it cannot be used; only
        // the row where available() returns false reports it as missing.
        QTest::newRow("probe fails") << "probe"
                                     << "INFO - No keyring service available. Credentials will be "
                                        "stored in memory only."
                                     << true;
        QTest::newRow("describe throws") << "throw"
                                         << "WARNING - Failed to configure keyring backend: backend "
                                            "module broken"
                                         << true;
        QTest::newRow("not available") << "absent"
                                       << "WARNING - Keyring not available. Credentials will be "
                                          "stored in memory only."
                                       << false;
    }

    void memoryModeWhenTheServiceFailsOrIsAbsent() {
        QFETCH(QString, how);
        QFETCH(QString, line);
        QFETCH(bool, keyringAvailable);
        auto fake = std::make_shared<FakeBackend>();
        // Each row switches on exactly one fault, so the logged line can be tied to its cause.
        fake->probeFails = how == QLatin1String("probe");
        fake->throwOnDescribe = how == QLatin1String("throw");
        fake->isAvailable = how != QLatin1String("absent");
        test::LogCapture logs;
        CredentialStore store(fake);
        QVERIFY2(logs.contains(line), qPrintable(logs.lines().join(QLatin1Char('\n'))));
        const StorageInfo info = store.get_storage_info();
        QVERIFY(!info.is_secure);
        QVERIFY(!info.is_encrypted);
        QCOMPARE(info.backend, CredentialStore::MEMORY_BACKEND);
        QCOMPARE(info.keyring_available, keyringAvailable);

        const StorageResult r = store.store(CredentialType::SMTP_PASSWORD, QStringLiteral("pw"));
        // Success means that the secret can be used now, persisted that it outlives this instance.
        // The error message is set although success is true, so a caller must not read a message
        // as a failure.
        QVERIFY(r.success);
        QVERIFY(!r.persisted);
        QCOMPARE(r.storage_backend.value_or(QString()), CredentialStore::MEMORY_BACKEND);
        QCOMPARE(r.error_message.value_or(QString()), QStringLiteral("Keyring unavailable - credential not persisted"));
        // The fake would have accepted a write here, so an empty table shows that the store never
        // tried one.
        QVERIFY(fake->entries.isEmpty());
        QCOMPARE(store.retrieve(CredentialType::SMTP_PASSWORD).value_or(QString()), QStringLiteral("pw"));
        QVERIFY(!CredentialStore(fake).exists(CredentialType::SMTP_PASSWORD)); // memory is per instance
    }

    void failedWriteFallsBackToMemoryForGood() {
        auto fake = std::make_shared<FakeBackend>();
        fake->entries.insert(QStringLiteral("NonProfitVonnel/imap_password"), QStringLiteral("kept earlier"));
        CredentialStore store(fake);
        // Proves that the seeded key is the one the store looks up; otherwise the missing value
        // further down would mean nothing.
        QCOMPARE(store.retrieve(CredentialType::IMAP_PASSWORD).value_or(QString()), QStringLiteral("kept earlier"));

        // Switched on only now, so the store starts out on the platform back end and meets the
        // failure in the middle of its life.
        fake->writeFails = true;
        test::LogCapture logs;
        const StorageResult r = store.store(CredentialType::SMTP_PASSWORD, QStringLiteral("pw"));
        QVERIFY(r.success);
        QVERIFY(!r.persisted);
        QCOMPARE(r.error_message.value_or(QString()), QStringLiteral("Keyring unavailable - credential not persisted"));
        QVERIFY(logs.contains(QStringLiteral("ERROR - Keyring storage failed: service exploded")));
        QVERIFY(logs.contains(QStringLiteral("WARNING - Credential stored in memory (not persisted): smtp_password")));
        QVERIFY(!store.is_secure());

        // From now on this instance leaves the platform store alone.
        const int readsBefore = fake->reads;
        QVERIFY(!store.retrieve(CredentialType::IMAP_PASSWORD).has_value());
        QCOMPARE(store.retrieve(CredentialType::SMTP_PASSWORD).value_or(QString()), QStringLiteral("pw"));
        // The IMAP entry is still in the fake, yet it was reported missing without a single read.
        QCOMPARE(fake->reads, readsBefore);
        fake->writeFails = false;
        // The back end would accept writes again, so persisted being false shows that the store
        // does not return to it by itself.
        QVERIFY(!store.store(CredentialType::IMAP_PASSWORD, QStringLiteral("again")).persisted);

        const StorageResult d = store.delete_(CredentialType::SMTP_PASSWORD);
        QVERIFY(d.success);
        QVERIFY(logs.contains(QStringLiteral("Credential deleted from memory: smtp_password")));
        // Neither the IMAP value stored in memory nor the deletion touched the entry written
        // earlier.
        QVERIFY(fake->entries.contains(QStringLiteral("NonProfitVonnel/imap_password")));
    }

    void readErrorFallsThroughToMemory() {
        auto fake = std::make_shared<FakeBackend>();
        CredentialStore store(fake);
        fake->writeFails = true;
        QVERIFY(store.store(CredentialType::SMTP_PASSWORD, QStringLiteral("pw")).success); // now memory
        // The reader gets its own fake and has nothing in memory, so the failed read must end with
        // no value.
        auto other = std::make_shared<FakeBackend>();
        CredentialStore reader(other);
        other->readFails = true;
        test::LogCapture logs;
        QVERIFY(!reader.retrieve(CredentialType::SMTP_PASSWORD).has_value());
        QVERIFY(logs.contains(QStringLiteral("ERROR - Keyring retrieval failed: service exploded")));
        QVERIFY(reader.is_secure()); // a read error does not leave the platform store
    }

    void plainTextBackendIsSecureButNotEncrypted() {
        auto fake = std::make_shared<FakeBackend>();
        fake->info.kind = KeychainBackend::Kind::OTHER;
        fake->info.plain_text = true;
        CredentialStore store(fake);
        const StorageInfo info = store.get_storage_info();
        QVERIFY(info.is_secure);
        QVERIFY(!info.is_encrypted);
        // Results of store() carry the descriptive text of the back end, while the storage info
        // and the log use its short name, FakeService.
        QCOMPARE(store.store(CredentialType::SENDGRID_API_KEY, SECRET).storage_backend.value_or(QString()),
                 QStringLiteral("Fake secret service"));
    }
};

// Starts a QCoreApplication without a GUI, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCredentialStore)
#include "test_credential_store.moc"
