#include "services/batch_queue.h"

#include "models/database.h"
#include "repositories/run_start.h"
#include "repositories/stale_data_error.h"
#include "services/delivery_account.h"
#include "services/email_sender_protocol.h"
#include "services/retry_state.h"
#include "services/segmentation/segment_repository.h"
#include "services/send_status.h"
#include "services/settings_manager.h"
#include "services/smtp/message_build_error.h"
#include "services/system_tokens.h"
#include "utils/invalid_argument.h"

#include <QTimeZone>
#include <algorithm>
#include <cmath>

namespace vonnel {

BatchQueue::BatchQueue(Session& session, std::shared_ptr<EmailSenderProtocol> sender,
                       std::shared_ptr<RateLimiter> rate_limiter, std::optional<RetryPolicy> retry_policy,
                       std::optional<BatchConfig> config, std::shared_ptr<UnsubscribeHeaderService> unsubscribe_service,
                       ProgressCallback on_progress)
    : m_session(session), m_sender(std::move(sender)), m_rate_limiter(std::move(rate_limiter)),
      m_retry_policy(retry_policy ? std::move(*retry_policy) : RetryPolicy()),
      m_config(config ? *config : BatchConfig()), m_unsubscribe_service(std::move(unsubscribe_service)),
      m_on_progress(std::move(on_progress)), m_delivery_repo(session), m_token_repo(session),
      m_subscriber_repo(session), m_campaign_repo(session), m_template_repo(session),
      m_log(get_logger("vonnel_app.services.sendgrid.batch_queue")) {
    m_log->info("BatchQueue initialized (batch_size={}, max_retries={})", m_config.batch_size,
                m_retry_policy.max_retries);
}

bool BatchQueue::_check_subscription_tracking() {
    if (!m_subscription_tracking_checked) {
        m_subscription_tracking_enabled = m_sender->is_subscription_tracking_enabled();
        m_subscription_tracking_checked = true;
        m_log->info("SendGrid Subscription Tracking: {}", m_subscription_tracking_enabled ? "enabled" : "disabled");
    }
    return m_subscription_tracking_enabled;
}

double BatchConfig::default_recipient_retry_seconds() {
    bool set = false;
    const int seconds = qEnvironmentVariableIntValue("VONNEL_RECIPIENT_RETRY_SECONDS", &set);
    return set && seconds >= 0 ? double(seconds) : 300.0;
}

void BatchQueue::stop_with(std::shared_ptr<StopSignal> stop) {
    if (stop)
        m_pause = std::move(stop);
}

void BatchQueue::pause() {
    m_pause->raise();
    m_log->info("Batch queue paused");
}

void BatchQueue::resume() {
    m_pause->lower();
    m_log->info("Batch queue resumed");
}

QueueStatus BatchQueue::queue_campaign(qint64 campaign_id, const std::vector<qint64>& subscriber_ids,
                                       const OptDateTime& occurrence_start) {
    m_log->info("Queuing {} subscribers for campaign {}", subscriber_ids.size(), campaign_id);

    // One read of the campaign's rows in place of one look-up per subscriber.
    struct Existing {
        qint64 id = 0;
        QString status; // "went out": a row that failed after its message left (a spam report) is never sent again
    };
    QHash<qint64, Existing> existing;
    existing.reserve(qsizetype(subscriber_ids.size()));
    {
        // A row still "queued" never went out, so it serves this occurrence too (a second row would send twice).
        auto q = occurrence_start
                     ? m_session.query((std::string("SELECT id, subscriber_id, CASE WHEN status = 'failed' AND "
                                                    "sent_at IS NOT NULL THEN 'went out' ELSE status END FROM "
                                                    "delivery_logs WHERE campaign_id = ? AND ") +
                                        DeliveryAccount::occurrence_condition() + " ORDER BY id")
                                           .c_str(),
                                       campaign_id, *occurrence_start, *occurrence_start)
                     : m_session.query("SELECT id, subscriber_id, CASE WHEN status = 'failed' AND sent_at IS NOT "
                                       "NULL THEN 'went out' ELSE status END FROM delivery_logs WHERE campaign_id = ?",
                                       campaign_id);
        while (q.next()) {
            const qint64 subscriber = q.toInt(1);
            // The first row of a pair is the one a look-up by pair would trip over; keep it.
            if (!existing.contains(subscriber))
                existing.insert(subscriber, {q.toInt(0), q.toText(2)});
        }
    }

    const QString queued = toString(DeliveryStatus::QUEUED);
    const QString failed = toString(DeliveryStatus::FAILED);
    int queuedCount = 0;
    int requeued = 0;
    std::vector<qint64> toCreate;
    for (const qint64 subscriber_id : subscriber_ids) {
        auto it = existing.find(subscriber_id);
        if (it == existing.end()) {
            toCreate.push_back(subscriber_id);
            existing.insert(subscriber_id, {0, queued});
            ++queuedCount;
        } else if (it->status == failed) {
            // Put straight back, outside the transition table, with the old error gone.
            m_session.exec("UPDATE delivery_logs SET status = ?, error_message = NULL, attempted_at = NULL, "
                           "updated_at = ? WHERE id = ?",
                           queued, DateTime::now(), it->id);
            it->status = queued;
            ++requeued;
            m_log->debug("Re-queuing failed delivery for subscriber {}, campaign {}", subscriber_id, campaign_id);
        } else if (it->status == queued) {
            ++queuedCount;
            m_log->debug("Subscriber {} already queued for campaign {}", subscriber_id, campaign_id);
        } else {
            m_log->debug("Skipping subscriber {} - already sent for campaign {} (status: {})", subscriber_id,
                         campaign_id, it->status);
        }
    }
    // Every row this send is to handle is its own from now on (the new ones, the failures put back, and those an
    // earlier run left queued): its account is read from them, whatever events later do to their times.
    const DateTime runStart = RunStart::next(m_session, campaign_id);
    // Before the new rows exist the campaign's queued rows are just those an earlier run left and the failures put
    // back; the new rows go in with the stamp, each written once.
    // A row in doubt stays its own run's: this run did not try it.
    m_session.exec("UPDATE delivery_logs SET run_started_at = ? WHERE campaign_id = ? AND status = 'queued' AND "
                   "attempted_at IS NULL AND run_started_at IS NOT ?",
                   runStart, campaign_id, runStart);
    if (!toCreate.empty())
        m_delivery_repo.queue_deliveries(campaign_id, toCreate, runStart);
    m_session.commit();
    m_run_started_at.insert(campaign_id, runStart);
    m_handled_up_to.remove(campaign_id); // re-queued rows may lie behind the last batch
    m_recipients.insert(campaign_id, QSet<qint64>(subscriber_ids.begin(), subscriber_ids.end()));

    const qsizetype skipped = qsizetype(subscriber_ids.size()) - queuedCount - requeued;
    m_log->info("Queued {} new, re-queued {} failed, skipped {} sent for campaign {}", queuedCount, requeued, skipped,
                campaign_id);
    return get_status(campaign_id);
}

QueueStatus BatchQueue::get_status(qint64 campaign_id) {
    QueueStatus status;
    auto q = m_session.query("SELECT status, count(*), count(attempted_at) FROM delivery_logs WHERE campaign_id = ? "
                             "GROUP BY status",
                             campaign_id);
    while (q.next()) {
        const QString text = q.toText(0);
        const int n = int(q.toInt(1));
        status.total += n;
        const auto s = enumFromString<DeliveryStatus>(text);
        if (!s)
            continue;
        switch (*s) {
        case DeliveryStatus::SENT:
        case DeliveryStatus::DELIVERED:
        case DeliveryStatus::OPENED:
        case DeliveryStatus::CLICKED:
            status.sent += n;
            break;
        case DeliveryStatus::FAILED:
        case DeliveryStatus::BOUNCED:
            status.failed += n;
            break;
        case DeliveryStatus::QUEUED:
            status.in_doubt += int(q.toInt(2));
            status.remaining += n - int(q.toInt(2));
            break;
        case DeliveryStatus::UNSUBSCRIBED:
            break;
        }
    }
    // Rows left out end "failed" too, but are no failed sends. Read through the (campaign, status) index, so the
    // count that runs after every batch costs nothing more while no row failed.
    if (status.failed > 0) {
        static const std::string sql =
            "SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND " + left_out_condition();
        status.left_out = int(m_session.scalarInt(sql.c_str(), campaign_id).value_or(0));
        status.failed -= status.left_out;
    }
    status.is_paused = is_paused();
    status.rate_limit_remaining = m_rate_limiter->get_remaining();
    return status;
}

const std::string& BatchQueue::left_out_condition() {
    // Our own constants, quoted here once so that every count can use the (campaign, status) index as is.
    static const std::string condition = [] {
        const auto quoted = [](const char* text) {
            return "'" + QString::fromLatin1(text).replace(QLatin1Char('\''), QLatin1String("''")).toStdString() + "'";
        };
        return "status = 'failed' AND error_message IN (" + quoted(NOT_SENT_NO_CONSENT) + ", " +
               quoted(NOT_SENT_NOT_RECIPIENT) + ")";
    }();
    return condition;
}

bool BatchQueue::takeSetAside(qint64 campaign_id, std::vector<DeliveryLog>& batch) {
    auto due = m_set_aside.constBegin().value();
    for (auto it = m_set_aside.constBegin(); it != m_set_aside.constEnd(); ++it)
        due = std::max(due, it.value());
    const qint64 wait = std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now()).count());
    m_log->info("{} recipients refused for now: trying them again in {} s", m_set_aside.size(), (wait + 999) / 1000);
    if (wait > 0 && !m_pause->wait_for(double(wait) / 1000.0))
        return false;
    std::vector<qint64> ids(m_set_aside.keyBegin(), m_set_aside.keyEnd());
    std::sort(ids.begin(), ids.end());
    m_set_aside.clear();
    // Still queued and untried: another road (the user, a deletion) may have dealt with it meanwhile.
    static const std::string sql = DeliveryLogRepository::selectSql() +
                                   " WHERE id = ? AND campaign_id = ? AND status = 'queued' AND attempted_at IS NULL";
    for (const qint64 id : ids)
        for (DeliveryLog& row : m_delivery_repo.list(sql.c_str(), {toSql(id), toSql(campaign_id)})) {
            m_given_up.insert(id); // a second refusal leaves it queued for a later send
            batch.push_back(std::move(row));
        }
    return true;
}

