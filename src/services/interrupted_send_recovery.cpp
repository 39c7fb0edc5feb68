/*
 * Settles campaigns left "sending" by a run that ended early, and the delivery rows whose outcome
 * is unknown: still "queued" but with an attempt time. recover() first fixes the campaign statuses
 * and commits, then gathers the rows in doubt, through in_doubt_of() for campaigns it did not just
 * settle. resolve() later applies the user's choice to one row and settles the campaign again.
 * Both leave the campaign's status alone while SendRegistry reports a send of it, and both take
 * their numbers from countsOf().
 */
#include "services/interrupted_send_recovery.h"

#include "models/database.h"
#include "services/delivery_account.h"
#include "services/delivery_mark_retry.h"
#include "services/send_registry.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <map>

namespace vonnel {

namespace {

// A campaign whose run is over becomes "sent" with Sent At the run's first send, as every page tells it.
const std::string& sentSql() {
    // The first placeholder is the fallback for Sent At when the account finds no send time. The
    // condition on 'sending' makes the update change no row once the status has moved on.
    static const std::string sql = "UPDATE campaigns SET status = 'sent', sent_at = coalesce(" +
                                   DeliveryAccount::sent_at_sql() +
                                   ", ?), updated_at = ? WHERE id = ? AND status = 'sending'";
    return sql;
}
// A run cut short before it ended: "failed", with Sent At its first send when one went out.
const std::string& cutSql() {
    // Falls back to the sent_at already stored rather than to the present time, so a run that sent
    // nothing gets no made-up send time. It therefore takes one placeholder fewer than sentSql().
    static const std::string sql = "UPDATE campaigns SET status = 'failed', sent_at = coalesce(" +
                                   DeliveryAccount::sent_at_sql() +
                                   ", sent_at), updated_at = ? WHERE id = ? AND status = 'sending'";
    return sql;
}
// For a campaign already marked "failed" whose last open row has since been settled; a campaign in
// another status is not touched.
const std::string& sentAgainSql() {
    static const std::string sql = "UPDATE campaigns SET status = 'sent', sent_at = coalesce(" +
                                   DeliveryAccount::sent_at_sql() +
                                   ", ?), updated_at = ? WHERE id = ? AND status = 'failed'";
    return sql;
}

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.interrupted_send_recovery");
    return l;
}

// The numbers that decide between "sent" and "failed". Rows in doubt are kept apart from the
// remaining ones because they wait for the user's answer.
struct Counts {
    int sent = 0;
    int remaining = 0;
    int in_doubt = 0;
};

// The interrupted run's own rows, as its account counts them: an earlier occurrence's sends are not this run's,
// and a message that reached someone who then left was sent.
Counts countsOf(Session& session, qint64 campaign_id) {
    const DeliveryAccount a = DeliveryAccount::of_campaign(session, campaign_id);
    return {int(a.sent), int(a.remaining()), int(a.in_doubt)};
}

// Used inside catch blocks: an exception from the rollback itself is swallowed so that the
// following throw passes on the original error.
void rollbackQuietly(Session& session) {
    try {
        session.rollback();
    } catch (...) {
    }
}

} // namespace

std::vector<InDoubtDelivery> InterruptedSendRecovery::in_doubt_rows(Session& session, qint64 campaign_id) {
    std::vector<InDoubtDelivery> rows;
    // The inner join leaves out rows whose subscriber no longer exists. The id breaks ties between
    // equal attempt times, which keeps the order stable.
    auto q = session.query("SELECT d.id, d.subscriber_id, s.email, d.attempted_at FROM delivery_logs d "
                           "JOIN subscribers s ON s.id = d.subscriber_id WHERE d.campaign_id = ? "
                           "AND d.status = 'queued' AND d.attempted_at IS NOT NULL ORDER BY d.attempted_at, d.id",
                           campaign_id);
    while (q.next())
        rows.push_back({q.toInt(0), q.toInt(1), q.toText(2), q.toDateTime(3).value_or(DateTime())});
    return rows;
}

