#pragma once

#include "services/segmentation/segment_value.h"

#include <QString>
#include <optional>

namespace vonnel {

// The outcome of one rule for one subscriber, with both compared values.
struct RuleEvaluationResult {
    bool matches = false;
    std::optional<qint64> rule_id; // absent for a rule that is not stored
    QString field;
    QString operator_;
    SegmentValue expected_value;
    SegmentValue actual_value;
};

} // namespace vonnel
