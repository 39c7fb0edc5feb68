#include "services/campaign_status_retry.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "utils/logging.h"

#include <QCoreApplication>
#include <QSet>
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

void CampaignStatusRetry::write(Session& session, qint64 campaign_id, const QString& status) {
    const DateTime now = DateTime::now();
    // Only over "sending": a send that started since owns the campaign.
    if (status == QLatin1String("sent"))
        session.exec("UPDATE campaigns SET status = 'sent', sent_at = ?, updated_at = ? WHERE id = ? AND "
                     "status = 'sending'",
                     now, now, campaign_id);
    else
        session.exec("UPDATE campaigns SET status = ?, updated_at = ? WHERE id = ? AND status = 'sending'", status, now,
                     campaign_id);
    session.commit();
}

bool CampaignStatusRetry::store(Session& session, qint64 campaign_id, const QString& status, QString* error) {
    try {
        write(session, campaign_id, status);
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
        new CampaignStatusRetry(campaign_id, status);
        return false;
    }
}

bool CampaignStatusRetry::is_pending(qint64 campaign_id) {
    std::lock_guard lock(pendingMutex());
    return pending().contains(campaign_id);
}

CampaignStatusRetry::CampaignStatusRetry(qint64 campaign_id, QString status)
    : QObject(QCoreApplication::instance()), m_campaignId(campaign_id), m_status(std::move(status)),
      m_timer(new QTimer(this)) {
    connect(m_timer, &QTimer::timeout, this, &CampaignStatusRetry::attempt);
    m_timer->start(RETRY_INTERVAL_MS);
}

void CampaignStatusRetry::attempt() {
    try {
        auto session = get_session();
        write(*session, m_campaignId, m_status);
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
