/*
 * Declares the record that ties a subscriber to a segment by their ids, along with the static
 * table description and row conversions that storage code needs. It holds ids only, so the segment
 * and the subscriber have to be loaded separately.
 */
#pragma once

#include "models/base.h"
#include "models/schema.h"

#include <QString>

namespace vonnel {

// A cached match of one subscriber to one segment.
class SegmentMembership : public RecordBase {
public:
    static constexpr const char* TABLE = "segment_memberships";
    static constexpr const char* CLASS_NAME = "SegmentMembership";

    // Leaves both ids at 0 until they are set or fromRow() fills them.
    SegmentMembership() = default;
    SegmentMembership(qint64 segment_id, qint64 subscriber_id);

    qint64 segment_id() const { return m_segment_id; }
    void set_segment_id(qint64 id) { m_segment_id = id; }
    qint64 subscriber_id() const { return m_subscriber_id; }
    void set_subscriber_id(qint64 id) { m_subscriber_id = id; }
    // Absent until the row is inserted (then the insert time) unless set.
    const OptDateTime& added_at() const { return m_added_at; }
    void set_added_at(const OptDateTime& t) { m_added_at = t; }

    QString str() const;
    QString readable() const { return str(); }
    RecordDict to_dict() const;

    // Gives added_at the current time if it is still absent; meant to run before the insert.
    void apply_insert_defaults();
    static const QStringList& columns();
    SqlParams columnValues() const;
    static SegmentMembership fromRow(const Query& q);
    // No table shown here refers to a membership, so there is nothing to delete first.
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_segment_id = 0;
    qint64 m_subscriber_id = 0;
    OptDateTime m_added_at;
};

} // namespace vonnel
