#include "services/campaign_status_retry.h"

#include "models/database.h"
#include "models/database_error_text.h"
#include "services/delivery_account.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.campaign_status_retry");
    return l;
}

QString retryKey(qint64 campaign_id) {
    return QStringLiteral("campaign-status/%1").arg(campaign_id);
}

} // namespace

void CampaignStatusRetry::write(Session& session, qint64 campaign_id, const QString& status, bool stamp) {
    const DateTime now = DateTime::now();
    // Only over "sending": a send that started since owns the campaign.
    if (stamp) {
        // Sent At is the first send of the run, as every page tells it: none for a run that sent nothing, and the
        // time of this write only for a sent campaign whose rows keep no send time (made by an older version).
        static const std::string sql = "UPDATE campaigns SET status = ?, sent_at = coalesce(" +
                                       DeliveryAccount::sent_at_sql() +
                                       ", CASE WHEN ? = 'sent' THEN ? END), updated_at = ? WHERE id = ? AND "
                                       "status = 'sending'";
        session.exec(sql.c_str(), status, status, now, now, campaign_id);
    } else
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
        WriteRetry::hold(retryKey(campaign_id), QStringLiteral("Campaign %1 as %2").arg(campaign_id).arg(status),
                         [campaign_id, status, stamp](Session& s) { write(s, campaign_id, status, stamp); });
        return false;
    }
}

bool CampaignStatusRetry::is_pending(qint64 campaign_id) {
    return WriteRetry::is_pending(retryKey(campaign_id));
}

} // namespace vonnel
