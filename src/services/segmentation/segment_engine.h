#pragma once

#include "services/segmentation/rule_evaluator.h"
#include "services/segmentation/segment_evaluation_result.h"
#include "services/segmentation/sql_condition.h"
#include "utils/logging.h"

#include <optional>
#include <vector>

namespace vonnel {

class Segment;
class Subscriber;
class SegmentRule;
class Session;

// Applies a segment's rules to one subscriber, to every subscriber, or counts the matches.
// The segment need not be stored: the rules it holds are the ones evaluated. Consent is not looked at.
class SegmentEngine {
public:
    explicit SegmentEngine(Session& session);

    Session& session() const { return m_session; }
    RuleEvaluator& evaluator() { return m_evaluator; }

    SegmentEvaluationResult evaluate_subscriber(const Segment& segment, const Subscriber& subscriber);
    // In the store's order; offset and limit of 0 or none mean none.
    std::vector<Subscriber> get_matching_subscribers(const Segment& segment, std::optional<qint64> limit = std::nullopt,
                                                     qint64 offset = 0);
    qint64 count_matching_subscribers(const Segment& segment);

    // The rules on stored columns as one SELECT over subscribers (other rules are left out).
    SqlCondition build_simple_query(const Segment& segment) const;
    std::optional<SqlCondition> _build_condition(const SegmentRule& rule) const;

private:
    struct Candidate {
        qint64 id = 0;
        bool member = false; // settled by the stored-column rules, or after the engagement rules
    };
    struct Matches {
        std::vector<qint64> ids; // in the store's order
        qint64 scanned = 0;      // subscribers looked at
        bool narrowed = false;   // SQLite read only the rows some rules let through, not the table
    };
    // Every member's id, with engagement values read once, and only for those the stored-column rules leave open.
    Matches findMatches(const Segment& segment);

    Session& m_session;
    RuleEvaluator m_evaluator;
    Logger m_logger;
};

} // namespace vonnel
