#pragma once

#include <QString>
#include <QVariant>
#include <optional>

namespace vonnel {

// One rule as the segment editor hands it in: field and operator texts, the comparison value (an invalid or
// null QVariant when the rule has none) and an optional place among the segment's rules.
struct SegmentRuleRecord {
    std::optional<QString> field;
    std::optional<QString> operator_;
    QVariant value;
    std::optional<qint64> order;

    bool operator==(const SegmentRuleRecord&) const = default;
};

} // namespace vonnel
