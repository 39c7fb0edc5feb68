/*
 * Brings up a private D-Bus session bus with a gnome-keyring-daemon on it that starts from an
 * empty data folder, then points the test process at that bus. The order matters: the bus socket
 * must exist before the keyring can connect, and the test's own environment changes only once the
 * Secret Service name is taken. Each wait has a time limit, and running out of it leaves a message
 * and a failed start.
 */
#include "support/keyring_without_login.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>

namespace vonnel::test {

KeyringWithoutLogin::KeyringWithoutLogin() {
    m_running = start();
}

// The bus address that start() put in the environment is not restored either, so later code in the
// process still finds this bus.
KeyringWithoutLogin::~KeyringWithoutLogin() {
    // A QProcess kills its process when destroyed; these are left to end with the test process (the death signal).
    (void)m_keyring.release();
    (void)m_bus.release();
}

bool KeyringWithoutLogin::start() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // Owner-only access, as is required of an XDG runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    const QString address = QStringLiteral("unix:path=") + socket;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty keyring folder: no login collection. Without a display no prompt can create one.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    // Set explicitly because an inherited XDG_DATA_HOME would take precedence over the new HOME
    // and could lead to the user's real keyrings.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // This environment goes to the child processes only; the test's own variable is set at the
    // very end.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));

    // Runs in the child before the program is loaded. Linux ties this signal to the thread that
    // started the child, so the object should be created on a thread that lasts as long as the
    // tests.
    const auto endWithTheTest = [] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); };
    m_bus = std::make_unique<QProcess>();
    m_bus->setChildProcessModifier(endWithTheTest);
    m_bus->setProcessEnvironment(env);
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --nofork keeps the daemon as the direct child, which the death signal depends on.
    m_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + address});
    if (!m_bus->waitForStarted(5000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString();
        return false;
    }
    // waitForStarted() only shows that the program was launched; the socket file appears later,
    // when the bus binds its address.
    for (QDeadlineTimer t(5000); !QFileInfo::exists(socket); QThread::msleep(20))
        if (t.hasExpired()) {
            m_error = QStringLiteral("the private session bus did not come up");
            return false;
        }

    m_keyring = std::make_unique<QProcess>();
    m_keyring->setChildProcessModifier(endWithTheTest);
    m_keyring->setProcessEnvironment(env);
    m_keyring->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")});
    if (!m_keyring->waitForStarted(5000)) {
        m_error = QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring->errorString();
        return false;
    }
    // Ready once the Secret Service's name has an owner on the bus.
    for (QDeadlineTimer t(10000);; QThread::msleep(50)) {
        // Each round asks the bus through a fresh dbus-send. A failed or late answer lacks
        // "boolean true" and simply leads to another try, until ten seconds have passed.
        QProcess ask;
        ask.setProcessEnvironment(env);
        ask.start(QStringLiteral("dbus-send"),
                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                   QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                   QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                   QStringLiteral("string:org.freedesktop.secrets")});
        ask.waitForFinished(5000);
        if (ask.readAllStandardOutput().contains("boolean true"))
            break;
        if (t.hasExpired()) {
            m_error = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name");
            return false;
        }
    }
    // Set only after success, so a failed start leaves the test's environment alone. Session bus
    // connections the process opened earlier keep their old bus, so this object has to come before
    // them.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return true;
}

} // namespace vonnel::test
