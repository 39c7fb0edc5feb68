/*
 * Keeps one segment condition as text, the way its row stores it, and converts to enums and a
 * typed value on request. The comparison value passes through JSON, so one text column can hold
 * strings, numbers, lists and maps alike. Setters check text against the enums, whereas fromRow()
 * takes the stored text as it is, so a bad value shows up only when it is converted.
 */
#include "models/segment_rule.h"

#include "models/json_text.h"
#include "utils/invalid_argument.h"

namespace vonnel {

namespace {
// A QVariant can have a type and still be null, so both states count as absent. 0 and false are
// neither, and are stored as values.
bool isAbsent(const QVariant& v) {
    return !v.isValid() || v.isNull();
}
} // namespace

SegmentRule::SegmentRule(qint64 segment_id, SegmentField field, SegmentOperator op, const QVariant& value, qint64 order)
    : m_segment_id(segment_id), m_field(toString(field)), m_operator(toString(op)), m_order(order) {
    // Shares the setter's handling, so an omitted value becomes SQL NULL here too.
    set_value(value);
}

void SegmentRule::set_field(const QString& field) {
    // Checked before the assignment, so a refused text leaves the old field in place.
    if (!enumFromString<SegmentField>(field))
        throw InvalidArgument(QStringLiteral("Invalid segment field: ") + field);
    m_field = field;
}

void SegmentRule::set_operator(const QString& op) {
    if (!enumFromString<SegmentOperator>(op))
        throw InvalidArgument(QStringLiteral("Invalid segment operator: ") + op);
    m_operator = op;
}

SegmentField SegmentRule::get_field() const {
    return enumFromStoredText<SegmentField>(m_field);
}

SegmentOperator SegmentRule::get_operator() const {
    return enumFromStoredText<SegmentOperator>(m_operator);
}

// Decodes the text anew on each call; a caller that tests many subscribers against one rule can
// keep the result.
QVariant SegmentRule::get_value() const {
    if (!m_value_json)
        return QVariant();
    return json_loads(*m_value_json);
}

// The number 5 becomes the text 5, while the string "5" keeps its quotes in the JSON, so
// get_value() can tell the two apart.
void SegmentRule::set_value(const QVariant& value) {
    if (isAbsent(value))
        m_value_json.reset();
    else
        m_value_json = json_dumps(value);
}

// Decodes the value, so unlike str() it throws InvalidArgument when the stored text is not JSON.
// The segment id and the timestamps are left out.
RecordDict SegmentRule::to_dict() const {
    return {
        {QStringLiteral("id"), toDictValue(id)},
        {QStringLiteral("field"), toDictValue(m_field)},
        {QStringLiteral("operator"), toDictValue(m_operator)},
        {QStringLiteral("value"), get_value()},
        {QStringLiteral("order"), toDictValue(m_order)},
    };
}

QString SegmentRule::str() const {
    QString value;
    try {
        value = repr_value(get_value());
    } catch (const InvalidArgument&) {
        // Shows the raw stored text instead of the decoded value.
        value = reprOpt(m_value_json); // a diagnostic form must not throw
    }
    return QStringLiteral("<SegmentRule(id=%1, field='%2', operator='%3', value=%4)>")
        .arg(reprOpt(id), m_field, m_operator, value);
}

const QStringList& SegmentRule::columns() {
    // Same order as in columnValues() and fromRow(). The quotes are part of the last name, so it
    // has to be compared as "order" with them.
    static const QStringList cols = {QStringLiteral("segment_id"), QStringLiteral("field"), QStringLiteral("operator"),
                                     QStringLiteral("value_json"), QStringLiteral("\"order\"")};
    return cols;
}

SqlParams SegmentRule::columnValues() const {
    return {toSql(m_segment_id), toSql(m_field), toSql(m_operator), toSql(m_value_json), toSql(m_order)};
}

SegmentRule SegmentRule::fromRow(const Query& q) {
    SegmentRule r;
    r.m_segment_id = q.toInt(0);
    r.m_field = q.toText(1);
    r.m_operator = q.toText(2);
    r.m_value_json = q.toOptText(3);
    r.m_order = q.toInt(4);
    // The rule's own columns end at 4, so the common ones start at 5.
    r.readCommon(q, 5);
    return r;
}

TableSchema SegmentRule::schema() {
    return {QStringLiteral("segment_rules"),
            QStringLiteral("CREATE TABLE segment_rules (\n"
                           "\tsegment_id INTEGER NOT NULL, \n"
                           "\tfield VARCHAR(50) NOT NULL, \n"
                           "\toperator VARCHAR(30) NOT NULL, \n"
                           "\tvalue_json TEXT, \n"
                           "\t\"order\" INTEGER NOT NULL, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id), \n"
                           "\tFOREIGN KEY(segment_id) REFERENCES segments (id) ON DELETE CASCADE\n"
                           ")"),
            {QStringLiteral("CREATE INDEX ix_segment_rules_segment_id ON segment_rules (segment_id)")}};
}

} // namespace vonnel
