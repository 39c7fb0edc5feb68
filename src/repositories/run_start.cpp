#include "repositories/run_start.h"

#include "models/database.h"

namespace vonnel {

DateTime RunStart::next(Session& session, qint64 campaign_id) {
    DateTime start = DateTime::now();
    // Read apart, so that each max() is one look-up in the campaign's run index (or its few unstamped rows) instead
    // of a walk over all its rows.
    static const char* const sql[] = {
        "SELECT max(run_started_at) FROM delivery_logs WHERE campaign_id = ?",
        "SELECT max(created_at) FROM delivery_logs WHERE campaign_id = ? AND run_started_at IS NULL",
        "SELECT max(last_executed_at) FROM scheduled_campaigns WHERE campaign_id = ?",
    };
    for (const char* query : sql) {
        auto q = session.query(query, campaign_id);
        if (q.next())
            if (const OptDateTime earlier = q.toDateTime(0); earlier && *earlier >= start)
                start = earlier->addMicros(1);
    }
    return start;
}

} // namespace vonnel
