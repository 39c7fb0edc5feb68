/*
 * Keeps failed writes alive until they succeed. hold registers the key in a set shared by all
 * threads, then creates a WriteRetry on the GUI thread, whose repeating timer calls attempt. A
 * success stops the timer, frees the key and deletes the object; a failure changes nothing, so the
 * next tick tries again.
 */
#include "services/write_retry.h"

#include "models/database.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <mutex>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.write_retry");
    return l;
}

std::mutex& pendingMutex() {
    static std::mutex m;
    return m;
}

// Touch this set only with pendingMutex held.
QSet<QString>& pending() {
    static QSet<QString> keys;
    return keys;
}

} // namespace

void WriteRetry::hold(const QString& key, const QString& what, Write write) {
    {
        // Check and insert share one lock, so two threads holding the same key cannot both start a
        // retry.
        std::lock_guard lock(pendingMutex());
        if (pending().contains(key))
            return;
        pending().insert(key);
    }
    logger()->warn("{} could not be stored; trying again every {} ms", what, RETRY_INTERVAL_MS);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The retry's timer needs the GUI thread's event loop; a write on a pool thread hands it over.
    if (QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(
            app, [key, what, write] { new WriteRetry(key, what, write); }, Qt::QueuedConnection);
    else
        new WriteRetry(key, what, std::move(write));
}

void WriteRetry::flush_pending() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // A retry that has succeeded stays a child until its deferred deletion runs; its stopped timer
    // keeps it from being written twice.
    for (WriteRetry* retry :
         QCoreApplication::instance()->findChildren<WriteRetry*>(QString(), Qt::FindDirectChildrenOnly))
        if (retry->m_timer->isActive())
            retry->attempt();
}

bool WriteRetry::is_pending(const QString& key) {
    std::lock_guard lock(pendingMutex());
    return pending().contains(key);
}

WriteRetry::WriteRetry(QString key, QString what, Write write)
    : QObject(QCoreApplication::instance()), m_key(std::move(key)), m_what(std::move(what)), m_write(std::move(write)),
      m_timer(new QTimer(this)) {
    Q_ASSERT_X(QThread::currentThread() == QCoreApplication::instance()->thread(), "WriteRetry",
               "retries run on the GUI thread");
    connect(m_timer, &QTimer::timeout, this, &WriteRetry::attempt);
    m_timer->start(RETRY_INTERVAL_MS);
}

void WriteRetry::attempt() {
    Q_ASSERT(QThread::currentThread() == thread());
    logger()->debug("Trying again to store {}", m_what);
    try {
        // On the window's thread: the window's own short lock wait, not the workers' long one.
        Session session(engine(), GUI_THREAD_LOCK_WAIT_MS);
        // Each try gets a new session, so nothing of a failed one carries over.
        m_write(session);
        logger()->info("{}: stored on a later try", m_what);
    } catch (const std::exception& e) {
        logger()->debug("{} still cannot be stored: {}", m_what, e.what());
        return;
    }
    m_timer->stop();
    {
        std::lock_guard lock(pendingMutex());
        pending().remove(m_key);
    }
    // Deferred, because attempt may be running inside a signal of the timer this object owns.
    deleteLater();
}

} // namespace vonnel