std::vector<DeliveryLog> BatchQueue::takeQueued(qint64 campaign_id, int limit) const {
    // A range on the campaign index (which holds the row id), so each batch costs the same however many rows
    // of the campaign are already done. The unary plus keeps the planner off the status index.
    static const std::string sql = DeliveryLogRepository::selectSql() +
                                   " WHERE campaign_id = ? AND +status = ? AND attempted_at IS NULL AND id > ? "
                                   "ORDER BY id LIMIT ?";
    std::vector<DeliveryLog> rows =
        m_delivery_repo.list(sql.c_str(), {toSql(campaign_id), toSql(toString(DeliveryStatus::QUEUED)),
                                           toSql(m_handled_up_to.value(campaign_id, 0)), toSql(qint64(limit))});
    // A row set aside waits for its later try; one still refused then waits for a later send.
    std::erase_if(rows, [this](const DeliveryLog& d) { return m_set_aside.contains(*d.id) || m_given_up.contains(*d.id); });
    return rows;
}

void BatchQueue::confirmSlot() {
    if (m_slot) {
        m_rate_limiter->confirm_reservation(*m_slot);
        m_slot.reset();
    }
}

void BatchQueue::recordSentForDailyCount(qint64 delivery_id) {
    // Kept beside the status, which later events change: the daily limit counts sends, not status changes.
    const QString account = m_rate_limiter->account_key();
    m_session.exec("UPDATE delivery_logs SET sent_at = ?, sent_account = ? WHERE id = ?", DateTime::now(),
                   account.isEmpty() ? std::nullopt : std::optional<QString>(account), delivery_id);
}

