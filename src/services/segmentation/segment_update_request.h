#pragma once

#include "models/enums.h"
#include "services/segmentation/segment_rule_record.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

// Every field left empty keeps that part of the segment as it is. rules, when given, replaces the segment's
// rules in the same transaction as the other changes.
struct SegmentUpdateRequest {
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<SegmentCombineOperator> combine_operator;
    std::optional<bool> is_active;
    std::optional<std::vector<SegmentRuleRecord>> rules;
};

} // namespace vonnel
