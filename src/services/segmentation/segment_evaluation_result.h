#pragma once

#include "services/segmentation/rule_evaluation_result.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

// The outcome of a whole segment for one subscriber; rule_results in rule order.
struct SegmentEvaluationResult {
    bool matches = false;
    std::optional<qint64> segment_id;
    QString combine_operator;
    std::vector<RuleEvaluationResult> rule_results;
};

} // namespace vonnel
