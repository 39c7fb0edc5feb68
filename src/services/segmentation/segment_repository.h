#pragma once

#include "models/enums.h"
#include "models/segment.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "services/segmentation/segment_create_request.h"
#include "services/segmentation/segment_engine.h"
#include "services/segmentation/segment_rule_record.h"
#include "services/segmentation/segment_summary.h"
#include "services/segmentation/segment_update_request.h"
#include "utils/logging.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

namespace vonnel {

class Session;

// Segments and their rules on the caller's session. Every operation that writes does so in one transaction
// step of its own and commits before it returns; on failure its own writes are undone and the error reaches
// the caller. Segments come back with their rules in "order".
class SegmentRepository {
public:
    explicit SegmentRepository(Session& session);

    Session& session() const { return m_session; }
    SegmentEngine& engine() { return m_engine; }

    // Throws InvalidArgument "Segment with name '{name}' already exists" (nothing written), the record's own
    // messages, or "Invalid segment field/operator: ..." for a rule record; the segment and its rules are stored
    // together or not at all.
    Segment create(const SegmentCreateRequest& request);
    std::optional<Segment> get(qint64 segment_id) const;
    std::optional<Segment> get_by_name(const QString& name) const;
    std::optional<Segment> update(qint64 segment_id, const SegmentUpdateRequest& request);
    bool delete_(qint64 segment_id);
    std::vector<Segment> list_all(bool active_only = false, std::optional<qint64> limit = std::nullopt,
                                  qint64 offset = 0) const;
    std::vector<SegmentSummary> get_summaries(bool active_only = false) const;

    std::optional<SegmentRule> add_rule(qint64 segment_id, SegmentField field, SegmentOperator op,
                                        const QVariant& value = QVariant(), std::optional<qint64> order = std::nullopt);
    bool remove_rule(qint64 rule_id);
    // A null value leaves the stored value as it is.
    std::optional<SegmentRule> update_rule(qint64 rule_id, std::optional<SegmentField> field = std::nullopt,
                                           std::optional<SegmentOperator> op = std::nullopt,
                                           const QVariant& value = QVariant());

    qint64 refresh_membership(qint64 segment_id);
    // From the membership rows only while they hold exactly the last stored computation; otherwise evaluated.
    std::vector<Subscriber> get_segment_members(qint64 segment_id, std::optional<qint64> limit = std::nullopt,
                                                qint64 offset = 0, bool use_cache = true);
    std::vector<Segment> get_subscriber_segments(qint64 subscriber_id, bool active_only = true);
    qint64 count_members(qint64 segment_id, bool use_cache = true);
    std::vector<Segment> search(const QString& query, bool active_only = false) const;
    std::optional<Segment> duplicate(qint64 segment_id, const QString& new_name);

private:
    bool nameTaken(const QString& name, std::optional<qint64> exceptId) const;
    void loadRules(Segment& segment) const;
    std::vector<Segment> withRules(std::vector<Segment> segments) const;
    SegmentRule insertRule(Segment& segment, const SegmentRuleRecord& record);
    void replaceRules(Segment& segment, const std::vector<SegmentRuleRecord>& records);
    void clearCount(Segment& segment);
    void storeCount(Segment& segment, qint64 count, const DateTime& when);
    bool membershipCacheValid(const Segment& segment) const;

    Session& m_session;
    SegmentEngine m_engine;
    Logger m_logger;
};

} // namespace vonnel
