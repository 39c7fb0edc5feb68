#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QString>
#include <QVariant>
#include <optional>

namespace vonnel {

// One condition of a segment on one subscriber field.
class SegmentRule : public RecordBase {
public:
    static constexpr const char* TABLE = "segment_rules";
    static constexpr const char* CLASS_NAME = "SegmentRule";

    SegmentRule() = default;
    SegmentRule(qint64 segment_id, SegmentField field, SegmentOperator op, const QVariant& value = QVariant(),
                qint64 order = 0);

    qint64 segment_id() const { return m_segment_id; }
    void set_segment_id(qint64 id) { m_segment_id = id; }
    const QString& field() const { return m_field; }
    void set_field(SegmentField field) { m_field = toString(field); }
    // Throws "Invalid segment field: {value}".
    void set_field(const QString& field);
    // The column is named "operator"; the getter carries a trailing underscore because of the C++ keyword.
    const QString& operator_() const { return m_operator; }
    void set_operator(SegmentOperator op) { m_operator = toString(op); }
    // Throws "Invalid segment operator: {value}".
    void set_operator(const QString& op);
    const std::optional<QString>& value_json() const { return m_value_json; }
    void set_value_json(std::optional<QString> json) { m_value_json = std::move(json); }
    qint64 order() const { return m_order; }
    void set_order(qint64 order) { m_order = order; }

    SegmentField get_field() const;
    SegmentOperator get_operator() const;
    // The decoded value (QString, qint64, double, bool, QVariantList, QVariantMap), or an invalid QVariant
    // when absent. Throws InvalidArgument when the stored text is not JSON.
    QVariant get_value() const;
    // An invalid or null QVariant stores SQL NULL; anything else its JSON text.
    void set_value(const QVariant& value);
    // Keys id, field, operator, value (decoded), order.
    RecordDict to_dict() const;

    QString str() const;
    QString readable() const { return str(); }

    // SQL-ready names: "order" is an SQL keyword and comes quoted.
    static const QStringList& columns();
    SqlParams columnValues() const;
    static SegmentRule fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    qint64 m_segment_id = 0;
    QString m_field;
    QString m_operator;
    std::optional<QString> m_value_json;
    qint64 m_order = 0;
};

} // namespace vonnel
