#pragma once

#include "models/campaign.h"
#include "services/sendgrid/sync_result.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

class Engine;

// Pulls the Email Activity of each campaign's sender and applies it, on a session of its own: the network first,
// then the database, so no write lock is held while a poll waits on the provider. Commits once at the end; a
// failure of the whole run throws and a cancel gives nothing, both having kept nothing.
class CampaignActivitySync {
public:
    static constexpr int POLL_LIMIT = 500;

    CampaignActivitySync(std::shared_ptr<Engine> engine, QString api_key, int timeout_seconds);

    std::optional<SyncResult> run(const std::vector<Campaign>& campaigns,
                                  const std::function<void(const QString&)>& progress,
                                  const std::function<bool()>& cancelled) const;

private:
    std::shared_ptr<Engine> m_engine;
    QString m_apiKey;
    int m_timeoutSeconds;
};

} // namespace vonnel
