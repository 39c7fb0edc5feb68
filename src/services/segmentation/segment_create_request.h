/*
 * Carries the input for creating a segment: AND and active by default, with absent rules kept
 * distinct from an empty list.
 */
#pragma once

#include "models/enums.h"
#include "services/segmentation/segment_rule_record.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

struct SegmentCreateRequest {
    QString name;
    std::optional<QString> description;
    SegmentCombineOperator combine_operator = SegmentCombineOperator::AND;
    bool is_active = true;
    std::optional<std::vector<SegmentRuleRecord>> rules;
};

} // namespace vonnel
