/*
 * Runs one sync and turns its outcome into a closing signal. run() builds a CampaignActivitySync
 * from the stored engine, key and time-out, and hands it the campaigns with callbacks for progress
 * and cancelling. A result, an empty optional or an exception leads to finished, cancelled or
 * error.
 */
#include "ui/analytics/sync_events_worker.h"

#include "models/database.h"
#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/campaign_activity_sync.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.analytics.sync_events_worker");
}

} // namespace

SyncEventsWorker::SyncEventsWorker(Session& session, std::vector<Campaign> campaigns, QString api_key, QObject* parent)
    : QObject(parent), m_engine(session.engine()), m_campaigns(std::move(campaigns)), m_apiKey(std::move(api_key)),
      m_timeoutSeconds(ActivityPoller::DEFAULT_TIMEOUT_SECONDS) {
    // Queued delivery of finished needs the result type registered.
    qRegisterMetaType<SyncResult>();
}

void SyncEventsWorker::run() {
    try {
        const CampaignActivitySync sync(m_engine, m_apiKey, m_timeoutSeconds);
        const std::optional<SyncResult> result = sync.run(
            m_campaigns, [this](const QString& text) { emit progress(text); }, [this] { return m_cancelled.load(); });
        // An empty optional means a cancel, not a failure.
        if (!result) {
            emit cancelled();
            return;
        }
        emit finished(*result);
    } catch (const std::exception& e) {
        logger()->error("Sync error: {}", e.what());
        emit error(QString::fromUtf8(e.what()));
    }
}

} // namespace vonnel
