#include "services/campaign_send.h"

#include "models/database.h"
#include "services/batch_config.h"
#include "services/batch_queue.h"
#include "services/campaign_claim.h"
#include "services/delivery_account.h"
#include "services/send_registry.h"
#include "services/stop_signal.h"
#include "utils/logging.h"

#include <QElapsedTimer>
#include <functional>

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.services.campaign_send");
}

constexpr qint64 PROGRESS_MS = 100;

// The counters tell the run's rows, as its summary and every page tell them: not the campaign's earlier sends.
// The left-out line tells those this send left out (own), never those an earlier part of the run did.
SendProgress progressOf(const DeliveryAccount& a, const DeliveryAccount& own) {
    SendProgress p;
    p.sent = int(a.sent);
    p.failed = int(a.failed);
    p.left_out = int(own.left_out);
    p.remaining = int(a.remaining());
    p.total = int(a.run_rows() + own.left_out);
    return p;
}

// The run's tallies with its counts as its rows have them (the message that went out and whose mark could not be
// stored is counted by the tallies alone).
void tellFromAccount(BatchResult& r, const DeliveryAccount& a) {
    r.sent = int(a.sent);
    r.failed = int(a.failed);
    r.left_out_no_consent = int(a.left_out_no_consent);
    r.left_out_not_recipient = int(a.left_out_not_recipient());
}

} // namespace

CampaignSend::CampaignSend(qint64 campaign_id, std::vector<qint64> recipient_ids,
                           std::shared_ptr<EmailSenderProtocol> sender, std::shared_ptr<RateLimiter> rate_limiter,
                           std::optional<RetryPolicy> retry_policy)
    : m_campaignId(campaign_id), m_recipientIds(std::move(recipient_ids)), m_sender(std::move(sender)),
      m_rateLimiter(std::move(rate_limiter)), m_retryPolicy(std::move(retry_policy)),
      m_stop(std::make_shared<StopSignal>()) {}

CampaignSend::~CampaignSend() = default;

void CampaignSend::cancel() {
    m_cancelled.store(true);
    m_stop->raise();
}

void CampaignSend::report(const SendProgress& progress) const {
    if (m_onProgress)
        m_onProgress(progress);
}

CampaignSend::Outcome CampaignSend::run() {
    std::unique_ptr<Session> session = get_session();
    // Held for the whole send, so that start-up recovery and the scheduled road know this campaign is in hand.
    SendRegistry::Hold hold(m_campaignId, [this] { cancel(); });
    if (!hold.taken())
        return {QStringLiteral("The campaign is already being sent"), {}};
    try {
        const CampaignClaim::Result claim = CampaignClaim::for_send_by_hand(*session, m_campaignId, m_failuresOnly);
        m_previousStatus = claim.previous_status;
        if (!claim.claimed)
            return {claim.refusal, {}};
        m_claimed.store(true);
        const OptDateTime occurrence = claim.occurrence;
        // Read again under the claim: only rows that failed go back to the queue, never one that was sent.
        if (m_failuresOnly)
            m_recipientIds = BatchQueue::failed_recipient_ids(*session, m_campaignId, m_recipientIds, occurrence);
        logger()->info("Campaign {} claimed for sending ({} recipients)", m_campaignId, m_recipientIds.size());

        const DateTime now = DateTime::now();
        const BatchConfig config;
        // Each message handled is shown as it is (a slow server takes seconds per batch), at most every
        // PROGRESS_MS: a large run's counts are not read again for every one.
        std::function<void()> eachHandled;
        QElapsedTimer sinceShown;
        sinceShown.start();
        BatchQueue queue(*session, m_sender, m_rateLimiter, m_retryPolicy, config, nullptr, [&](int, int) {
            if (eachHandled && sinceShown.elapsed() >= PROGRESS_MS) {
                eachHandled();
                sinceShown.restart();
            }
        });
        queue.stop_with(m_stop);

        const QueueStatus queued = queue.queue_campaign(m_campaignId, m_recipientIds, occurrence);
        m_queuedAtStart.store(queued.remaining);
        const DateTime runStart = queue.run_started_at(m_campaignId).value_or(now);
        // The summary tells this send's own rows. Retry Send of a run cut short finishes that run: its counters
        // tell the occurrence, the rows sent before the cut among them; any other send's counters are its own.
        const bool finishesCutRun = !m_failuresOnly && m_previousStatus == QLatin1String("failed");
        const auto account = [&] { return DeliveryAccount::of_run(*session, m_campaignId, runStart); };
        const auto shown = [&] {
            const DeliveryAccount own = account();
            return progressOf(finishesCutRun ? DeliveryAccount::of_campaign(*session, m_campaignId) : own, own);
        };
        report(shown());
        eachHandled = [&] { report(shown()); };

        if (m_cancelled.load())
            return {QStringLiteral("Send cancelled before processing started"), {}};

        BatchResult total;
        try {
            while (!m_cancelled.load()) {
                const QueueStatus before = queue.get_status(m_campaignId);
                if (before.remaining == 0)
                    break;
                const BatchResult batch = queue.process_batch(m_campaignId);
                if (m_onBatch)
                    m_onBatch(batch);
                total.add(batch);
                const QueueStatus after = queue.get_status(m_campaignId);
                report(shown());
                if (batch.total == 0)
                    break;
                if (after.remaining > 0 && !m_rateLimiter->can_send()) {
                    total.errors.append(
                        QStringLiteral("Daily rate limit reached. %1 emails remaining.").arg(after.remaining));
                    break;
                }
                if (batch.deferred > 0) {
                    total.errors.append(BatchQueue::stop_text(batch, after.remaining));
                    break;
                }
                if (after.remaining >= before.remaining && batch.set_aside == 0)
                    break; // a batch that changed no row is never repeated
            }
        } catch (...) {
            // What went out before the error is still this run's; the bar shows what the rows recorded
            // (reading works on a full disk, too).
            m_beforeError = total;
            m_beforeError.add(queue.unfinished_batch());
            try {
                session->rollback();
                report(shown());
            } catch (...) {
            }
            throw;
        }
        tellFromAccount(total, account());
        return {std::nullopt, total};
    } catch (...) {
        session->rollback();
        throw;
    }
}

} // namespace vonnel
