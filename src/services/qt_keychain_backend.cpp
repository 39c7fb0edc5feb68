/*
 * Turns each credential request into a job posted to one private thread, while the calling thread
 * blocks on a shared record until the answer or the timeout comes. Reads, writes, removals and the
 * probe all pass through runJob, which gets the thread from keychainContext and refuses at once
 * while g_stalled is set. A wait that times out sets that flag and marks its record abandoned; the
 * late answer clears it. The thread starts with the first job and is stopped by a post routine of
 * the application, after which every request fails without waiting.
 */
#include "services/qt_keychain_backend.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <qt6keychain/keychain.h>

namespace vonnel {

namespace {

using Reply = KeychainBackend::Reply;

// Read by the probe; never written.
const QString PROBE_KEY = QStringLiteral("availability_probe");
const QString PROBE_SERVICE = QStringLiteral("NonProfitVonnel");

enum class Op { READ, WRITE, DELETE };

Reply failed(const QString& error) {
    Reply r;
    r.status = Reply::Status::FAILED;
    r.error = error;
    return r;
}

// The meeting point of one caller and its job. Both hold it through a shared_ptr, so an answer
// that comes after the caller has given up still writes into live memory. The mutex guards done,
// abandoned and reply.
struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    Reply reply;
};

// Guards g_thread, g_context and g_stopped; g_stalled is atomic and is read without it.
std::mutex g_mutex;
QThread* g_thread = nullptr;
QObject* g_context = nullptr;
// Once set it stays set, so a request made during shutdown cannot start a second thread.
bool g_stopped = false;
// Set when a job outlived its caller's wait: QtKeychain runs one job at a time, so everything
// queued behind it would wait as well.
std::atomic<bool> g_stalled{false};

// Takes the pointers out under the lock but waits after releasing it, so other threads that ask
// for the context meanwhile get null at once instead of blocking for up to two seconds.
void stopKeychainThread() {
    QThread* thread = nullptr;
    QObject* context = nullptr;
    {
        std::lock_guard lock(g_mutex);
        g_stopped = true;
        std::swap(thread, g_thread);
        std::swap(context, g_context);
    }
    if (!thread)
        return;
    context->deleteLater(); // deferred deletes run as the thread finishes
    thread->quit();
    if (thread->wait(2000))
        delete thread;
    // else: left running rather than destroyed while it runs
}

// Creates the thread on first use and returns the object that jobs are posted to, or null without
// an application or after the stop. The lock is held throughout, so two first callers end up with
// the same thread.
QObject* keychainContext() {
    std::lock_guard lock(g_mutex);
    if (g_stopped || !QCoreApplication::instance())
        return nullptr;
    if (!g_thread) {
        g_thread = new QThread;
        g_thread->setObjectName(QStringLiteral("credential-store"));
        g_context = new QObject;
        // Calls queued to the context run on the thread it lives in. The move works because the
        // object has no parent.
        g_context->moveToThread(g_thread);
        g_thread->start();
        // Registered once, together with the one thread; Qt runs it when the application object is
        // destroyed.
        qAddPostRoutine(stopKeychainThread);
    }
    return g_context;
}

// Blocks the caller for at most timeoutMs, which includes the time the job spends queued behind
// others. It must not be called on the keychain thread itself: the posted job could not start
// while that thread waits for it.
Reply runJob(Op op, const QString& service, const QString& key, const QString& secret, int timeoutMs) {
    if (g_stalled.load())
        return failed(QStringLiteral("The credential service has not answered an earlier request"));
    QObject* context = keychainContext();
    if (!context)
        return failed(QStringLiteral("The credential service cannot be used without a running application"));

    auto pending = std::make_shared<Pending>();
    // The lambda captures copies, since the caller may time out and return before it runs.
    QMetaObject::invokeMethod(
        context,
        [pending, op, service, key, secret] {
            QKeychain::Job* job = nullptr;
            switch (op) {
            case Op::READ:
                job = new QKeychain::ReadPasswordJob(service);
                break;
            case Op::WRITE: {
                auto* w = new QKeychain::WritePasswordJob(service);
                w->setTextData(secret);
                job = w;
                break;
            }
            case Op::DELETE:
                job = new QKeychain::DeletePasswordJob(service);
                break;
            }
            // The job deletes itself after reporting, so nothing here keeps or frees the pointer.
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // never secrets in clear in a settings file
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, job, [pending, op](QKeychain::Job* j) {
                Reply r;
                switch (j->error()) {
                case QKeychain::NoError:
                    r.status = Reply::Status::OK;
                    if (op == Op::READ)
                        r.data = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
                    break;
                // Kept apart from failure because an absent entry is a valid answer: probe and
                // remove both depend on the difference.
                case QKeychain::EntryNotFound:
                    r.status = Reply::Status::NOT_FOUND;
                    r.error = j->errorString();
                    break;
                default:
                    r.status = Reply::Status::FAILED;
                    r.error = j->errorString().isEmpty()
                                  ? QStringLiteral("Credential service error %1").arg(int(j->error()))
                                  : j->errorString();
                    break;
                }
                {
                    // Shares the mutex with the timeout branch below. Either the caller sees done,
                    // or abandoned is already set when it is tested here, so an answer cannot slip
                    // between the two and leave g_stalled set for good.
                    std::lock_guard lock(pending->mutex);
                    if (pending->abandoned)
                        g_stalled.store(false);
                    pending->reply = r;
                    pending->done = true;
                }
                pending->cv.notify_all();
            });
            job->start();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(pending->mutex);
    // The predicate covers spurious wake-ups and an answer that arrived before the wait began.
    if (!pending->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pending->done; })) {
        pending->abandoned = true;
        // Still under pending->mutex, so the late answer clears the flag after it is set, not
        // before.
        g_stalled.store(true);
        return failed(QStringLiteral("The credential service did not answer within %1 ms").arg(timeoutMs));
    }
    return pending->reply;
}

} // namespace