void BatchQueue::releaseSlot() {
    if (m_slot) {
        m_rate_limiter->release_reservation(*m_slot);
        m_slot.reset();
    }
}

BatchResult BatchQueue::process_batch(qint64 campaign_id) {
    m_unstored.reset();
    try {
        return processBatch(campaign_id);
    } catch (...) {
        if (m_unstored)
            DeliveryMarkRetry::hold(*m_unstored);
        m_unstored.reset();
        throw;
    }
}

BatchResult BatchQueue::processBatch(qint64 campaign_id) {
    m_unfinished = {};
    if (is_paused()) {
        m_log->info("Queue is paused, skipping batch");
        return {};
    }
    std::vector<DeliveryLog> batch = takeQueued(campaign_id, std::max(0, m_config.batch_size));
    const bool laterPass = batch.empty() && !m_set_aside.isEmpty();
    if (laterPass && !takeSetAside(campaign_id, batch))
        return {};
    if (batch.empty()) {
        m_log->debug("No queued deliveries for campaign {}", campaign_id);
        return {};
    }
    const int size = int(batch.size());
    m_log->info("Processing batch of {} emails for campaign {}", size, campaign_id);

    const std::optional<Campaign> campaign = m_campaign_repo.get_by_id(campaign_id);
    if (!campaign) {
        m_log->error("Campaign {} not found", campaign_id);
        pause();
        BatchResult gone;
        gone.total = size;
        gone.failed = size;
        return gone;
    }
    std::optional<EmailTemplate> email_template;
    if (campaign->template_id())
        email_template = m_template_repo.get_by_id(*campaign->template_id());

    BatchResult result;
    result.total = size;
    const auto recipients = m_recipients.constFind(campaign_id);
    bool leftBehind = false; // a row of this batch stays queued in front of the ones after it
    // An error leaves this batch at once; what it had done by then stays readable for the report.
    struct KeepUnfinished {
        BatchResult& result;
        BatchResult& unfinished;
        bool done = false;
        ~KeepUnfinished() {
            if (!done)
                unfinished = result;
        }
    } keep{result, m_unfinished};
    for (DeliveryLog& delivery : batch) {
        if (is_paused()) {
            m_log->info("Queue paused during batch processing");
            break;
        }
        if (recipients != m_recipients.constEnd() && !recipients->contains(delivery.subscriber_id())) {
            // Queued by an earlier run for someone this send no longer reaches: why is told by the consent.
            static const std::string consentingSql =
                std::string("SELECT ") + Subscriber::VALID_CONSENT_SQL + " FROM subscribers WHERE id = ?";
            const std::optional<qint64> consenting =
                m_session.scalarInt(consentingSql.c_str(), delivery.subscriber_id());
            if (consenting)
                leaveOut(delivery, *consenting == 0, result);
            else
                result.add_skipped(); // deleted meanwhile, and its rows with it
            m_session.commit();
            if (!leftBehind)
                m_handled_up_to.insert(campaign_id, *delivery.id);
            if (m_on_progress)
                m_on_progress(result.handled(), result.total);
            continue;
        }
        m_slot = m_rate_limiter->try_reserve();
        if (!m_slot) {
            result.add_skipped();
            if (m_config.pause_on_rate_limit) {
                m_log->warn("Rate limit reached, pausing queue");
                pause();
                break;
            }
            leftBehind = true;
            continue;
        }
        const int deferredBefore = result.deferred;
        try {
            if (_process_single_delivery(delivery, *campaign, email_template, result))
                recordSentForDailyCount(*delivery.id);
            // A row deferred, or whose retry a pause cut off, is still queued in front of the rest.
            if (result.deferred > deferredBefore || is_paused())
                leftBehind = true;
        } catch (const StaleDataError&) {
            // The subscriber was deleted meanwhile and took this row along: nothing is left to mark.
            releaseSlot();
            result.add_skipped();
            m_log->warn("Delivery {} of subscriber {} vanished while it was being sent; skipped", *delivery.id,
                        delivery.subscriber_id());
        } catch (...) {
            releaseSlot();
            throw;
        }
        releaseSlot(); // a send that was not accepted gives its slot back
        // The row's mark (and its token) are kept before the next message goes out.
        m_session.commit();
        m_unstored.reset();
        if (!leftBehind)
            m_handled_up_to.insert(campaign_id, *delivery.id);
        if (m_on_progress)
            m_on_progress(result.handled(), result.total);
    }
    m_session.commit();
    keep.done = true;
    // The last slot went to the last row of the batch: the queue says so too, so that a run cut short by
    // the limit reports itself paused whichever row met the limit.
    if (m_config.pause_on_rate_limit && !is_paused() && !m_rate_limiter->can_send() &&
        get_status(campaign_id).remaining > 0) {
        m_log->warn("Rate limit reached, pausing queue");
        pause();
    }
    return result;
}

