#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTimer;

namespace vonnel {

class Session;

// A write that could not be stored when it was made (a full disk, another program holding the file), tried again
// every few seconds on a session of its own on the GUI thread, with the window's short lock wait, for as long as
// the program runs, and once more as it ends. One retry per key waits at a time; a write held on another thread is
// handed to the GUI thread.
class WriteRetry : public QObject {
    Q_OBJECT
public:
    static constexpr int RETRY_INTERVAL_MS = 2000;
    using Write = std::function<void(Session&)>;

    // From any thread. Starts retrying write (which commits) under key, unless a retry for key already waits;
    // what names the write in the log.
    static void hold(const QString& key, const QString& what, Write write);
    // Tries every waiting write once more now, in the order they were held (the program is about to end). GUI thread
    // only.
    static void flush_pending();
    static bool is_pending(const QString& key);

private:
    WriteRetry(QString key, QString what, Write write);
    void attempt();

    QString m_key;
    QString m_what;
    Write m_write;
    QTimer* m_timer;
};

} // namespace vonnel
