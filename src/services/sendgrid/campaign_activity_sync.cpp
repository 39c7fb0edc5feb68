/*
 * Polls SendGrid for the activity of each campaign's sender, turns the answers into event records
 * and applies them to the database. run() makes two passes: the first fills a list in memory, the
 * second feeds that list to EventSyncService, with a savepoint around each campaign that has
 * records. Both passes share one SyncResult, so a standard exception in one campaign becomes a
 * line in its errors and the next campaign goes on. Cancellation is checked before each campaign
 * in both passes and once more before the commit.
 */
#include "services/sendgrid/campaign_activity_sync.h"

#include "models/database.h"
#include "services/sendgrid/activity_poller.h"
#include "services/sendgrid/event_sync.h"
#include "services/sendgrid/sendgrid_client.h"
#include "utils/logging.h"

namespace vonnel {

namespace {
Logger logger() {
    return get_logger("vonnel_app.services.sendgrid.campaign_activity_sync");
}
} // namespace

CampaignActivitySync::CampaignActivitySync(std::shared_ptr<Engine> engine, QString api_key, int timeout_seconds)
    : m_engine(std::move(engine)), m_apiKey(std::move(api_key)), m_timeoutSeconds(timeout_seconds) {}

std::optional<SyncResult> CampaignActivitySync::run(const std::vector<Campaign>& campaigns,
                                                    const std::function<void(const QString&)>& progress,
                                                    const std::function<bool()>& cancelled) const {
    // Declared outside the try so that the catch at the end can reach it; it is still null there
    // if the Session constructor threw.
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(m_engine);
        SyncResult result;
        ClientConfig config;
        config.api_key = m_apiKey;
        SendGridClient client(config);
        ActivityPoller poller(client, m_timeoutSeconds);
        poller.set_abort_check(cancelled);
        EventSyncService sync(*session, EventSyncService::Unmatched::Skip);

        // The network first, then the database: no write lock is held while a poll waits on the provider.
        struct Polled {
            const Campaign* campaign;
            std::vector<RecordDict> records;
            bool truncated;
        };
        std::vector<Polled> polled;
        for (const Campaign& campaign : campaigns) {
            if (cancelled())
                break;
            const qint64 id = campaign.id.value_or(0);
            progress(QStringLiteral("Syncing events for: %1").arg(campaign.name()));
            const QString from = campaign.from_email().value_or(QString()).trimmed();
            // A campaign without a sender leaves only a log line: it adds neither to errors nor to
            // campaigns_synced.
            if (from.isEmpty()) {
                logger()->warn("Campaign {} has no from_email, skipping", id);
                continue;
            }
            try {
                // The poll starts from the sent time, or from the creation time when the campaign
                // has no sent time; with neither, no start is passed.
                const OptDateTime since = campaign.sent_at() ? campaign.sent_at() : campaign.created_at;
                const PollResult poll = poller.poll_campaign_activity(
                    from, since ? std::optional<QDateTime>(since->toQDateTime()) : std::nullopt, POLL_LIMIT);
                // A single error drops the whole answer for this campaign, so a partial poll is
                // not applied. access_denied stays true once one campaign has met it, and the
                // later campaigns are still polled.
                if (!poll.errors.isEmpty()) {
                    for (const QString& e : poll.errors)
                        result.errors << QStringLiteral("%1: %2").arg(campaign.name(), e);
                    result.access_denied = result.access_denied || poll.access_denied;
                    continue;
                }
                // The entry points into the caller's vector, which must stay unchanged until run()
                // returns.
                polled.push_back(
                    {&campaign, ActivityPoller::convert_to_event_payloads(poll.messages, id), poll.has_more});
            } catch (const std::exception& e) {
                logger()->error("Error syncing campaign {}: {}", id, e.what());
                result.errors << QStringLiteral("%1: %2").arg(campaign.name(), QString::fromUtf8(e.what()));
            }
        }
        for (const Polled& p : polled) {
            if (cancelled())
                break;
            const Campaign& campaign = *p.campaign;
            const qint64 id = campaign.id.value_or(0);
            try {
                // One campaign's writes stand or fall together.
                if (!p.records.empty()) {
                    Session::Savepoint savepoint(*session);
                    const EventSyncResult synced = sync.process_events(p.records, id);
                    // Reached only when process_events did not throw. The totals are added after
                    // it, so a campaign that fails here leaves them as they were.
                    savepoint.release();
                    result.events_created += synced.created;
                    result.deliveries_updated += synced.updated;
                    result.events_unmatched += synced.unmatched;
                    result.errors += synced.errors;
                }
                if (p.truncated)
                    result.errors << QStringLiteral("%1: the provider holds more than %2 messages; only the first %2 "
                                                    "were read and the rest were not synced")
                                         .arg(campaign.name())
                                         .arg(POLL_LIMIT);
                // Counts campaigns that had no records and those cut off at POLL_LIMIT too; the
                // latter also have a line in errors.
                ++result.campaigns_synced;
            } catch (const std::exception& e) {
                logger()->error("Error syncing campaign {}: {}", id, e.what());
                result.errors << QStringLiteral("%1: %2").arg(campaign.name(), QString::fromUtf8(e.what()));
            }
        }
        // A cancelled loop only breaks, so this check chooses between rollback and commit. It
        // relies on cancelled() staying true once it has been true.
        if (cancelled()) {
            session->rollback();
            session->close();
            logger()->info("Event sync cancelled; nothing was kept");
            return std::nullopt;
        }
        session->commit();
        poller.close();
        session->close();
        return result;
    } catch (...) {
        abandon_quietly(session.get());
        throw;
    }
}

} // namespace vonnel
