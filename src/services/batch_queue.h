#pragma once

#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_template.h"
#include "models/subscriber.h"
#include "repositories/campaign_repository.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/email_template_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/unsubscribe_token_repository.h"
#include "services/batch_config.h"
#include "services/batch_result.h"
#include "services/delivery_mark_retry.h"
#include "services/email_message.h"
#include "services/email_sender_protocol.h"
#include "services/queue_status.h"
#include "services/rate_limiter.h"
#include "services/retry_policy.h"
#include "services/stop_signal.h"
#include "services/unsubscribe_header_service.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// Turns one campaign into one delivery row per recipient and sends the "queued" rows in batches on the
// caller's session: for each row a slot of the daily limit is reserved, the personalised message is built
// and sent with retries, and the row is marked "sent" or "failed" and committed at once, so a crash
// never forgets a message that went out. Built for one send and thrown away after it.
class BatchQueue {
public:
    using ProgressCallback = std::function<void(int processed, int total)>;

    // Sender address of campaigns that name none.
    static constexpr const char* NO_REPLY_ADDRESS = "noreply@example.com";
    static constexpr const char* DEFAULT_FROM_NAME = "Email Campaign";
    static constexpr const char* UNSUBSCRIBE_SUBJECT = "Unsubscribe Request";
    // Error texts of rows left out at the moment of sending. The rows end "failed" with one of these, are not
    // counted as failed sends, and go back to the queue only for a subscriber who is a recipient again.
    static constexpr const char* NOT_SENT_NO_CONSENT = "Not sent: the subscriber no longer has valid consent";
    static constexpr const char* NOT_SENT_NOT_RECIPIENT =
        "Not sent: the subscriber is no longer among the campaign's recipients";
    // The SQL condition on delivery_logs that picks the rows left out: the one place that recognises them.
    static const std::string& left_out_condition();
    // How a run the peer stopped (a temporary refusal, refused credentials) is told: why, in the peer's words
    // (empty when nothing stopped it), and when the rest can go. stop_text: "<why>. <n> emails remaining. <when>"
    static QString stop_reason(const BatchResult& result);
    static QString resume_hint(const BatchResult& result);
    static QString stop_text(const BatchResult& result, int remaining);

    // sender and rate_limiter must be given.
    BatchQueue(Session& session, std::shared_ptr<EmailSenderProtocol> sender, std::shared_ptr<RateLimiter> rate_limiter,
               std::optional<RetryPolicy> retry_policy = std::nullopt, std::optional<BatchConfig> config = std::nullopt,
               std::shared_ptr<UnsubscribeHeaderService> unsubscribe_service = nullptr,
               ProgressCallback on_progress = nullptr);

    // Safe to call from another thread while a batch runs: the batch stops before its next row.
    // A pause also ends a retry's wait at once, and the waited message stays queued.
    bool is_paused() const { return m_pause->is_raised(); }
    void pause();
    void resume();
    // Before the first batch: the queue answers to this stop (the send's own), so that a stop raised from another
    // thread never reaches a queue that may be gone. It ends a retry's wait and a connection that stalls before
    // anything of the message went out.
    void stop_with(std::shared_ptr<StopSignal> stop);

    const BatchConfig& config() const { return m_config; }
    const RetryPolicy& retry_policy() const { return m_retry_policy; }

    // One "queued" row per listed subscriber that has none; "failed" rows go back to "queued"; other
    // rows stay as they are. Commits once. The list is the campaign's recipients for this send: a queued row of
    // anyone else (left over from an earlier run) is left out when its batch comes, not sent.
    // With occurrence_start (one occurrence of a recurring schedule), only rows made since that moment count,
    // besides rows still "queued": a subscriber whose rows all belong to earlier occurrences gets a new row, and
    // those earlier rows stay as they are.
    QueueStatus queue_campaign(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                               const OptDateTime& occurrence_start = std::nullopt);
    // When the last queue_campaign of the campaign began its run (RunStart: after every earlier run of the
    // campaign): the rows it queued carry it, and no other row does.
    OptDateTime run_started_at(qint64 campaign_id) const { return m_run_started_at.value(campaign_id); }
    QueueStatus get_status(qint64 campaign_id);
    // Before each row goes out its subscriber must still have valid consent and, once queue_campaign named the
    // recipients, be one of them; otherwise the row is left out ("failed" with a NOT_SENT_ text, logged).
    BatchResult process_batch(qint64 campaign_id);
    BatchResult process_all_pending(qint64 campaign_id);
    // What the last process_batch had done when an error (a full disk, say) ended it: messages that went out
    // are counted although their rows may not have been marked.
    const BatchResult& unfinished_batch() const { return m_unfinished; }

