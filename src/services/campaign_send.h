#pragma once

#include "services/batch_result.h"
#include "services/retry_policy.h"
#include "services/send_progress.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

class EmailSenderProtocol;
class RateLimiter;
class StopSignal;

// One send of a campaign started by hand, in batches of 50 on the calling thread and a session of its own.
// Before anything is queued it claims the campaign (CampaignClaim::for_send_by_hand), so no other send path can
// send it at the same time. The final status is left to the caller, who reads claimed() and previous_status().
class CampaignSend {
public:
    using ProgressCallback = std::function<void(const SendProgress&)>;
    using BatchCallback = std::function<void(const BatchResult&)>;

    struct Outcome {
        std::optional<QString> error; // the send did not run to its end: why
        BatchResult result;           // what it did, when it ran to its end
    };

    CampaignSend(qint64 campaign_id, std::vector<qint64> recipient_ids, std::shared_ptr<EmailSenderProtocol> sender,
                 std::shared_ptr<RateLimiter> rate_limiter, std::optional<RetryPolicy> retry_policy = std::nullopt);
    ~CampaignSend();

    // Before run(): this send goes to the recipients whose delivery failed (the list given), and claims a "sent"
    // campaign, from "sent" only; its booked runs stay.
    void set_failures_only(bool failures_only) { m_failuresOnly = failures_only; }
    bool failures_only() const { return m_failuresOnly; }
    void on_progress(ProgressCallback callback) { m_onProgress = std::move(callback); }
    void on_batch_complete(BatchCallback callback) { m_onBatch = std::move(callback); }

    // Thread-safe: the row being sent is finished (a wait before a retry ends at once), then the send ends.
    void cancel();
    bool is_cancelled() const { return m_cancelled.load(); }

    // Throws on a database error; what went out before it is in result_before_error().
    Outcome run();

    bool claimed() const { return m_claimed.load(); }
    QString previous_status() const { return m_previousStatus; }
    // Queued rows right after queueing: 0 means every recipient already had the campaign.
    int queued_at_start() const { return m_queuedAtStart.load(); }
    const BatchResult& result_before_error() const { return m_beforeError; }

private:
    void report(const SendProgress& progress) const;

    qint64 m_campaignId;
    std::vector<qint64> m_recipientIds;
    std::shared_ptr<EmailSenderProtocol> m_sender;
    std::shared_ptr<RateLimiter> m_rateLimiter;
    std::optional<RetryPolicy> m_retryPolicy;
    bool m_failuresOnly = false;
    ProgressCallback m_onProgress;
    BatchCallback m_onBatch;
    std::atomic<bool> m_cancelled{false};
    // The send's own, shared with its queue: the queue may be gone when a cancel comes.
    std::shared_ptr<StopSignal> m_stop;
    std::atomic<bool> m_claimed{false};
    std::atomic<int> m_queuedAtStart{-1};
    QString m_previousStatus;
    BatchResult m_beforeError;
};

} // namespace vonnel