std::vector<InterruptedSend> InterruptedSendRecovery::recover(Session& session) {
    std::map<qint64, InterruptedSend> found;
    try {
        std::vector<std::pair<qint64, QString>> sending;
        {
            // The list is read to its end and the query closed before the loop starts, because the
            // loop updates the same table.
            auto q = session.query("SELECT id, name FROM campaigns WHERE status = 'sending' ORDER BY id");
            while (q.next())
                sending.emplace_back(q.toInt(0), q.toText(1));
        }
        for (const auto& [id, name] : sending) {
            // A send running in this process is not an interrupted one; its campaign keeps its
            // status.
            if (SendRegistry::is_sending(id))
                continue;
            const Counts c = countsOf(session, id);
            // A schedule's run cut off before it queued anything has no rows of its occurrence yet.
            const bool scheduleRun = session
                                         .scalarInt("SELECT count(*) FROM scheduled_campaigns WHERE campaign_id = ? "
                                                    "AND status = 'executing'",
                                                    id)
                                         .value_or(0) > 0;
            // A run is complete when something was sent and nothing is open: 40 sent, 0 remaining
            // and 0 in doubt gives "sent", while 39 sent with 1 in doubt gives "failed", and so
            // does 0, 0, 0. An executing schedule rules out "sent", because without rows of its
            // own occurrence the counts cannot show that it finished.
            const bool done = c.remaining == 0 && c.in_doubt == 0 && c.sent > 0 && !scheduleRun;
            const DateTime now = DateTime::now();
            // Conditional: a send that started meanwhile owns the campaign.
            const int changed =
                done ? session.exec(sentSql().c_str(), now, now, id) : session.exec(cutSql().c_str(), now, id);
            // The status changed between the list and the update, so this campaign is not reported
            // as interrupted.
            if (changed == 0)
                continue;
            InterruptedSend item;
            item.campaign_id = id;
            item.campaign_name = name;
            item.was_sending = true;
            item.status = done ? QStringLiteral("sent") : QStringLiteral("failed");
            item.sent = c.sent;
            item.remaining = c.remaining;
            found.emplace(id, item);
            logger()->warn("Campaign {} was still sending at start (send interrupted): {} sent, {} remaining, {} in "
                           "doubt; marked {}",
                           id, c.sent, c.remaining, c.in_doubt, item.status);
        }
        // One commit covers all campaigns: an error on any of them rolls back the status changes
        // of the others too.
        session.commit();
    } catch (...) {
        rollbackQuietly(session);
        throw;
    }

    // Rows in doubt from a cut-off send, also of campaigns whose status was settled at an earlier start.
    std::vector<qint64> withDoubt;
    {
        auto q = session.query("SELECT DISTINCT campaign_id FROM delivery_logs WHERE status = 'queued' "
                               "AND attempted_at IS NOT NULL ORDER BY campaign_id");
        while (q.next())
            withDoubt.push_back(q.toInt(0));
    }
    // A campaign settled above already has its entry and gets just its rows added, which keeps
    // was_sending set. Any other one gets a new entry from in_doubt_of(), with was_sending left
    // false.
    for (qint64 id : withDoubt) {
        if (SendRegistry::is_sending(id))
            continue;
        if (auto it = found.find(id); it != found.end())
            it->second.in_doubt = in_doubt_rows(session, id);
        else if (std::optional<InterruptedSend> item = in_doubt_of(session, id))
            found.emplace(id, std::move(*item));
    }

    // The map is ordered by key, so the result comes out by ascending campaign id.
    std::vector<InterruptedSend> out;
    for (auto& [id, item] : found)
        out.push_back(std::move(item));
    return out;
}

std::optional<InterruptedSend> InterruptedSendRecovery::in_doubt_of(Session& session, qint64 campaign_id) {
    if (SendRegistry::is_sending(campaign_id))
        return std::nullopt;
    auto q = session.query("SELECT name, status FROM campaigns WHERE id = ?", campaign_id);
    if (!q.next())
        return std::nullopt;
    InterruptedSend item;
    item.campaign_id = campaign_id;
    item.campaign_name = q.toText(0);
    item.status = q.toText(1);
    item.in_doubt = in_doubt_rows(session, campaign_id);
    // A message known to have gone out whose mark waits for room on the disk is no doubt.
    std::erase_if(item.in_doubt, [](const InDoubtDelivery& d) { return DeliveryMarkRetry::is_pending(d.delivery_id); });
    // Tested after the pending marks are removed, so a campaign whose doubtful rows are all
    // waiting for their mark is not reported.
    if (item.in_doubt.empty())
        return std::nullopt;
    const Counts c = countsOf(session, campaign_id);
    item.sent = c.sent;
    item.remaining = c.remaining;
    return item;
}

OptDateTime InterruptedSendRecovery::occurrence_start(Session& session, qint64 campaign_id) {
    // An aggregate without GROUP BY returns one row even when nothing matches, with NULL as its
    // value; the empty result thus comes from toDateTime(), not from a missing row.
    auto q = session.query("SELECT max(last_executed_at) FROM scheduled_campaigns WHERE campaign_id = ? "
                           "AND recurrence_type <> 'once' AND last_executed_at IS NOT NULL",
                           campaign_id);
    return q.next() ? q.toDateTime(0) : std::nullopt;
}

