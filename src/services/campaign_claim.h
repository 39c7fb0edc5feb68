#pragma once

#include "utils/date_time.h"

#include <QString>

namespace vonnel {

class Session;

// The claims a send makes before anything is queued, one conditional UPDATE each: only the road whose statement
// changed the campaign's row goes on, so two roads never send one campaign at once.
class CampaignClaim {
public:
    struct Result {
        bool claimed = false;
        QString previous_status; // empty when the campaign no longer exists
        // The start of the recurring occurrence this send finishes; none for a campaign that does not recur.
        OptDateTime occurrence;
        QString refusal; // why it was not claimed, in the words the user is told
    };

    // A send started by hand: draft, scheduled or failed to "sending"; with failures_only, a "sent" campaign only,
    // its booked runs kept. Any other send by hand cancels the campaign's pending runs in the same transaction,
    // except when it finishes a recurring occurrence (the later ones stay booked). Commits.
    static Result for_send_by_hand(Session& session, qint64 campaign_id, bool failures_only);

    // A booked run (run_id, or 0 for a campaign sent without a schedule row): any status but draft to "sending",
    // and only while that run is still "executing", so that a stop landing at any moment before is seen. Commits.
    static bool for_scheduled_run(Session& session, qint64 campaign_id, qint64 run_id);

    // A campaign due by its own time with no schedule row (a plain scheduled_for): only while it is "scheduled",
    // due, and no run of it is pending or executing, all in the one statement. Commits.
    static bool for_due_unscheduled(Session& session, qint64 campaign_id);
};

} // namespace vonnel
