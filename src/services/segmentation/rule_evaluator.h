#pragma once

#include "models/enums.h"
#include "services/segmentation/rule_evaluation_result.h"
#include "services/segmentation/segment_value.h"
#include "utils/logging.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <optional>

namespace vonnel {

class EngagementSnapshot;
class SegmentRule;
class Session;
class Subscriber;
class SubscriberRow;

// Computes one field of one subscriber and applies one operator to it.
class RuleEvaluator {
public:
    using Handler = bool (RuleEvaluator::*)(const SegmentValue& field_value, const SegmentValue& value) const;

    explicit RuleEvaluator(Session& session);

    Session& session() const { return m_session; }

    // Reading the rule's field or value, and computing the field (database errors), may throw; a failing
    // comparison is logged and counts as no match.
    RuleEvaluationResult evaluate(const SegmentRule& rule, const Subscriber& subscriber);

    SegmentValue _get_field_value(SegmentField field, const Subscriber& subscriber) const;
    // The same values read straight from a subscriber row (the bulk path).
    SegmentValue _get_field_value(SegmentField field, const SubscriberRow& row) const;
    qint64 _get_total_emails(qint64 subscriber_id) const;
    qint64 _get_total_events(qint64 subscriber_id, EmailEventType event_type) const;
    OptDateTime _get_last_email_date(qint64 subscriber_id) const;
    OptDateTime _get_last_event_date(qint64 subscriber_id, EmailEventType event_type) const;

    bool _eval_equals(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_not_equals(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_contains(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_not_contains(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_starts_with(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_ends_with(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_is_empty(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_is_not_empty(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_greater_than(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_less_than(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_greater_or_equal(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_less_or_equal(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_between(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_before(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_after(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_in_last_days(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_not_in_last_days(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_is_true(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_is_false(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_in_list(const SegmentValue& field_value, const SegmentValue& value) const;
    bool _eval_not_in_list(const SegmentValue& field_value, const SegmentValue& value) const;

    // A rule read once for evaluating many subscribers.
    struct PreparedRule {
        std::optional<qint64> rule_id;
        SegmentField field = SegmentField::EMAIL;
        QString operator_;
        SegmentValue value;
        Handler handler = nullptr; // null for an operator outside the table
    };
    PreparedRule prepare(const SegmentRule& rule) const;
    RuleEvaluationResult evaluate(const PreparedRule& rule, const Subscriber& subscriber);
    // Applies the operator to an already computed field value; failures are logged and give false.
    bool apply(const PreparedRule& rule, const SegmentValue& field_value);

    // While alive, the evaluator reads engagement values from the snapshot, uses one fixed "now" and logs only
    // the first failure of each rule (so a bad rule over many subscribers does not flood the log).
    class BulkScope {
    public:
        BulkScope(RuleEvaluator& evaluator, const EngagementSnapshot* snapshot, DateTime now);
        ~BulkScope();
        BulkScope(const BulkScope&) = delete;
        BulkScope& operator=(const BulkScope&) = delete;

    private:
        RuleEvaluator& m_evaluator;
        QSet<QString> m_logged;
    };

private:
    template <class Source> SegmentValue fieldValue(SegmentField field, const Source& subscriber) const;
    DateTime now() const;
    void logOnce(spdlog::level::level_enum level, const QString& key, const QString& message);

    Session& m_session;
    QHash<QString, Handler> m_operators;
    Logger m_logger;
    const EngagementSnapshot* m_snapshot = nullptr;
    OptDateTime m_fixedNow;
    QSet<QString>* m_logged = nullptr;
};

} // namespace vonnel
