#pragma once

#include "analytics/campaign_metrics.h"
#include "services/delivery_account.h"

namespace vonnel {

// A campaign's current run as Analytics tells it: the run's account, and the counts and rates of that run's rows
// and of the events since it began. The recent-campaigns table, the detail view's cards and the report exporter
// all read this one record, so they tell the same figures.
struct RunMetrics {
    DeliveryAccount account;
    CampaignMetrics metrics;
};

} // namespace vonnel