    bool _check_subscription_tracking();
    // Sends one row and marks it; true when the provider accepted the message. A subscriber without valid consent
    // is left out instead.
    bool _process_single_delivery(DeliveryLog& delivery, const Campaign& campaign,
                                  const std::optional<EmailTemplate>& email_template, BatchResult& result);
    static QString _build_unsubscribe_links_html(const QString& unsubscribe_url, const QString& preferences_url);
    // Nothing when the content is empty or the message check refuses it (logged).
    std::optional<EmailMessage> _build_message(const Campaign& campaign, const Subscriber& subscriber,
                                               const std::optional<EmailTemplate>& email_template,
                                               const std::optional<QString>& unsubscribe_url = std::nullopt,
                                               const std::optional<QString>& preferences_url = std::nullopt,
                                               const QString& unsubscribe_links_html = QString()) const;

    // "mailto:<address>?subject=Unsubscribe%20Request&body=..." naming the subscriber's address and name.
    static QString build_mailto_link(const QString& unsubscribe_address, const Subscriber& subscriber);
    // UTF-8 bytes as %XX, except ASCII letters, digits and _ . - ~ /.
    static QString percent_encode(const QString& text);

    // The ids of the subscribers a send of this campaign reaches, in id order: members of the segment with
    // valid consent, or every subscriber with valid consent when there is no segment. A segment that no
    // longer exists gives everyone with valid consent, or nobody when everyone_when_segment_missing is false.
    static std::vector<qint64> eligible_subscriber_ids(Session& session, std::optional<qint64> segment_id,
                                                       bool everyone_when_segment_missing = true);

    // Of these recipients, those whose delivery of the campaign's current occurrence failed (not the rows left out):
    // the only ones a send of the failures reaches. In the order given. With permanent, those refused for good
    // ("550 5.1.1 User unknown") go there instead, for the user to choose.
    static std::vector<qint64> failed_recipient_ids(Session& session, qint64 campaign_id,
                                                    const std::vector<qint64>& recipient_ids,
                                                    const OptDateTime& occurrence_start,
                                                    std::vector<qint64>* permanent = nullptr);

private:
    BatchResult processBatch(qint64 campaign_id);
    std::vector<DeliveryLog> takeQueued(qint64 campaign_id, int limit) const;
    // When the queue has reached its end: the rows set aside, once their wait is over (false: a stop ended it).
    bool takeSetAside(qint64 campaign_id, std::vector<DeliveryLog>& batch);
    // Marks the row "failed" with the reason's text, counts it in result and logs why.
    void leaveOut(DeliveryLog& delivery, bool no_consent, BatchResult& result);
    void confirmSlot();
    void releaseSlot();
    // Stores when the message went out and under which account, for the daily count at the next start.
    void recordSentForDailyCount(qint64 delivery_id);

    Session& m_session;
    std::shared_ptr<EmailSenderProtocol> m_sender;
    std::shared_ptr<RateLimiter> m_rate_limiter;
    RetryPolicy m_retry_policy;
    BatchConfig m_config;
    std::shared_ptr<UnsubscribeHeaderService> m_unsubscribe_service;
    ProgressCallback m_on_progress;
    DeliveryLogRepository m_delivery_repo;
    UnsubscribeTokenRepository m_token_repo;
    SubscriberRepository m_subscriber_repo;
    CampaignRepository m_campaign_repo;
    EmailTemplateRepository m_template_repo;
    std::shared_ptr<StopSignal> m_pause = std::make_shared<StopSignal>();
    // Rows a peer refused for now on their own (SMTP 4xx to RCPT), by id, with when they may go again; and those
    // tried again and still refused, which this run leaves queued.
    QHash<qint64, std::chrono::steady_clock::time_point> m_set_aside;
    QSet<qint64> m_given_up;
    bool m_subscription_tracking_checked = false;
    bool m_subscription_tracking_enabled = false;
    // The slot reserved for the row being sent, until its send is accepted or given up.
    std::optional<RateLimiter::Reservation> m_slot;
    // Per campaign: every queued row up to this id has been handled, so the next batch starts after it.
    QHash<qint64, qint64> m_handled_up_to;
    // Per campaign: the recipients queue_campaign was given; a queued row of anyone else is left out.
    QHash<qint64, QSet<qint64>> m_recipients;
    QHash<qint64, OptDateTime> m_run_started_at;
    BatchResult m_unfinished;
    // The row whose message went out and whose mark is not committed yet: an error before the commit hands it to
    // the mark retry.
    std::optional<UnstoredSentMark> m_unstored;
    Logger m_log;
};

BatchQueue create_batch_queue(Session& session, std::shared_ptr<EmailSenderProtocol> sender,
                              std::shared_ptr<RateLimiter> rate_limiter,
                              std::optional<RetryPolicy> retry_policy = std::nullopt,
                              std::optional<BatchConfig> config = std::nullopt,
                              std::shared_ptr<UnsubscribeHeaderService> unsubscribe_service = nullptr);

} // namespace vonnel
