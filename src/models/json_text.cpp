#include "models/json_text.h"

#include "models/base.h"
#include "utils/invalid_argument.h"
#include "utils/json_reader.h"
#include "utils/json_writer.h"

#include <cmath>

namespace vonnel {

namespace {

// Python's float repr; json spells the non-finite values as the JSON encoder does.
QString floatRepr(double d, bool json) {
    if (!json && std::isnan(d))
        return QStringLiteral("nan");
    if (!json && std::isinf(d))
        return d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return JsonWriter::formatDouble(d);
}

QString jsonString(const QString& s) {
    return JsonWriter::quote(s, true);
}

bool isAbsent(const QVariant& v) {
    return !v.isValid() || v.metaType().id() == QMetaType::Nullptr;
}

QString typeName(const QVariant& v) {
    return QString::fromLatin1(v.metaType().name());
}

QVariant toVariant(const OrderedJson& v) {
    if (v.isBool())
        return v.toBool();
    if (v.isInteger())
        return QVariant::fromValue(v.toInteger());
    if (v.isDouble())
        return v.toDouble();
    if (v.isString())
        return v.toString();
    if (v.isArray()) {
        QVariantList list;
        for (const OrderedJson& e : v.toArray())
            list << toVariant(e);
        return list;
    }
    if (v.isObject()) {
        QVariantMap map;
        for (const auto& [name, e] : v.toObject())
            map.insert(name, toVariant(e));
        return map;
    }
    return QVariant();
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
    if (is_whole_number(value))
        return type == QMetaType::ULongLong ? QString::number(value.toULongLong())
                                            : QString::number(value.toLongLong());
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
    JsonReader::Error error;
    const std::optional<OrderedJson> value = JsonReader::read(
        text, {.allow_non_finite = true, .lenient_unicode_escapes = true, .signed_underflow = false}, &error);
    if (value)
        return toVariant(*value);
    qsizetype line = 1, lineStart = 0;
    for (qsizetype i = 0; i < error.position && i < text.size(); ++i)
        if (text.at(i) == QLatin1Char('\n')) {
            ++line;
            lineStart = i + 1;
        }
    throw InvalidArgument(QStringLiteral("%1: line %2 column %3 (char %4)")
                              .arg(error.message)
                              .arg(line)
                              .arg(error.position - lineStart + 1)
                              .arg(error.position));
}

QString repr_value(const QVariant& value) {
    if (isAbsent(value))
        return QStringLiteral("None");
    const int type = value.metaType().id();
    if (type == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (is_whole_number(value))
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

bool is_whole_number(const QVariant& value) {
    switch (value.typeId()) {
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

bool is_number(const QVariant& value) {
    const int type = value.typeId();
    return is_whole_number(value) || type == QMetaType::Double || type == QMetaType::Float;
}

} // namespace vonnel