bool BatchQueue::_process_single_delivery(DeliveryLog& delivery, const Campaign& campaign,
                                          const std::optional<EmailTemplate>& email_template, BatchResult& result) {
    const std::optional<Subscriber> subscriber = m_subscriber_repo.get_by_id(delivery.subscriber_id());
    if (!subscriber) {
        m_log->error("Subscriber {} not found", delivery.subscriber_id());
        delivery.mark_failed(QStringLiteral("Subscriber not found"));
        m_delivery_repo.update(delivery);
        result.add_failure(QStringLiteral("Subscriber ") + QString::number(delivery.subscriber_id()) +
                           QStringLiteral(" not found"));
        return false;
    }
    // Consent as it stands now, not as it stood when the row was queued.
    if (!subscriber->has_consent()) {
        leaveOut(delivery, true, result);
        return false;
    }

    // Read for every row: a change in the settings reaches the rest of a running send.
    SettingsManager* settings = get_settings_manager();
    const QString method = settings->get_unsubscribe_method();
    const QString provider = settings->get_email_provider();
    QString unsubscribeAddress = settings->get_unsubscribe_email();
    if (unsubscribeAddress.isEmpty() && campaign.from_email() && !campaign.from_email()->isEmpty()) {
        unsubscribeAddress = *campaign.from_email();
        m_log->debug("Using campaign from_email for unsubscribe: {}", unsubscribeAddress);
    }
    bool providerHandlesUnsubscribe = false;
    if (provider == QLatin1String("sendgrid") && method == QLatin1String("url"))
        providerHandlesUnsubscribe = _check_subscription_tracking();

    OrderedStringMap extraHeaders;
    std::optional<QString> unsubscribeUrl;
    QString links = QStringLiteral(" ");
    if (method == QLatin1String("url") && m_config.include_unsubscribe_headers && m_unsubscribe_service) {
        const UnsubscribeToken token = m_token_repo.create_for_send(*subscriber->id, *campaign.id);
        extraHeaders = m_unsubscribe_service->generate_headers_dict(token);
        unsubscribeUrl = token.get_unsubscribe_url(m_unsubscribe_service->base_url());
        links = _build_unsubscribe_links_html(*unsubscribeUrl, *unsubscribeUrl);
    } else if (providerHandlesUnsubscribe) {
        m_log->debug("Using SendGrid Subscription Tracking for {} (no custom links)", subscriber->email());
    } else if (!unsubscribeAddress.isEmpty()) {
        unsubscribeUrl = build_mailto_link(unsubscribeAddress, *subscriber);
        links = _build_unsubscribe_links_html(*unsubscribeUrl, *unsubscribeUrl);
    }

    const auto failBuild = [&] {
        delivery.mark_failed(QStringLiteral("Failed to build email message"));
        m_delivery_repo.update(delivery);
        result.add_failure(QStringLiteral("Failed to build message for ") + subscriber->email());
        return false;
    };
    const std::optional<EmailMessage> message =
        _build_message(campaign, *subscriber, email_template, unsubscribeUrl, std::nullopt, links);
    if (!message)
        return failBuild();

    // Durable before each attempt: after a crash while the message may be on its way the row is known to be in
    // doubt, not unsent. Between attempts it is unsent again: the peer answered, refusing it.
    const auto markAttempt = [&](bool attempting) {
        m_session.exec("UPDATE delivery_logs SET attempted_at = ?, updated_at = ? WHERE id = ?",
                       attempting ? OptDateTime(DateTime::now()) : OptDateTime(), DateTime::now(), *delivery.id);
        m_session.commit();
    };
    const StopSignal::Scope stopScope(m_pause.get());

    RetryState state;
    for (;;) {
        markAttempt(true);
        std::optional<SendResult> sent;
        try {
            sent =
                extraHeaders.isEmpty() ? m_sender->send(*message) : m_sender->send_with_headers(*message, extraHeaders);
        } catch (const MessageBuildError& e) {
            // Nothing left the computer: this one recipient fails, the batch goes on.
            m_log->error("Failed to build message: {}", e.message());
            return failBuild();
        } catch (const InvalidArgument& e) {
            m_log->error("Failed to build message: {}", e.message());
            return failBuild();
        }

        if (sent->success) {
            confirmSlot();
            const QString account = m_rate_limiter->account_key();
            m_unstored = UnstoredSentMark{*delivery.id, sent->message_id, DateTime::now(), account};
            const auto count = [&] {
                if (state.attempt > 1)
                    result.add_retry_success();
                else
                    result.add_success();
            };
            try {
                // An id the provider did not return stays NULL.
                delivery.mark_sent(sent->message_id);
                m_delivery_repo.update(delivery);
            } catch (const StaleDataError&) {
                throw;
            } catch (...) {
                count(); // the mark could not be stored (a full disk), but the message went out
                throw;
            }
            count();
            if (state.attempt > 1)
                m_log->info("Email sent to {} after {} retries", subscriber->email(), state.attempt - 1);
            else
                m_log->debug("Email sent to {}", subscriber->email());
            return true;
        }

        state.record_attempt(sent->status);
        if (sent->in_doubt) {
            // The message may have reached the peer: as after a crash in flight, the row stays queued with its
            // attempt time and goes again only when the user says so. The slot stays taken.
            confirmSlot();
            const QString error = sent->error_message.value_or(QStringLiteral("No answer after the message went out"));
            ++result.in_doubt;
            result.errors.append(subscriber->email() + QStringLiteral(": ") + error);
            m_log->warn("Email to {} is in doubt: {}", subscriber->email(), error);
            return false;
        }
        // Every other answer is a refusal: the message did not go.
        markAttempt(false);
        if (is_paused()) {
            // The stop ended the attempt before anything of the message went out (a stalled connection).
            m_log->info("Sending to {} stopped before the message went out; the row stays queued",
                        subscriber->email());
            return false;
        }
        if (sent->temporary_for_recipient && !m_given_up.contains(*delivery.id)) {
            // Greylisting asks for minutes: the rest of the run goes first, then this one once more.
            m_set_aside.insert(*delivery.id, std::chrono::steady_clock::now() +
                                                 std::chrono::milliseconds(qint64(m_config.recipient_retry_seconds * 1000)));
            ++result.set_aside;
            m_log->warn("Email to {} refused for now ({}); tried again later in this run", subscriber->email(),
                        sent->error_message.value_or(QString()));
            return false;
        }
        if (sent->temporary_for_recipient) {
            ++result.refused_for_now;
            result.errors.append(subscriber->email() + QStringLiteral(": ") + sent->error_message.value_or(QString()) +
                                 QStringLiteral(" (refused for now: it stays queued)"));
            m_log->warn("Email to {} refused for now again; it stays queued for a later send", subscriber->email());
            return false;
        }
        if (const std::optional<double> delay = m_retry_policy.delay_after(*sent, state.attempt)) {
            if (!m_retry_policy.wait(*delay, state.attempt, m_pause.get())) {
                // Stopped during the wait: the refused message did not go, and stays queued for a later send.
                m_log->info("Wait before retrying {} cut short by a stop; the row stays queued", subscriber->email());
                return false;
            }
            // The back-off can last long enough for an unsubscribe to come in: consent is read again, as it was
            // before the first attempt.
            const std::optional<Subscriber> now = m_subscriber_repo.get_by_id(delivery.subscriber_id());
            if (!now || !now->has_consent()) {
                leaveOut(delivery, true, result);
                return false;
            }
            state.increment(*delay);
            m_log->info("Retrying email to {} (attempt {}/{})", subscriber->email(), state.attempt,
                        m_retry_policy.max_retries);
            continue;
        }
        const QString error = sent->error_message && !sent->error_message->isEmpty()
                                  ? *sent->error_message
                                  : QStringLiteral("Failed: ") + toString(sent->status);
        if (sent->temporary || sent->status == SendStatus::UNAUTHORIZED) {
            // Nothing went out, and not for anything of this recipient's: the peer refuses every message for now
            // (its rate limit, an outage), or the credentials, which it would refuse for every recipient alike.
            // The row stays queued for a later send, as a daily-limit cut leaves it, and this run stops here.
            ++result.deferred;
            result.stopped_by = error;
            result.stopped_unreached = sent->unreached;
            result.stopped_status = sent->status;
            result.resume_after.reset();
            result.resume_wait_seconds = 0;
            if (sent->retry_after_seconds) {
                result.resume_wait_seconds = qint64(std::ceil(*sent->retry_after_seconds));
                result.resume_after = sent->timestamp.addSecs(result.resume_wait_seconds);
            }
            m_log->warn("Email to {} refused after {} attempts ({}); it stays queued and the run stops",
                        subscriber->email(), state.attempt, error);
            pause();
            return false;
        }
        delivery.mark_failed(error);
        m_delivery_repo.update(delivery);
        result.add_failure(subscriber->email() + QStringLiteral(": ") + error);
        m_log->warn("Email to {} failed after {} attempts: {}", subscriber->email(), state.attempt, error);
        return false;
    }
}

