#pragma once

#include "services/batch_result.h"
#include "services/retry_policy.h"
#include "ui/dialogs/send_progress.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

class BatchQueue;
class EmailSenderProtocol;
class RateLimiter;

// Sends one campaign in batches of 50 on the thread it was moved to, on a session of its own.
// Before anything is queued it claims the campaign with one conditional UPDATE (draft, scheduled or failed to
// "sending", the campaign's pending schedules cancelled in the same transaction), so no other send path can
// send it at the same time. The final status is left to the caller, who reads claimed() and previous_status().
class SendWorker : public QObject {
    Q_OBJECT
public:
    SendWorker(qint64 campaign_id, std::vector<qint64> recipient_ids, std::shared_ptr<EmailSenderProtocol> sender,
               std::shared_ptr<RateLimiter> rate_limiter, std::optional<RetryPolicy> retry_policy = std::nullopt,
               QObject* parent = nullptr);
    ~SendWorker() override;

    // Before run(): this send goes to the recipients whose delivery failed (the list given), and claims a "sent"
    // campaign, from "sent" only; its booked runs stay.
    void set_failures_only(bool failures_only) { m_failuresOnly = failures_only; }
    bool failures_only() const { return m_failuresOnly; }

    // Thread-safe: the row being sent is finished, then the send ends.
    void cancel();
    bool is_cancelled() const { return m_cancelled.load(); }

    // Read after run() has returned.
    bool claimed() const { return m_claimed.load(); }
    QString previous_status() const { return m_previousStatus; }
    // Queued rows right after queueing: 0 means every recipient already had the campaign.
    int queued_at_start() const { return m_queuedAtStart.load(); }
    // What this run did before an error ended it (read once error was emitted): messages that went out count as
    // sent even when their row could not be marked.
    const BatchResult& result_before_error() const { return m_beforeError; }

public slots:
    // Never throws; ends with exactly one of finished or error. An error's text names a database cause in plain
    // words ("The disk is full: ...").
    void run();

signals:
    void progress(const vonnel::SendProgress& progress);
    void batch_complete(const vonnel::BatchResult& result);
    void finished(const vonnel::BatchResult& result);
    void error(const QString& message);

private:
    void send();

    qint64 m_campaignId;
    std::vector<qint64> m_recipientIds;
    std::shared_ptr<EmailSenderProtocol> m_sender;
    std::shared_ptr<RateLimiter> m_rateLimiter;
    std::optional<RetryPolicy> m_retryPolicy;
    bool m_failuresOnly = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_claimed{false};
    std::atomic<int> m_queuedAtStart{-1};
    QString m_previousStatus;
    BatchResult m_beforeError;
    std::atomic<BatchQueue*> m_queue{nullptr};
};

} // namespace vonnel