InterruptedSendRecovery::ResumeCounts InterruptedSendRecovery::resume_counts(Session& session, qint64 campaign_id,
                                                                             const std::vector<qint64>& recipient_ids,
                                                                             const OptDateTime& occurrence_start) {
    struct Row {
        QString status;
        bool attempted = false;
    };
    // One row per subscriber: the rows come by id and the first one is kept, so a later row of the
    // same subscriber does not change the count.
    QHash<qint64, Row> rows;
    {
        // The rows the queue looks at: this occurrence's, and any still queued.
        auto q = occurrence_start
                     ? session.query(("SELECT subscriber_id, status, attempted_at IS NOT NULL FROM delivery_logs "
                                      "WHERE campaign_id = ? AND " +
                                      DeliveryAccount::occurrence_condition() + " ORDER BY id")
                                         .c_str(),
                                     campaign_id, *occurrence_start, *occurrence_start)
                     : session.query("SELECT subscriber_id, status, attempted_at IS NOT NULL FROM delivery_logs "
                                     "WHERE campaign_id = ? ORDER BY id",
                                     campaign_id);
        while (q.next())
            if (!rows.contains(q.toInt(0)))
                rows.insert(q.toInt(0), {q.toText(1), q.toBool(2)});
    }
    ResumeCounts counts;
    // A recipient listed twice is counted once. For recipients 7, 7, 8 and 9, where 7 has no row,
    // 8 is queued with an attempt time and 9 is "sent", the result is one each for to_send,
    // in_doubt and received.
    QSet<qint64> seen;
    for (const qint64 id : recipient_ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const auto it = rows.constFind(id);
        // No row, a failed one or a queued one without an attempt can be sent to. The test on
        // attempted must come before the plain "queued" branch, which takes what is left as in
        // doubt.
        if (it == rows.constEnd() || it->status == QLatin1String("failed") ||
            (it->status == QLatin1String("queued") && !it->attempted))
            ++counts.to_send;
        else if (it->status == QLatin1String("queued"))
            ++counts.in_doubt;
        else
            ++counts.received;
    }
    return counts;
}

bool InterruptedSendRecovery::resolve(Session& session, qint64 delivery_id, InDoubtChoice choice) {
    try {
        // Checks the doubt again at the time of the answer, so a second answer for the same row
        // finds nothing and returns false without a write.
        const std::optional<qint64> campaign =
            session.scalarInt("SELECT campaign_id FROM delivery_logs WHERE id = ? AND status = 'queued' "
                              "AND attempted_at IS NOT NULL",
                              delivery_id);
        if (!campaign)
            return false;
        // One instant is shared by all the writes of this answer.
        const DateTime now = DateTime::now();
        if (choice == InDoubtChoice::SEND_AGAIN) {
            // Clearing the attempt time is what ends the doubt: the row stays "queued" and
            // resume_counts() then counts it under to_send.
            session.exec("UPDATE delivery_logs SET attempted_at = NULL, updated_at = ? WHERE id = ?", now, delivery_id);
            // A campaign that ended "sent" around the doubt must be resumable for this row to go out.
            if (!SendRegistry::is_sending(*campaign))
                session.exec("UPDATE campaigns SET status = 'failed', updated_at = ? WHERE id = ? AND status = 'sent'",
                             now, *campaign);
            logger()->info("Delivery {} of campaign {} in doubt: the user chose to send it again", delivery_id,
                           *campaign);
        } else {
            // The provider's answer never arrived, so there is no message id to keep.
            // Counted as having gone out when it was attempted: it has a send time like every other sent row.
            session.exec("UPDATE delivery_logs SET status = 'sent', sendgrid_message_id = NULL, timestamp = ?, "
                         "updated_at = ?, sent_at = coalesce(sent_at, attempted_at, ?) WHERE id = ?",
                         now, now, now, delivery_id);
            logger()->info("Delivery {} of campaign {} in doubt: the user counted it as sent", delivery_id, *campaign);
        }
        // Runs after either choice, on the counts as they stand after the row's update. With 9
        // sent and 1 in doubt, counting that one as sent gives 10, 0 and 0, and a "failed"
        // campaign becomes "sent". While a send runs, the status is left to it.
        if (!SendRegistry::is_sending(*campaign)) {
            const Counts c = countsOf(session, *campaign);
            if (c.remaining == 0 && c.in_doubt == 0 && c.sent > 0)
                session.exec(sentAgainSql().c_str(), now, now, *campaign);
        }
        // The row and the campaign status are committed together, so an error leaves neither half
        // changed.
        session.commit();
        return true;
    } catch (...) {
        rollbackQuietly(session);
        throw;
    }
}

} // namespace vonnel
