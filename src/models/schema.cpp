#include "models/schema.h"

#include "models/audit_log.h"
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "models/email_template.h"
#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "models/segment.h"
#include "models/segment_membership.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "models/unsubscribe_token.h"

namespace vonnel {

const std::vector<TableSchema>& all_tables() {
    // Parents before the tables whose foreign keys point at them.
    static const std::vector<TableSchema> tables = {
        Subscriber::schema(),        Tag::schema(),
        EmailTemplate::schema(),     Segment::schema(),
        Campaign::schema(),          UnsubscribeToken::schema(),
        DeliveryLog::schema(),       EmailEvent::schema(),
        ScheduledCampaign::schema(), ScheduleExecutionHistory::schema(),
        SegmentRule::schema(),       SegmentMembership::schema(),
        AuditLog::schema(),
    };
    return tables;
}

namespace {

// The key of a row's run: the send that stamped it, or when it was made for a row no send stamped.
#define VONNEL_RUN_KEY(row) "coalesce(" row ".run_started_at, " row ".created_at)"
#define VONNEL_MATCH(row)                                                                                              \
    "campaign_id = " row ".campaign_id AND run_started_at = " VONNEL_RUN_KEY(row) " AND status = " row ".status"
#define VONNEL_ADD(row)                                                                                                \
    "INSERT INTO delivery_run_counts (campaign_id, run_started_at, status, n) VALUES (" row                            \
    ".campaign_id, " VONNEL_RUN_KEY(                                                                                   \
        row) ", " row ".status, 1) ON CONFLICT (campaign_id, run_started_at, status) DO UPDATE SET n = n "             \
             "+ 1; "
#define VONNEL_TAKE(row)                                                                                               \
    "UPDATE delivery_run_counts SET n = n - 1 WHERE " VONNEL_MATCH(                                                    \
        row) "; DELETE FROM delivery_run_counts WHERE " VONNEL_MATCH(row) " AND n <= 0; "

// The number of delivery rows of each campaign, run and status: a page reads a few rows per campaign here instead
// of every delivery row. Every writer keeps it through the triggers, so it is exact whatever wrote.
const char* const DELIVERY_RUN_COUNTS_SQL =
    "DROP TRIGGER IF EXISTS delivery_run_counts_insert; DROP TRIGGER IF EXISTS delivery_run_counts_update; "
    "DROP TRIGGER IF EXISTS delivery_run_counts_delete; DROP TABLE IF EXISTS delivery_run_counts; "
    "CREATE TABLE delivery_run_counts (campaign_id INTEGER NOT NULL, run_started_at DATETIME NOT NULL, status "
    "VARCHAR(20) NOT NULL, n INTEGER NOT NULL, PRIMARY KEY (campaign_id, run_started_at, status)) WITHOUT ROWID; "
    "INSERT INTO delivery_run_counts (campaign_id, run_started_at, status, n) SELECT campaign_id, " VONNEL_RUN_KEY(
        "d") ", status, count(*) FROM delivery_logs d GROUP BY 1, 2, 3; "
             "CREATE TRIGGER delivery_run_counts_insert AFTER INSERT ON delivery_logs BEGIN " VONNEL_ADD(
                 "new") "END; "
                        "CREATE TRIGGER delivery_run_counts_delete AFTER DELETE ON delivery_logs BEGIN " VONNEL_TAKE(
                            "old") "END; "
                                   "CREATE TRIGGER delivery_run_counts_update AFTER UPDATE OF campaign_id, status, "
                                   "run_started_at, "
                                   "created_at ON delivery_logs WHEN old.campaign_id IS NOT new.campaign_id OR "
                                   "old.status IS NOT "
                                   "new.status OR " VONNEL_RUN_KEY("old") " IS NOT " VONNEL_RUN_KEY(
                                       "new") " BEGIN " VONNEL_TAKE("old") VONNEL_ADD("new") "END;";

#undef VONNEL_TAKE
#undef VONNEL_ADD
#undef VONNEL_MATCH
#undef VONNEL_RUN_KEY

} // namespace

const std::vector<DerivedTable>& derived_tables() {
    static const std::vector<DerivedTable> tables = {
        {QStringLiteral("delivery_run_counts"),
         {QStringLiteral("delivery_run_counts_insert"), QStringLiteral("delivery_run_counts_update"),
          QStringLiteral("delivery_run_counts_delete")},
         QString::fromLatin1(DELIVERY_RUN_COUNTS_SQL)},
    };
    return tables;
}

} // namespace vonnel