void BatchQueue::leaveOut(DeliveryLog& delivery, bool no_consent, BatchResult& result) {
    delivery.mark_failed(QString::fromLatin1(no_consent ? NOT_SENT_NO_CONSENT : NOT_SENT_NOT_RECIPIENT));
    m_delivery_repo.update(delivery);
    if (no_consent)
        ++result.left_out_no_consent;
    else
        ++result.left_out_not_recipient;
    m_log->warn("Delivery {} of campaign {} left out: subscriber {} {}", *delivery.id, delivery.campaign_id(),
                delivery.subscriber_id(),
                no_consent ? "no longer has valid consent" : "is no longer among the campaign's recipients");
}

QString BatchQueue::_build_unsubscribe_links_html(const QString& unsubscribe_url, const QString& preferences_url) {
    // No preferences page of its own: a second link worded otherwise would unsubscribe whoever follows it.
    if (preferences_url.isEmpty() || preferences_url == unsubscribe_url)
        return QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">\n"
                              "    <a href=\"") +
               unsubscribe_url +
               QStringLiteral("\" style=\"color: #888888; text-decoration: underline;\">Unsubscribe</a>\n"
                              "</p>");
    return QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">\n"
                          "    <a href=\"") +
           unsubscribe_url +
           QStringLiteral("\" style=\"color: #888888; text-decoration: underline;\">Unsubscribe</a>\n"
                          "    &nbsp;|&nbsp;\n"
                          "    <a href=\"") +
           preferences_url +
           QStringLiteral("\" style=\"color: #888888; text-decoration: underline;\">Update Preferences</a>\n"
                          "</p>");
}

