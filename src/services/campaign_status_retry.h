#pragma once

#include "services/write_retry.h"

#include <QString>

namespace vonnel {

class Session;

// Writes the status a finished send leaves its campaign in, over "sending". When that write fails (a full disk,
// another program holding the file) it is tried again every few seconds on a session of its own, on the GUI
// thread, for as long as the program runs, and once more as it ends: the campaign does not stay "sending" until the
// next start. A store on another thread hands its retry to the GUI thread.
class CampaignStatusRetry {
public:
    static constexpr int RETRY_INTERVAL_MS = WriteRetry::RETRY_INTERVAL_MS;

    // Writes status ("sent" also stamps sent_at) on the session, only over "sending", and commits. On failure the
    // session is rolled back, error gets the cause in plain words, a retry is started and false is returned.
    static bool store(Session& session, qint64 campaign_id, const QString& status, QString* error = nullptr);
    // The same, stamping sent_at whatever the status (the scheduled road stamps it after every run that sent).
    static bool store_stamped(Session& session, qint64 campaign_id, const QString& status, QString* error = nullptr);
    // Whether a retry for this campaign is still waiting to write.
    static bool is_pending(qint64 campaign_id);

private:
    static bool storeWith(Session& session, qint64 campaign_id, const QString& status, bool stamp, QString* error);
    static void write(Session& session, qint64 campaign_id, const QString& status, bool stamp);
};

} // namespace vonnel
