#include "models/json_text.h"

#include "models/base.h"
#include "utils/invalid_argument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace vonnel {

namespace {

// Python's float repr: shortest round-trip digits, fixed notation for exponents -4..15, else d.ddde+XX.
QString floatRepr(double d, bool json) {
    if (std::isnan(d))
        return json ? QStringLiteral("NaN") : QStringLiteral("nan");
    if (std::isinf(d))
        return d > 0 ? (json ? QStringLiteral("Infinity") : QStringLiteral("inf"))
                     : (json ? QStringLiteral("-Infinity") : QStringLiteral("-inf"));
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exp = std::stoi(sci.substr(ePos + 1));
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exp >= -4 && exp < 16) {
        const int pointPos = exp + 1; // digits before the decimal point
        if (pointPos <= 0) {
            out = "0." + std::string(size_t(-pointPos), '0') + digits;
        } else if (size_t(pointPos) >= digits.size()) {
            out = digits + std::string(size_t(pointPos) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, size_t(pointPos)) + "." + digits.substr(size_t(pointPos));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    }
    if (negative)
        out.insert(0, "-");
    return QString::fromLatin1(out.c_str());
}

QString jsonString(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : s) {
        const ushort u = c.unicode();
        switch (u) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\b': out += QStringLiteral("\\b"); break;
        case '\f': out += QStringLiteral("\\f"); break;
        default:
            if (u < 0x20 || u > 0x7e)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

bool isWhole(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool isAbsent(const QVariant& v) {
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

QString typeName(const QVariant& v) { return QString::fromLatin1(v.metaType().name()); }

QVariant fromJson(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool: return v.toBool();
    case QJsonValue::Double: {
        const QVariant raw = v.toVariant();
        if (isWhole(raw))
            return QVariant::fromValue(raw.toLongLong());
        return v.toDouble();
    }
    case QJsonValue::String: return v.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue& e : v.toArray())
            list << fromJson(e);
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            map.insert(it.key(), fromJson(it.value()));
        return map;
    }
    default: return QVariant();
    }
}

QString reprString(const QString& s) {
    const bool useDouble = s.contains(QLatin1Char('\'')) && !s.contains(QLatin1Char('"'));
    const QChar quote = useDouble ? QLatin1Char('"') : QLatin1Char('\'');
    QString out = quote;
    for (QChar c : s) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + quote;
}

} // namespace

QString json_dumps(const QVariant& value) {
    if (isAbsent(value))
        return QStringLiteral("null");
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (isWhole(value))
        return type == QMetaType::ULongLong ? QString::number(value.toULongLong()) : QString::number(value.toLongLong());
    if (type == QMetaType::Double || type == QMetaType::Float)
        return floatRepr(value.toDouble(), true);
    if (type == QMetaType::QString)
        return jsonString(value.toString());
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& e : value.toList())
            parts << json_dumps(e);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (type == QMetaType::QVariantMap || type == QMetaType::QVariantHash) {
        QStringList parts;
        if (type == QMetaType::QVariantMap) {
            const QVariantMap m = value.toMap();
            for (auto it = m.begin(); it != m.end(); ++it)
                parts << jsonString(it.key()) + QStringLiteral(": ") + json_dumps(it.value());
        } else {
            const QVariantHash h = value.toHash();
            QStringList keys = h.keys();
            keys.sort();
            for (const QString& k : keys)
                parts << jsonString(k) + QStringLiteral(": ") + json_dumps(h.value(k));
        }
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.metaType() == QMetaType::fromType<RecordDict>()) {
        QStringList parts;
        for (const auto& [k, v] : value.value<RecordDict>())
            parts << jsonString(k) + QStringLiteral(": ") + json_dumps(v);
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    throw InvalidArgument(QStringLiteral("Object of type %1 is not JSON serializable").arg(typeName(value)));
}

QVariant json_loads(const QString& text) {
    // Wrapped in an array so that scalar documents parse too.
    QJsonParseError err;
    const QByteArray wrapped = QByteArray("[") + text.toUtf8() + QByteArray("]");
    const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &err);
    if (err.error != QJsonParseError::NoError) {
        const int offset = qMax(0, err.offset - 1);
        throw InvalidArgument(QStringLiteral("%1 (char %2)").arg(err.errorString()).arg(offset));
    }
    const QJsonArray arr = doc.array();
    if (arr.size() == 0)
        throw InvalidArgument(QStringLiteral("Expecting value (char 0)"));
    if (arr.size() > 1)
        throw InvalidArgument(QStringLiteral("Extra data"));
    return fromJson(arr.at(0));
}

QString repr_value(const QVariant& value) {
    if (isAbsent(value))
        return QStringLiteral("None");
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (isWhole(value))
        return QString::number(value.toLongLong());
    if (type == QMetaType::Double || type == QMetaType::Float)
        return floatRepr(value.toDouble(), false);
    if (type == QMetaType::QString)
        return reprString(value.toString());
    if (type == QMetaType::QStringList || type == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& e : value.toList())
            parts << repr_value(e);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (type == QMetaType::QVariantMap) {
        QStringList parts;
        const QVariantMap m = value.toMap();
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << reprString(it.key()) + QStringLiteral(": ") + repr_value(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return value.toString();
}

} // namespace vonnel
