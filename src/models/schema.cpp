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

} // namespace vonnel
