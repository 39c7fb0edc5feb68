#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vonnel::test {

// A private session bus with a gnome-keyring that has no login collection, as on a desktop whose keyring was never
// set up: the Secret Service answers, finds nothing and refuses every store. The process's session bus address
// points at it from construction on, so build it before anything in the process uses the bus. Both daemons end
// with the test process, not before: GLib ends a process whose session bus goes away.
class KeyringWithoutLogin {
public:
    KeyringWithoutLogin();
    ~KeyringWithoutLogin();
    KeyringWithoutLogin(const KeyringWithoutLogin&) = delete;
    KeyringWithoutLogin& operator=(const KeyringWithoutLogin&) = delete;

    bool isRunning() const { return m_running; }
    QString errorString() const { return m_error; }

private:
    bool start();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    bool m_running = false;
    QString m_error;
};

} // namespace vonnel::test
