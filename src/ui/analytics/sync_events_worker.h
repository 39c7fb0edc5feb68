#pragma once

#include "models/campaign.h"
#include "services/sendgrid/sync_result.h"

#include <QObject>
#include <atomic>
#include <memory>
#include <vector>

namespace vonnel {

class Engine;
class Session;

// Runs the campaigns' activity sync (CampaignActivitySync) on the thread it was moved to and passes its signals on.
class SyncEventsWorker : public QObject {
    Q_OBJECT
public:
    // The session only names the database: the run opens its own connection to it.
    SyncEventsWorker(Session& session, std::vector<Campaign> campaigns, QString api_key, QObject* parent = nullptr);

    // Thread-safe: the run stops before the next campaign and rolls back.
    void cancel() { m_cancelled.store(true); }
    bool is_cancelled() const { return m_cancelled.load(); }
    // Tests shorten the Activity request's time-out.
    void set_timeout_seconds(int seconds) { m_timeoutSeconds = seconds; }

public slots:
    // Never throws; ends with exactly one of finished, error or cancelled.
    void run();

signals:
    void progress(const QString& text);
    void finished(const vonnel::SyncResult& result);
    void error(const QString& message);
    void cancelled();

private:
    std::shared_ptr<Engine> m_engine;
    std::vector<Campaign> m_campaigns;
    QString m_apiKey;
    int m_timeoutSeconds;
    std::atomic<bool> m_cancelled{false};
};

} // namespace vonnel