QtKeychainBackend::QtKeychainBackend(int timeoutMs) : m_timeout_ms(timeoutMs) {}

// Tells only whether requests can be posted. It neither contacts the service nor looks at
// g_stalled; probe is the call that asks for a real answer.
bool QtKeychainBackend::available() const {
    // QtKeychain answers through Qt's event machinery, which needs the application object.
    std::lock_guard lock(g_mutex);
    return QCoreApplication::instance() != nullptr && !g_stopped;
}

// Names the store from the platform and, on Linux, from the desktop and the libraries that load.
// No job is run, so the result does not show that the service answers.
KeychainBackend::Info QtKeychainBackend::current_backend() const {
    Info info;
    info.kind = Kind::SYSTEM_SERVICE;
    info.plain_text = false;
#if defined(Q_OS_WIN)
    info.name = QStringLiteral("WindowsCredentialManager");
    info.description = QStringLiteral("Windows Credential Manager");
#elif defined(Q_OS_MACOS)
    info.name = QStringLiteral("MacOSKeychain");
    info.description = QStringLiteral("macOS Keychain");
#else
    // The same order of preference as QtKeychain's own choice on Linux.
    const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
    if (desktop == "KDE") {
        info.name = QStringLiteral("KWallet");
        info.description = QStringLiteral("KDE Wallet (KWallet)");
    } else if (QLibrary(QStringLiteral("secret-1"), 0).load()) {
        info.name = QStringLiteral("SecretService");
        info.description = QStringLiteral("freedesktop Secret Service (libsecret)");
    } else if (QLibrary(QStringLiteral("gnome-keyring"), 0).load()) {
        info.name = QStringLiteral("GnomeKeyring");
        info.description = QStringLiteral("GNOME Keyring");
    } else {
        info.name = QStringLiteral("KWallet");
        info.description = QStringLiteral("KDE Wallet (KWallet)");
    }
#endif
    return info;
}

bool QtKeychainBackend::stalled() {
    return g_stalled.load();
}

// Reads an entry that need not exist: "not found" already shows that the service answers, so it is
// turned into OK.
KeychainBackend::Reply QtKeychainBackend::probe() {
    Reply r = runJob(Op::READ, PROBE_SERVICE, PROBE_KEY, QString(), m_timeout_ms);
    if (r.status == Reply::Status::NOT_FOUND)
        r.status = Reply::Status::OK;
    // If an entry exists under the probe's key, its text is not handed to the caller.
    r.data.clear();
    return r;
}

KeychainBackend::Reply QtKeychainBackend::read(const QString& service, const QString& key) {
    return runJob(Op::READ, service, key, QString(), m_timeout_ms);
}

KeychainBackend::Reply QtKeychainBackend::write(const QString& service, const QString& key, const QString& secret) {
    return runJob(Op::WRITE, service, key, secret, m_timeout_ms);
}

// Runs two jobs, each with its own timeout, so with 3000 ms a call can block for nearly 6000 ms.
// If the first read times out or fails, that reply is returned and nothing is deleted.
KeychainBackend::Reply QtKeychainBackend::remove(const QString& service, const QString& key) {
    // The Secret Service reports success for deleting nothing; look first so an absent entry says so.
    Reply existing = runJob(Op::READ, service, key, QString(), m_timeout_ms);
    if (existing.status != Reply::Status::OK) {
        existing.data.clear();
        return existing;
    }
    return runJob(Op::DELETE, service, key, QString(), m_timeout_ms);
}

} // namespace vonnel