QString BatchQueue::percent_encode(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding("/"));
}

QString BatchQueue::build_mailto_link(const QString& unsubscribe_address, const Subscriber& subscriber) {
    const QString name =
        subscriber.name() && !subscriber.name()->isEmpty() ? *subscriber.name() : QStringLiteral("N/A");
    const QString body = QStringLiteral("Please remove the following email from your mailing list:\n\nEmail: ") +
                         subscriber.email() + QStringLiteral("\nName: ") + name + QStringLiteral("\n\nThank you.");
    return QStringLiteral("mailto:") + unsubscribe_address + QStringLiteral("?subject=") +
           percent_encode(QString::fromLatin1(UNSUBSCRIBE_SUBJECT)) + QStringLiteral("&body=") + percent_encode(body);
}

std::optional<EmailMessage> BatchQueue::_build_message(const Campaign& campaign, const Subscriber& subscriber,
                                                       const std::optional<EmailTemplate>& email_template,
                                                       const std::optional<QString>& unsubscribe_url,
                                                       const std::optional<QString>& preferences_url,
                                                       const QString& unsubscribe_links_html) const {
    const QString body = email_template ? email_template->html_body() : campaign.body();
    const QString subject = email_template ? email_template->subject_template() : campaign.subject();
    const QString fromEmail = campaign.from_email() && !campaign.from_email()->isEmpty()
                                  ? *campaign.from_email()
                                  : QString::fromLatin1(NO_REPLY_ADDRESS);
    const QString fromName = campaign.from_name() && !campaign.from_name()->isEmpty()
                                 ? *campaign.from_name()
                                 : QString::fromLatin1(DEFAULT_FROM_NAME);
    // Text the user set goes out as they saw it or not at all (a row stored before the rule was checked).
    for (const auto& refused : {header_value_error(QStringLiteral("Subject"), subject),
                                header_value_error(QStringLiteral("From Name"), fromName),
                                header_value_error(QStringLiteral("From Email"), fromEmail)})
        if (refused) {
            m_log->error("Campaign {}: {}", campaign.id.value_or(0), *refused);
            return std::nullopt;
        }
    if (body.isEmpty()) {
        m_log->warn("No HTML content for campaign {}", campaign.id.value_or(0));
        return std::nullopt;
    }

    const QString name = subscriber.name().value_or(QString());
    // The tokens are filled here rather than by the senders, so that the HTML body gets escaped values and
    // the subject plain ones: SendGrid substitutions would put one form into both.
    SystemTokens tokens =
        SystemTokens::with_organization(name, subscriber.email(), DateTime::now().toQDateTime().toLocalTime().date());
    tokens.unsubscribe_url = unsubscribe_url.value_or(QString());
    tokens.preferences_url = unsubscribe_url && preferences_url ? *preferences_url : tokens.unsubscribe_url;
    tokens.unsubscribe_links = unsubscribe_links_html;
    const QString html = tokens.fill_html(body);
    const QString filledSubject = without_header_breaking_characters(tokens.fill_text(subject));
    const QString toName = without_header_breaking_characters(name);
    // The reply address of the settings (or the wizard) answers every message.
    const QString replyTo = without_header_breaking_characters(get_settings_manager()->get_reply_to()).trimmed();

    try {
        return EmailMessage(subscriber.email(), filledSubject, html, fromEmail, fromName,
                            toName.isEmpty() ? std::nullopt : std::optional<QString>(toName), std::nullopt,
                            replyTo.isEmpty() ? std::nullopt : std::optional<QString>(replyTo));
    } catch (const InvalidArgument& e) {
        m_log->error("Failed to build message: {}", e.message());
        return std::nullopt;
    }
}

