#pragma once

#include "models/base.h"
#include "services/sendgrid/poll_result.h"
#include "utils/logging.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace vonnel {

class SendGridClient;

// Reads the SendGrid Email Activity API for the messages of one sender and turns them into webhook-style
// event records. Never touches the database and never throws: every failure is an error text of the result.
class ActivityPoller {
public:
    static constexpr int MAX_LIMIT = 1000;
    static constexpr int DEFAULT_TIMEOUT_SECONDS = 30;

    // The client only lends its API key and API host.
    explicit ActivityPoller(const SendGridClient& client, int timeout_seconds = DEFAULT_TIMEOUT_SECONDS);
    ~ActivityPoller();
    ActivityPoller(const ActivityPoller&) = delete;
    ActivityPoller& operator=(const ActivityPoller&) = delete;

    // The /v3/messages endpoint on the client's API host.
    const QString& activity_url() const { return m_activityUrl; }

    PollResult poll_recent_activity(int limit = 100, const std::optional<QString>& from_email = std::nullopt,
                                    const std::optional<QString>& to_email = std::nullopt);
    // Messages from that sender whose last event falls on or after the calendar date of since
    // (now minus 24 hours when absent).
    PollResult poll_campaign_activity(const QString& from_email, const std::optional<QDateTime>& since,
                                      int limit = 100);
    PollResult poll_message_events(const QString& msg_id);

    PollResult _make_request(int limit, const std::optional<QString>& query);
    static std::optional<ActivityMessage> _parse_message(const QJsonObject& data);
    // One record per listed event of each message, after one for its current status unless the list already
    // holds that event: each provider event becomes one record.
    static std::vector<RecordDict> convert_to_event_payloads(const std::vector<ActivityMessage>& messages,
                                                             std::optional<qint64> campaign_id = std::nullopt);
    void close();
    // Asked while a request waits; true abandons it (the poll then fails with "Request failed: …").
    void set_abort_check(std::function<bool()> should_abort) { m_shouldAbort = std::move(should_abort); }

private:
    // Nothing when every address is acceptable, else the error text.
    static std::optional<QString> checkAddress(const QString& address);

    Logger m_log;
    QString m_apiKey;
    QString m_activityUrl;
    int m_timeout;
    void* m_curl = nullptr; // the poller's own HTTP handle
    std::function<bool()> m_shouldAbort;
};

} // namespace vonnel
