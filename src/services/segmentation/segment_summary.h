#pragma once

#include "utils/date_time.h"

#include <QString>
#include <optional>

namespace vonnel {

struct SegmentSummary {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    qint64 rule_count = 0;
    std::optional<qint64> subscriber_count; // the cached count; absent when not calculated
    bool is_active = true;
    OptDateTime created_at;
    OptDateTime last_calculated_at;
};

} // namespace vonnel
