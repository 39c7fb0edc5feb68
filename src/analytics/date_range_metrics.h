#pragma once

#include "utils/date_time.h"

#include <QMap>
#include <QString>

namespace vonnel {

// Event counts of one campaign per UTC day ("2025-01-31") and event type.
struct DateRangeMetrics {
    DateTime start_date;
    DateTime end_date;
    QMap<QString, QMap<QString, qint64>> daily_metrics;
    qint64 total_processed = 0;
    qint64 total_delivered = 0;
    qint64 total_opens = 0;
    qint64 total_clicks = 0;
    qint64 total_bounces = 0;

    void add_daily_event(const QString& date, const QString& event_type, qint64 count) {
        daily_metrics[date][event_type] = count;
    }
};

} // namespace vonnel
