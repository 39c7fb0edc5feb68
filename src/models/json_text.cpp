#include "models/json_text.h"

#include "models/base.h"
#include "utils/invalid_argument.h"
#include "utils/json_writer.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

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

QString typeName(const QVariant& v) {
    return QString::fromLatin1(v.metaType().name());
}

// A small decoder that keeps whole and real numbers apart ("3" and "3.0") and reports errors the way the
// standard decoder words them.
class Decoder {
public:
    explicit Decoder(const QString& text) : m_text(text) {}

    QVariant document() {
        skipSpace();
        QVariant v = value();
        skipSpace();
        if (m_pos != m_text.size())
            fail(QStringLiteral("Extra data"), m_pos);
        return v;
    }

private:
    [[noreturn]] void fail(const QString& what, qsizetype pos) const {
        qsizetype line = 1, lineStart = 0;
        for (qsizetype i = 0; i < pos && i < m_text.size(); ++i)
            if (m_text.at(i) == QLatin1Char('\n')) {
                ++line;
                lineStart = i + 1;
            }
        throw InvalidArgument(
            QStringLiteral("%1: line %2 column %3 (char %4)").arg(what).arg(line).arg(pos - lineStart + 1).arg(pos));
    }
    void skipSpace() {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
                break;
            ++m_pos;
        }
    }
    bool take(const char* word) {
        const QLatin1String w(word);
        if (QStringView(m_text).mid(m_pos).startsWith(w)) {
            m_pos += w.size();
            return true;
        }
        return false;
    }
    QVariant value() {
        if (m_pos >= m_text.size())
            fail(QStringLiteral("Expecting value"), m_pos);
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char('"'))
            return string();
        if (c == QLatin1Char('{'))
            return object();
        if (c == QLatin1Char('['))
            return array();
        if (take("null"))
            return QVariant();
        if (take("true"))
            return true;
        if (take("false"))
            return false;
        if (take("NaN"))
            return std::nan("");
        if (take("Infinity"))
            return std::numeric_limits<double>::infinity();
        if (take("-Infinity"))
            return -std::numeric_limits<double>::infinity();
        return number();
    }
    QVariant number() {
        static const QRegularExpression re(QStringLiteral("-?(?:0|[1-9]\\d*)(\\.\\d+)?([eE][-+]?\\d+)?"));
        const auto m =
            re.match(m_text, m_pos, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (!m.hasMatch())
            fail(QStringLiteral("Expecting value"), m_pos);
        m_pos += m.capturedLength();
        const QString lit = m.captured(0);
        if (m.capturedLength(1) == 0 && m.capturedLength(2) == 0) {
            bool ok = false;
            const qint64 n = lit.toLongLong(&ok);
            if (ok)
                return QVariant::fromValue(n);
        }
        return lit.toDouble();
    }
    QString string() {
        const qsizetype start = m_pos;
        ++m_pos; // opening quote
        QString out;
        while (true) {
            if (m_pos >= m_text.size())
                fail(QStringLiteral("Unterminated string starting at"), start);
            const QChar c = m_text.at(m_pos);
            if (c == QLatin1Char('"')) {
                ++m_pos;
                return out;
            }
            if (c.unicode() < 0x20)
                fail(QStringLiteral("Invalid control character at"), m_pos);
            if (c != QLatin1Char('\\')) {
                out += c;
                ++m_pos;
                continue;
            }
            if (m_pos + 1 >= m_text.size())
                fail(QStringLiteral("Unterminated string starting at"), start);
            const QChar e = m_text.at(m_pos + 1);
            switch (e.unicode()) {
            case '"':
                out += QLatin1Char('"');
                break;
            case '\\':
                out += QLatin1Char('\\');
                break;
            case '/':
                out += QLatin1Char('/');
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                bool ok = false;
                const ushort u = m_text.mid(m_pos + 2, 4).toUShort(&ok, 16);
                if (!ok || m_pos + 6 > m_text.size())
                    fail(QStringLiteral("Invalid \\uXXXX escape"), m_pos + 1);
                out += QChar(u);
                m_pos += 4;
                break;
            }
            default:
                fail(QStringLiteral("Invalid \\escape"), m_pos);
            }
            m_pos += 2;
        }
    }
    QVariantList array() {
        ++m_pos;
        QVariantList list;
        skipSpace();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(']')) {
            ++m_pos;
            return list;
        }
        while (true) {
            skipSpace();
            list << value();
            skipSpace();
            if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(']')) {
                ++m_pos;
                return list;
            }
            if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char(','))
                fail(QStringLiteral("Expecting ',' delimiter"), m_pos);
            ++m_pos;
        }
    }
    QVariantMap object() {
        ++m_pos;
        QVariantMap map;
        skipSpace();
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('}')) {
            ++m_pos;
            return map;
        }
        while (true) {
            skipSpace();
            if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char('"'))
                fail(QStringLiteral("Expecting property name enclosed in double quotes"), m_pos);
            const QString key = string();
            skipSpace();
            if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char(':'))
                fail(QStringLiteral("Expecting ':' delimiter"), m_pos);
            ++m_pos;
            skipSpace();
            map.insert(key, value());
            skipSpace();
            if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('}')) {
                ++m_pos;
                return map;
            }
            if (m_pos >= m_text.size() || m_text.at(m_pos) != QLatin1Char(','))
                fail(QStringLiteral("Expecting ',' delimiter"), m_pos);
            ++m_pos;
        }
    }

    const QString& m_text;
    qsizetype m_pos = 0;
};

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
    return Decoder(text).document();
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
