/*
 * Implements a JSON value held in a variant, with parsing handed to JsonReader and conversion to
 * and from Qt's own JSON types done by recursion. Objects are plain vectors of name and value
 * pairs, which preserves order but makes lookups linear. Reading a value as the wrong type yields
 * an empty or zero result instead of an error, while the modifying calls replace a value of the
 * wrong type.
 */
#include "utils/ordered_json.h"

#include "utils/json_reader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringDecoder>
#include <cmath>

namespace vonnel {

std::optional<OrderedJson> OrderedJson::parse(const QByteArray& utf8) {
    // An initial byte order mark is kept as text (and so is no JSON), not dropped.
    QStringDecoder decode(QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Nesting beyond 256 levels gives nullopt, which also bounds the recursion when a parsed value
    // is later written or converted. No error object is passed, so callers learn only that parsing
    // failed.
    return JsonReader::read(decode(utf8), {.allow_non_finite = false, .max_depth = 256});
}

OrderedJson OrderedJson::fromQJsonValue(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return OrderedJson(v.toBool());
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // QJsonValue keeps integers as doubles; give back integers where the value is one.
        if (d == double(qint64(d)) && std::abs(d) < 9007199254740992.0)
            return OrderedJson(qint64(d));
        return OrderedJson(d);
    }
    case QJsonValue::String:
        return OrderedJson(v.toString());
    case QJsonValue::Array: {
        Array a;
        for (const QJsonValue& e : v.toArray())
            a.push_back(fromQJsonValue(e));
        return OrderedJson(std::move(a));
    }
    case QJsonValue::Object: {
        Object o;
        const QJsonObject obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            o.emplace_back(it.key(), fromQJsonValue(it.value()));
        return OrderedJson(std::move(o));
    }
    // Null and Undefined both become null.
    default:
        return OrderedJson();
    }
}

double OrderedJson::toDouble() const {
    if (isDouble())
        return std::get<double>(m_value);
    if (isInteger())
        return double(std::get<qint64>(m_value));
    return 0.0;
}

const OrderedJson::Array& OrderedJson::toArray() const {
    // A shared empty array lets the method return a reference for other types too. A reference to
    // a real array lasts only until the value is reassigned or destroyed.
    static const Array empty;
    return isArray() ? std::get<Array>(m_value) : empty;
}

const OrderedJson::Object& OrderedJson::toObject() const {
    static const Object empty;
    return isObject() ? std::get<Object>(m_value) : empty;
}

// Inserting b, a and b again leaves the order b, a with the second value for b. Any non-object,
// not just null, loses its content and starts as an empty object.
OrderedJson& OrderedJson::insert(const QString& name, OrderedJson value) {
    if (!isObject())
        m_value = Object{};
    auto& members = std::get<Object>(m_value);
    for (auto& member : members) {
        if (member.first == name) {
            member.second = std::move(value);
            return *this;
        }
    }
    members.emplace_back(name, std::move(value));
    return *this;
}

// Likewise discards any content that is not an array. The argument is a copy, so appending a value
// to itself works.
OrderedJson& OrderedJson::append(OrderedJson value) {
    if (!isArray())
        m_value = Array{};
    std::get<Array>(m_value).push_back(std::move(value));
    return *this;
}

// The pointer refers into the member vector, so a later insert() of a new name can invalidate it.
const OrderedJson* OrderedJson::find(const QString& name) const {
    if (!isObject())
        return nullptr;
    for (const auto& member : std::get<Object>(m_value))
        if (member.first == name)
            return &member.second;
    return nullptr;
}

qsizetype OrderedJson::size() const {
    if (isObject())
        return qsizetype(std::get<Object>(m_value).size());
    if (isArray())
        return qsizetype(std::get<Array>(m_value).size());
    return 0;
}

// Member order is lost here, as QJsonObject sorts by name. An Object built directly with a
// repeated name keeps the last value, whereas find() returns the first.
QJsonValue OrderedJson::toQJsonValue() const {
    if (isBool())
        return QJsonValue(std::get<bool>(m_value));
    if (isInteger())
        return QJsonValue(std::get<qint64>(m_value));
    if (isDouble())
        return QJsonValue(std::get<double>(m_value));
    if (isString())
        return QJsonValue(std::get<QString>(m_value));
    if (isArray()) {
        QJsonArray a;
        for (const auto& e : std::get<Array>(m_value))
            a.append(e.toQJsonValue());
        return a;
    }
    if (isObject()) {
        QJsonObject o;
        for (const auto& [k, v] : std::get<Object>(m_value))
            o.insert(k, v.toQJsonValue());
        return o;
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace vonnel
