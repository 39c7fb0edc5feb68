#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vonnel {

// A JSON value whose objects keep their members in insertion order (QJsonObject sorts them),
// for payloads and stored texts whose member order is fixed.
class OrderedJson {
public:
    using Array = std::vector<OrderedJson>;
    using Member = std::pair<QString, OrderedJson>;
    using Object = std::vector<Member>;

    OrderedJson() = default; // null
    OrderedJson(std::nullptr_t) {}
    OrderedJson(bool b) : m_value(b) {}
    OrderedJson(int i) : m_value(qint64(i)) {}
    OrderedJson(qint64 i) : m_value(i) {}
    OrderedJson(double d) : m_value(d) {}
    OrderedJson(const QString& s) : m_value(s) {}
    OrderedJson(const char* utf8) : m_value(QString::fromUtf8(utf8)) {}
    OrderedJson(Array a) : m_value(std::move(a)) {}
    OrderedJson(Object o) : m_value(std::move(o)) {}

    static OrderedJson object() { return OrderedJson(Object{}); }
    static OrderedJson array() { return OrderedJson(Array{}); }
    // Object members as QJsonObject orders them (sorted by name).
    static OrderedJson fromQJsonValue(const QJsonValue& v);
    // Strict JSON text (UTF-8) with members kept in the text's order; nullopt when it is not JSON.
    static std::optional<OrderedJson> parse(const QByteArray& utf8);

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(m_value); }
    bool isBool() const { return std::holds_alternative<bool>(m_value); }
    bool isInteger() const { return std::holds_alternative<qint64>(m_value); }
    bool isDouble() const { return std::holds_alternative<double>(m_value); }
    bool isString() const { return std::holds_alternative<QString>(m_value); }
    bool isArray() const { return std::holds_alternative<Array>(m_value); }
    bool isObject() const { return std::holds_alternative<Object>(m_value); }

    bool toBool() const { return isBool() && std::get<bool>(m_value); }
    qint64 toInteger() const { return isInteger() ? std::get<qint64>(m_value) : 0; }
    double toDouble() const;
    QString toString() const { return isString() ? std::get<QString>(m_value) : QString(); }
    const Array& toArray() const;
    const Object& toObject() const;

    // Object: sets the member, in place when the name exists, appended otherwise (a null value becomes an object).
    OrderedJson& insert(const QString& name, OrderedJson value);
    // Array: appends (a null value becomes an array).
    OrderedJson& append(OrderedJson value);
    // Object member or nullptr.
    const OrderedJson* find(const QString& name) const;
    bool contains(const QString& name) const { return find(name) != nullptr; }
    // Member count of an object or element count of an array, 0 otherwise.
    qsizetype size() const;

    QJsonValue toQJsonValue() const;

    bool operator==(const OrderedJson& other) const = default;

private:
    std::variant<std::nullptr_t, bool, qint64, double, QString, Array, Object> m_value{nullptr};
};

} // namespace vonnel
