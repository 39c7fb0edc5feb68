/*
 * Carries one CampaignSend to the user interface as signals. The constructor hooks the send's
 * callbacks to progress and batch_complete; run() blocks its thread until the send ends, then
 * emits finished or error. Exceptions end in the error signal too, because Qt does not support
 * letting one escape from a slot into the event loop.
 */
#include "ui/dialogs/send_worker.h"

#include "models/database_error_text.h"
#include "utils/logging.h"

namespace vonnel {

namespace {

Logger logger() {
    return get_logger("vonnel_app.ui.dialogs.send_worker");
}

} // namespace

SendWorker::SendWorker(qint64 campaign_id, std::vector<qint64> recipient_ids,
                       std::shared_ptr<EmailSenderProtocol> sender, std::shared_ptr<RateLimiter> rate_limiter,
                       std::optional<RetryPolicy> retry_policy, QObject* parent)
    : QObject(parent), m_campaignId(campaign_id), m_send(campaign_id, std::move(recipient_ids), std::move(sender),
                                                         std::move(rate_limiter), std::move(retry_policy)) {
    // Queued connections copy their arguments, so both types have to be known to the meta-object
    // system before a signal crosses threads.
    qRegisterMetaType<SendProgress>();
    qRegisterMetaType<BatchResult>();
    m_send.on_progress([this](const SendProgress& p) { emit progress(p); });
    m_send.on_batch_complete([this](const BatchResult& r) { emit batch_complete(r); });
}

SendWorker::~SendWorker() = default;

void SendWorker::run() {
    try {
        const CampaignSend::Outcome outcome = m_send.run();
        if (outcome.error)
            emit error(*outcome.error);
        else
            emit finished(outcome.result);
    } catch (const std::exception& e) {
        logger()->error("Send of campaign {} failed: {}", m_campaignId, e.what());
        emit error(database_error_text(e));
    } catch (...) {
        logger()->error("Send of campaign {} failed with an unknown error", m_campaignId);
        emit error(QStringLiteral("Unknown error"));
    }
}

} // namespace vonnel
