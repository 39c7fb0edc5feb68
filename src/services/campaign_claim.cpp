/*
 * Moves a campaign to "sending" with one conditional UPDATE, so the database decides the claim and
 * the affected-row count reports it. The three entry points differ in the earlier statuses they
 * accept and in what they demand of scheduled_campaigns. Each commits the caller's session after a
 * successful claim, along with whatever was still pending on it.
 */
#include "services/campaign_claim.h"

#include "models/database.h"
#include "services/interrupted_send_recovery.h"

namespace vonnel {

// A full send takes a "draft", "scheduled" or "failed" campaign; failures_only takes a "sent" one.
// If two callers both read "draft", the first UPDATE changes 1 row, and the second no longer finds
// "draft", changes 0 and is refused.
CampaignClaim::Result CampaignClaim::for_send_by_hand(Session& session, qint64 campaign_id, bool failures_only) {
    Result result;
    {
        auto q = session.query("SELECT status FROM campaigns WHERE id = ?", campaign_id);
        if (!q.next()) {
            result.refusal = QStringLiteral("Campaign %1 no longer exists").arg(campaign_id);
            return result;
        }
        result.previous_status = q.toText(0);
    }
    const DateTime now = DateTime::now();
    // The status read above is part of the condition: a change in between makes the claim fail, not pass.
    const int claimedRows = failures_only ? session.exec("UPDATE campaigns SET status = 'sending', updated_at = ? "
                                                         "WHERE id = ? AND status = ? AND status = 'sent'",
                                                         now, campaign_id, result.previous_status)
                                          : session.exec("UPDATE campaigns SET status = 'sending', updated_at = ? "
                                                         "WHERE id = ? AND status = ? AND status IN ('draft', "
                                                         "'scheduled', 'failed')",
                                                         now, campaign_id, result.previous_status);
    // The refusal names the status read at the start, which may have changed since.
    if (claimedRows != 1) {
        session.rollback();
        result.refusal = QStringLiteral("The campaign is \"%1\" and cannot be sent now").arg(result.previous_status);
        return result;
    }
    result.occurrence = InterruptedSendRecovery::occurrence_start(session, campaign_id);
    // Shares the claim's transaction, so the claim and the cancelled schedules become visible
    // together. A campaign with an occurrence keeps its pending rows.
    if (!result.occurrence && !failures_only)
        session.exec("UPDATE scheduled_campaigns SET status = 'cancelled', is_active = 0, updated_at = ? "
                     "WHERE campaign_id = ? AND status = 'pending'",
                     now, campaign_id);
    session.commit();
    result.claimed = true;
    return result;
}

bool CampaignClaim::for_scheduled_run(Session& session, qint64 campaign_id, qint64 run_id) {
    // A run_id of 0 skips the schedule check; another id must belong to a row still "executing".
    // "sent" passes, so a later run can claim the campaign again.
    const int claimed = session.exec("UPDATE campaigns SET status = 'sending', updated_at = ? WHERE id = ? "
                                     "AND status <> 'draft' AND (? = 0 OR EXISTS (SELECT 1 FROM scheduled_campaigns "
                                     "WHERE id = ? AND status = 'executing'))",
                                     DateTime::now(), campaign_id, run_id, run_id);
    session.commit();
    return claimed > 0;
}

bool CampaignClaim::for_due_unscheduled(Session& session, qint64 campaign_id) {
    const DateTime now = DateTime::now();
    // Campaigns with a pending or executing schedule row are left to for_scheduled_run.
    const int claimed = session.exec("UPDATE campaigns SET status = 'sending', updated_at = ? WHERE id = ? "
                                     "AND status = 'scheduled' AND scheduled_for IS NOT NULL AND scheduled_for <= ? "
                                     "AND NOT EXISTS (SELECT 1 FROM scheduled_campaigns s WHERE s.campaign_id = "
                                     "campaigns.id AND s.status IN ('pending', 'executing'))",
                                     now, campaign_id, now);
    session.commit();
    return claimed > 0;
}

} // namespace vonnel
