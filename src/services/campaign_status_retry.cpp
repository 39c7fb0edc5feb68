#include "services/campaign_status_retry.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <mutex>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.campaign_status_retry");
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

void CampaignStatusRetry::write(Session& session, qint64 campaign_id, const QString& status, bool stamp) {
    const DateTime now = DateTime::now();
    // Only over "sending": a send that started since owns the campaign.
    if (stamp)
        session.exec("UPDATE campaigns SET status = ?, sent_at = ?, updated_at = ? WHERE id = ? AND "
                     "status = 'sending'",
                     status, now, now, campaign_id);
    else
        session.exec("UPDATE campaigns SET status = ?, updated_at = ? WHERE id = ? AND status = 'sending'", status, now,
                     campaign_id);
    session.commit();
}

bool CampaignStatusRetry::store(Session& session, qint64 campaign_id, const QString& status, QString* error) {
    return storeWith(session, campaign_id, status, status == QLatin1String("sent"), error);
}

bool CampaignStatusRetry::store_stamped(Session& session, qint64 campaign_id, const QString& status, QString* error) {
    return storeWith(session, campaign_id, status, true, error);
}

bool CampaignStatusRetry::storeWith(Session& session, qint64 campaign_id, const QString& status, bool stamp,
                                    QString* error) {
    try {
        write(session, campaign_id, status, stamp);
        logger()->info("Campaign {} is now {}", campaign_id, status);
        return true;
    } catch (const std::exception& e) {
        try {
            session.rollback();
        } catch (...) {
        }
        const QString cause = database_error_text(e);
        logger()->error("Failed to set campaign {} to {}: {}; trying again every {} ms", campaign_id, status, cause,
                        RETRY_INTERVAL_MS);
        if (error)
            *error = cause;
        {
            std::lock_guard lock(pendingMutex());
            if (pending().contains(campaign_id))
                return false;
            pending().insert(campaign_id);
        }
        // The retry's timer needs the GUI thread's event loop; a send on a pool thread hands it over.
        QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() != app->thread())
            QMetaObject::invokeMethod(
                app, [campaign_id, status, stamp] { new CampaignStatusRetry(campaign_id, status, stamp); },
                Qt::QueuedConnection);
        else
            new CampaignStatusRetry(campaign_id, status, stamp);
        return false;
    }
}

void CampaignStatusRetry::flush_pending() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    for (CampaignStatusRetry* retry : QCoreApplication::instance()->findChildren<CampaignStatusRetry*>(
             QString(), Qt::FindDirectChildrenOnly))
        if (retry->m_timer->isActive())
            retry->attempt();
}

bool CampaignStatusRetry::is_pending(qint64 campaign_id) {
    std::lock_guard lock(pendingMutex());
    return pending().contains(campaign_id);
}

CampaignStatusRetry::CampaignStatusRetry(qint64 campaign_id, QString status, bool stamp)
    : QObject(QCoreApplication::instance()), m_campaignId(campaign_id), m_status(std::move(status)), m_stamp(stamp),
      m_timer(new QTimer(this)) {
    Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
               "CampaignStatusRetry", "retries run on the GUI thread");
    connect(m_timer, &QTimer::timeout, this, &CampaignStatusRetry::attempt);
    m_timer->start(RETRY_INTERVAL_MS);
}

void CampaignStatusRetry::attempt() {
    Q_ASSERT(QThread::currentThread() == thread());
    try {
        // On the window's thread: the window's own short lock wait, not the workers' long one.
        Session session(engine(), GUI_THREAD_LOCK_WAIT_MS);
        write(session, m_campaignId, m_status, m_stamp);
        logger()->info("Campaign {} is now {} (stored on a later try)", m_campaignId, m_status);
    } catch (const std::exception& e) {
        logger()->debug("Campaign {} still cannot be set to {}: {}", m_campaignId, m_status, e.what());
        return;
    }
    m_timer->stop();
    {
        std::lock_guard lock(pendingMutex());
        pending().remove(m_campaignId);
    }
    deleteLater();
}

} // namespace vonnel
