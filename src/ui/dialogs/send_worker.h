#pragma once

#include "services/batch_result.h"
#include "services/campaign_send.h"
#include "services/retry_policy.h"
#include "services/send_progress.h"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

class EmailSenderProtocol;
class RateLimiter;

// Runs one CampaignSend on the thread it was moved to and passes its reports on as signals.
class SendWorker : public QObject {
    Q_OBJECT
public:
    SendWorker(qint64 campaign_id, std::vector<qint64> recipient_ids, std::shared_ptr<EmailSenderProtocol> sender,
               std::shared_ptr<RateLimiter> rate_limiter, std::optional<RetryPolicy> retry_policy = std::nullopt,
               QObject* parent = nullptr);
    ~SendWorker() override;

    // Before run(): see CampaignSend::set_failures_only.
    void set_failures_only(bool failures_only) { m_send.set_failures_only(failures_only); }
    bool failures_only() const { return m_send.failures_only(); }

    // Thread-safe: the row being sent is finished, then the send ends.
    void cancel() { m_send.cancel(); }
    bool is_cancelled() const { return m_send.is_cancelled(); }

    // Read after run() has returned.
    bool claimed() const { return m_send.claimed(); }
    QString previous_status() const { return m_send.previous_status(); }
    int queued_at_start() const { return m_send.queued_at_start(); }
    const BatchResult& result_before_error() const { return m_send.result_before_error(); }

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
    qint64 m_campaignId;
    CampaignSend m_send;
};

} // namespace vonnel
