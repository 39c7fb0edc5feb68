#include "services/delivery_mark_retry.h"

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
    static Logger l = get_logger("vonnel_app.services.delivery_mark_retry");
    return l;
}

std::mutex& pendingMutex() {
    static std::mutex m;
    return m;
}

QSet<qint64>& pending() {
    static QSet<qint64> ids;
    return ids;
}

} // namespace

void DeliveryMarkRetry::hold(const UnstoredSentMark& mark) {
    {
        std::lock_guard lock(pendingMutex());
        if (pending().contains(mark.delivery_id))
            return;
        pending().insert(mark.delivery_id);
    }
    logger()->warn("The sent mark of delivery {} could not be stored; trying again every {} ms", mark.delivery_id,
                   RETRY_INTERVAL_MS);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(
            app, [mark] { new DeliveryMarkRetry(mark); }, Qt::QueuedConnection);
    else
        new DeliveryMarkRetry(mark);
}

void DeliveryMarkRetry::flush_pending() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    for (DeliveryMarkRetry* retry :
         QCoreApplication::instance()->findChildren<DeliveryMarkRetry*>(QString(), Qt::FindDirectChildrenOnly))
        if (retry->m_timer->isActive())
            retry->attempt();
}

bool DeliveryMarkRetry::is_pending(qint64 delivery_id) {
    std::lock_guard lock(pendingMutex());
    return pending().contains(delivery_id);
}

DeliveryMarkRetry::DeliveryMarkRetry(UnstoredSentMark mark)
    : QObject(QCoreApplication::instance()), m_mark(std::move(mark)), m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, &DeliveryMarkRetry::attempt);
    m_timer->start(RETRY_INTERVAL_MS);
}

void DeliveryMarkRetry::attempt() {
    try {
        auto session = get_session();
        const DateTime now = DateTime::now();
        session->exec("UPDATE delivery_logs SET status = 'sent', sendgrid_message_id = ?, error_message = NULL, "
                      "timestamp = ?, updated_at = ?, sent_at = ?, sent_account = ? WHERE id = ? AND status = 'queued'",
                      m_mark.message_id, m_mark.sent_at, now, m_mark.sent_at,
                      m_mark.account.isEmpty() ? std::nullopt : std::optional<QString>(m_mark.account),
                      m_mark.delivery_id);
        session->commit();
        logger()->info("Delivery {} is now sent (stored on a later try)", m_mark.delivery_id);
    } catch (const std::exception& e) {
        logger()->debug("Delivery {} still cannot be marked sent: {}", m_mark.delivery_id, e.what());
        return;
    }
    m_timer->stop();
    {
        std::lock_guard lock(pendingMutex());
        pending().remove(m_mark.delivery_id);
    }
    deleteLater();
}

} // namespace vonnel
