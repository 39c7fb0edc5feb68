#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <variant>
#include <vector>

namespace vonnel {

// A subscriber's field value or a rule's decoded comparison value, as the rule engine compares them.
class SegmentValue {
public:
    enum class Kind { Null, Bool, Int, Double, Text, DateTime, List, Object };
    using List = std::vector<SegmentValue>;

    SegmentValue() = default;
    SegmentValue(bool v) : m_data(v) {}
    SegmentValue(int v) : m_data(qint64(v)) {}
    SegmentValue(qint64 v) : m_data(v) {}
    SegmentValue(double v) : m_data(v) {}
    SegmentValue(const QString& v) : m_data(v) {}
    SegmentValue(const char* v) : m_data(QString::fromUtf8(v)) {}
    SegmentValue(const DateTime& v) : m_data(v) {}
    SegmentValue(List v) : m_data(std::move(v)) {}
    template <typename T> SegmentValue(const std::optional<T>& v) {
        if (v)
            *this = SegmentValue(*v);
    }

    static SegmentValue fromTags(const QStringList& tags);
    // A decoded JSON value (QJsonDocument/QVariant forms); maps become Object and never compare.
    static SegmentValue fromVariant(const QVariant& v);
    QVariant toVariant() const;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isNumber() const { return kind() == Kind::Int || kind() == Kind::Double; }

    bool toBool() const { return std::get<bool>(m_data); }
    qint64 toInt() const { return std::get<qint64>(m_data); }
    double toNumber() const; // Int or Double
    const QString& toText() const { return std::get<QString>(m_data); }
    const DateTime& toDateTime() const { return std::get<DateTime>(m_data); }
    const List& toList() const { return std::get<List>(m_data); }

    // The text that stands for a scalar in text comparisons; nullopt for null, lists and maps.
    std::optional<QString> textForm() const;
    // Python-style literal for logs and string forms: 'text', 5, 0.25, True, None, [..].
    QString repr() const;
    static QString kindName(Kind kind);

    bool operator==(const SegmentValue& other) const { return m_data == other.m_data; }

private:
    struct Object {
        QString repr;
        QVariant value;
        bool operator==(const Object& o) const { return repr == o.repr; }
    };
    std::variant<std::monostate, bool, qint64, double, QString, DateTime, List, Object> m_data;
};

// ISO 8601 date ("2025-01-31", meaning its midnight) or naive date-time ("2025-01-31T09:00",
// "2025-01-31 09:00:05.25"). Text with a zone designator or in any other form gives nullopt.
std::optional<DateTime> parse_naive_iso_datetime(const QString& text);

} // namespace vonnel
