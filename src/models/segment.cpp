/*
 * Converts a segment to and from its row in the segments table, and checks a name or a combine
 * operator given as text. columns(), columnValues() and fromRow() depend on one shared column
 * order, with the common columns read after the segment's own. The rules live in a table of their
 * own: fromRow() leaves them empty and columnValues() does not write them.
 */
#include "models/segment.h"

#include "utils/invalid_argument.h"

namespace vonnel {

Segment::Segment(const QString& name, std::optional<QString> description, SegmentCombineOperator combine_operator)
    : m_description(std::move(description)), m_combine_operator(toString(combine_operator)) {
    // Goes through the setter so that a blank name throws here too; the operator comes from the
    // enum and needs no check.
    set_name(name);
}

void Segment::set_name(const QString& name) {
    const QString trimmed = name.trimmed();
    // Tested after the trim, so a name of spaces is refused while " VIP " is kept as "VIP". The
    // throw comes before the assignment and leaves the old name in place.
    if (trimmed.isEmpty())
        throw InvalidArgument(QStringLiteral("Segment name is required"));
    m_name = trimmed;
}

void Segment::set_combine_operator(const QString& op) {
    if (!enumFromString<SegmentCombineOperator>(op))
        throw InvalidArgument(QStringLiteral("Invalid combine operator: ") + op);
    m_combine_operator = op;
}

SegmentCombineOperator Segment::get_combine_operator() const {
    return enumFromStoredText<SegmentCombineOperator>(m_combine_operator);
}

// With rules 0, 1 and 2 held, the default order is 3, the next place. Two calls without putting
// the first result into rules() give both rules the same order.
SegmentRule Segment::add_rule(SegmentField field, SegmentOperator op, const QVariant& value,
                              std::optional<qint64> order) const {
    // An unsaved segment gives segment_id 0, which the foreign key refuses when the rule is written.
    return SegmentRule(id.value_or(0), field, op, value, order.value_or(qint64(m_rules.size())));
}

// Sets count and time together so that the time tells how old the count is. Only the object
// changes; the row keeps its old values until the segment is written.
void Segment::update_count(qint64 count) {
    m_subscriber_count = count;
    m_last_calculated_at = DateTime::now();
}

QString Segment::str() const {
    return QStringLiteral("<Segment(id=%1, name='%2', rules=%3, count=%4)>")
        .arg(reprOpt(id), m_name)
        .arg(qint64(m_rules.size()))
        .arg(reprOpt(m_subscriber_count));
}

RecordDict Segment::to_dict() const {
    RecordDict d = {
        {QStringLiteral("name"), toDictValue(m_name)},
        {QStringLiteral("description"), toDictValue(m_description)},
        {QStringLiteral("combine_operator"), toDictValue(m_combine_operator)},
        {QStringLiteral("is_active"), toDictValue(m_is_active)},
        {QStringLiteral("subscriber_count"), toDictValue(m_subscriber_count)},
        {QStringLiteral("last_calculated_at"), toDictValue(m_last_calculated_at)},
    };
    appendCommonDict(d);
    return d;
}

const QStringList& Segment::columns() {
    static const QStringList cols = {
        QStringLiteral("name"),      QStringLiteral("description"),      QStringLiteral("combine_operator"),
        QStringLiteral("is_active"), QStringLiteral("subscriber_count"), QStringLiteral("last_calculated_at")};
    return cols;
}

SqlParams Segment::columnValues() const {
    return {toSql(m_name),      toSql(m_description),      toSql(m_combine_operator),
            toSql(m_is_active), toSql(m_subscriber_count), toSql(m_last_calculated_at)};
}

Segment Segment::fromRow(const Query& q) {
    Segment s;
    s.m_name = q.toText(0);
    s.m_description = q.toOptText(1);
    s.m_combine_operator = q.toText(2);
    s.m_is_active = q.toBool(3);
    s.m_subscriber_count = q.toOptInt(4);
    s.m_last_calculated_at = q.toDateTime(5);
    // The segment's own columns fill 0 to 5, so the common ones start at 6; adding a column moves
    // this number.
    s.readCommon(q, 6);
    return s;
}

void Segment::deleteChildren(Session& session, qint64 id) {
    session.exec("DELETE FROM segment_rules WHERE segment_id = ?", id);
}

// The unique index refuses a second segment with the same name, when the row is written and not in
// set_name().
TableSchema Segment::schema() {
    return {QStringLiteral("segments"),
            QStringLiteral("CREATE TABLE segments (\n"
                           "\tname VARCHAR(255) NOT NULL, \n"
                           "\tdescription TEXT, \n"
                           "\tcombine_operator VARCHAR(10) NOT NULL, \n"
                           "\tis_active BOOLEAN NOT NULL, \n"
                           "\tsubscriber_count INTEGER, \n"
                           "\tlast_calculated_at DATETIME, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id)\n"
                           ")"),
            {QStringLiteral("CREATE UNIQUE INDEX ix_segments_name ON segments (name)")}};
}

} // namespace vonnel
