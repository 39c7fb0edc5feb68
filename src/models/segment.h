#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"
#include "models/segment_rule.h"

#include <QString>
#include <optional>
#include <vector>

namespace vonnel {

// A named, rule-based group of subscribers.
class Segment : public RecordBase {
public:
    static constexpr const char* TABLE = "segments";
    static constexpr const char* CLASS_NAME = "Segment";

    // Combine operator "and", active.
    Segment() = default;
    explicit Segment(const QString& name, std::optional<QString> description = std::nullopt,
                     SegmentCombineOperator combine_operator = SegmentCombineOperator::AND);

    const QString& name() const { return m_name; }
    // Trims; throws "Segment name is required".
    void set_name(const QString& name);
    const std::optional<QString>& description() const { return m_description; }
    void set_description(std::optional<QString> description) { m_description = std::move(description); }
    const QString& combine_operator() const { return m_combine_operator; }
    void set_combine_operator(SegmentCombineOperator op) { m_combine_operator = toString(op); }
    // Throws "Invalid combine operator: {value}".
    void set_combine_operator(const QString& op);
    bool is_active() const { return m_is_active; }
    void set_is_active(bool active) { m_is_active = active; }
    const std::optional<qint64>& subscriber_count() const { return m_subscriber_count; }
    void set_subscriber_count(std::optional<qint64> count) { m_subscriber_count = count; }
    const OptDateTime& last_calculated_at() const { return m_last_calculated_at; }
    void set_last_calculated_at(const OptDateTime& t) { m_last_calculated_at = t; }

    // The rules as loaded by the repository (ordered by "order"); empty until loaded.
    const std::vector<SegmentRule>& rules() const { return m_rules; }
    std::vector<SegmentRule>& rules() { return m_rules; }
    void set_rules(std::vector<SegmentRule> rules) { m_rules = std::move(rules); }

    SegmentCombineOperator get_combine_operator() const;
    // A new rule for this segment, neither put into rules() nor stored; without an order it takes
    // the number of rules held now.
    SegmentRule add_rule(SegmentField field, SegmentOperator op, const QVariant& value = QVariant(),
                         std::optional<qint64> order = std::nullopt) const;
    void update_count(qint64 count);

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static Segment fromRow(const Query& q);
    // Its rules go before the segment (memberships go by their foreign key).
    static void deleteChildren(Session& session, qint64 id);
    static TableSchema schema();

private:
    QString m_name;
    std::optional<QString> m_description;
    QString m_combine_operator = QStringLiteral("and");
    bool m_is_active = true;
    std::optional<qint64> m_subscriber_count;
    OptDateTime m_last_calculated_at;
    std::vector<SegmentRule> m_rules;
};

} // namespace vonnel
