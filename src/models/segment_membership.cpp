/*
 * Maps the link between one segment and one subscriber to its row in segment_memberships. The time
 * of joining may be absent in the object but not in the table, so it is filled in on the way to
 * the database. columns(), columnValues() and fromRow() must keep the same column order.
 */
#include "models/segment_membership.h"

namespace vonnel {

SegmentMembership::SegmentMembership(qint64 segment_id, qint64 subscriber_id)
    : m_segment_id(segment_id), m_subscriber_id(subscriber_id) {}

QString SegmentMembership::str() const {
    return QStringLiteral("<SegmentMembership(segment_id=%1, subscriber_id=%2)>")
        .arg(m_segment_id)
        .arg(m_subscriber_id);
}

RecordDict SegmentMembership::to_dict() const {
    RecordDict d = {
        {QStringLiteral("segment_id"), toDictValue(m_segment_id)},
        {QStringLiteral("subscriber_id"), toDictValue(m_subscriber_id)},
        {QStringLiteral("added_at"), toDictValue(m_added_at)},
    };
    appendCommonDict(d);
    return d;
}

// Fills only an absent time, so one set beforehand survives. Called before columnValues(), it
// makes the object hold the same time as the row.
void SegmentMembership::apply_insert_defaults() {
    if (!m_added_at)
        m_added_at = DateTime::now();
}

const QStringList& SegmentMembership::columns() {
    static const QStringList cols = {QStringLiteral("segment_id"), QStringLiteral("subscriber_id"),
                                     QStringLiteral("added_at")};
    return cols;
}

SqlParams SegmentMembership::columnValues() const {
    // added_at is NOT NULL, so an absent time is written as the current one; the object itself
    // stays without it.
    return {toSql(m_segment_id), toSql(m_subscriber_id), toSql(m_added_at.value_or(DateTime::now()))};
}

SegmentMembership SegmentMembership::fromRow(const Query& q) {
    SegmentMembership m;
    m.m_segment_id = q.toInt(0);
    m.m_subscriber_id = q.toInt(1);
    m.m_added_at = q.toDateTime(2);
    // Three columns of its own come first, at 0 to 2.
    m.readCommon(q, 3);
    return m;
}

// Deleting the segment or the subscriber removes the row through ON DELETE CASCADE, which SQLite
// follows only while foreign key enforcement is on. Neither index is unique, so the table accepts
// the same pair twice.
TableSchema SegmentMembership::schema() {
    return {
        QStringLiteral("segment_memberships"),
        QStringLiteral("CREATE TABLE segment_memberships (\n"
                       "\tsegment_id INTEGER NOT NULL, \n"
                       "\tsubscriber_id INTEGER NOT NULL, \n"
                       "\tadded_at DATETIME NOT NULL, \n"
                       "\tid INTEGER NOT NULL, \n"
                       "\tcreated_at DATETIME NOT NULL, \n"
                       "\tupdated_at DATETIME NOT NULL, \n"
                       "\tPRIMARY KEY (id), \n"
                       "\tFOREIGN KEY(segment_id) REFERENCES segments (id) ON DELETE CASCADE, \n"
                       "\tFOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE CASCADE\n"
                       ")"),
        {QStringLiteral("CREATE INDEX ix_segment_memberships_segment_id ON segment_memberships (segment_id)"),
         QStringLiteral("CREATE INDEX ix_segment_memberships_subscriber_id ON segment_memberships (subscriber_id)")}};
}

} // namespace vonnel