BatchResult BatchQueue::process_all_pending(qint64 campaign_id) {
    m_log->info("Processing all pending emails for campaign {}", campaign_id);
    BatchResult total;
    for (;;) {
        if (is_paused()) {
            m_log->info("Queue paused, stopping processing");
            break;
        }
        if (get_status(campaign_id).remaining == 0) {
            m_log->info("All emails processed for campaign {}", campaign_id);
            break;
        }
        const BatchResult batch = process_batch(campaign_id);
        total.add(batch);
        if (batch.total == 0) {
            m_log->debug("No more emails to process");
            break;
        }
        if (!m_rate_limiter->can_send()) {
            m_log->info("Rate limit reached, stopping processing");
            break;
        }
    }
    m_log->info("Completed processing campaign {}: {} sent, {} failed, {} skipped", campaign_id, total.sent,
                total.failed, total.skipped);
    return total;
}

std::vector<qint64> BatchQueue::eligible_subscriber_ids(Session& session, std::optional<qint64> segment_id,
                                                        bool everyone_when_segment_missing) {
    const auto everyone = [&session] {
        std::vector<qint64> ids;
        static const std::string sql =
            std::string("SELECT id FROM subscribers WHERE ") + Subscriber::VALID_CONSENT_SQL + " ORDER BY id";
        auto q = session.query(sql.c_str());
        while (q.next())
            ids.push_back(q.toInt(0));
        return ids;
    };
    if (!segment_id)
        return everyone();
    SegmentRepository segments(session);
    if (!segments.get(*segment_id))
        return everyone_when_segment_missing ? everyone() : std::vector<qint64>();
    std::vector<qint64> ids;
    for (const Subscriber& s : segments.get_segment_members(*segment_id, std::nullopt, 0, false))
        if (s.id && s.has_consent())
            ids.push_back(*s.id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<qint64> BatchQueue::failed_recipient_ids(Session& session, qint64 campaign_id,
                                                     const std::vector<qint64>& recipient_ids,
                                                     const OptDateTime& occurrence_start,
                                                     std::vector<qint64>* permanent) {
    // A subscriber counts by the first row of the occurrence, as queue_campaign takes it.
    static const std::string sql = "SELECT subscriber_id, status = 'failed' AND sent_at IS NULL AND NOT (" +
                                   left_out_condition() +
                                   "), error_message FROM delivery_logs WHERE campaign_id = ? AND " +
                                   DeliveryAccount::occurrence_condition() + " ORDER BY id";
    enum class Failed { NO, FOR_NOW, FOR_GOOD };
    QHash<qint64, Failed> failedBySubscriber;
    auto q = session.query(sql.c_str(), campaign_id, occurrence_start.value_or(DateTime()),
                           occurrence_start.value_or(DateTime()));
    while (q.next())
        if (!failedBySubscriber.contains(q.toInt(0)))
            failedBySubscriber.insert(q.toInt(0), !q.toBool(1) ? Failed::NO
                                                  : DeliveryAccount::is_permanent_refusal(q.toText(2))
                                                      ? Failed::FOR_GOOD
                                                      : Failed::FOR_NOW);
    std::vector<qint64> ids;
    for (const qint64 id : recipient_ids) {
        const Failed f = failedBySubscriber.value(id, Failed::NO);
        if (f == Failed::FOR_GOOD && permanent)
            permanent->push_back(id);
        else if (f != Failed::NO)
            ids.push_back(id);
    }
    return ids;
}

QString BatchQueue::stop_reason(const BatchResult& result) {
    if (result.stopped_by.isEmpty())
        return QString();
    if (result.stopped_unreached)
        return (get_settings_manager()->get_email_provider() == QLatin1String("sendgrid")
                    ? QStringLiteral("SendGrid could not be reached: ")
                    : QStringLiteral("The mail server could not be reached: ")) +
               result.stopped_by;
    switch (result.stopped_status) {
    case SendStatus::RATE_LIMITED:
        // The bare refusal says no more than the line does; the provider's own words are added.
        return result.stopped_by == QLatin1String("Rate limit exceeded - try again later")
                   ? QStringLiteral("The provider refused further sends for its rate limit")
                   : QStringLiteral("The provider refused further sends for its rate limit: ") + result.stopped_by;
    case SendStatus::UNAUTHORIZED:
        return QStringLiteral("Sending stopped at the first refusal of the credentials: ") + result.stopped_by;
    default:
        return QStringLiteral("The provider could not take more messages for now: ") + result.stopped_by;
    }
}

QString BatchQueue::resume_hint(const BatchResult& result) {
    if (result.stopped_by.isEmpty())
        return QString();
    if (result.stopped_status == SendStatus::UNAUTHORIZED)
        return QStringLiteral("Check the credentials in Settings; the rest can be sent then.");
    if (!result.resume_after)
        return QStringLiteral("The rest can be sent later.");
    const QDateTime local = result.resume_after->toQDateTime().toLocalTime();
    return QStringLiteral("The provider asked to wait %1 s: the rest can be sent from %2 %3.")
        .arg(result.resume_wait_seconds)
        .arg(local.toString(QStringLiteral("HH:mm:ss")), local.timeZoneAbbreviation());
}

QString BatchQueue::stop_text(const BatchResult& result, int remaining) {
    return stop_reason(result) + QStringLiteral(". %1 emails remaining. ").arg(remaining) + resume_hint(result);
}

BatchQueue create_batch_queue(Session& session, std::shared_ptr<EmailSenderProtocol> sender,
                              std::shared_ptr<RateLimiter> rate_limiter, std::optional<RetryPolicy> retry_policy,
                              std::optional<BatchConfig> config,
                              std::shared_ptr<UnsubscribeHeaderService> unsubscribe_service) {
    return BatchQueue(session, std::move(sender), std::move(rate_limiter), std::move(retry_policy), config,
                      std::move(unsubscribe_service));
}

} // namespace vonnel
