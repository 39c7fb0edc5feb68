/*
 * Turns an OrderedJson tree, or a QJsonValue converted to one first, into JSON text on a single
 * line. A private recursive writer appends to one shared output string, sending strings and member
 * names through the quoting routine and doubles through the number routine. Object members come
 * out in their stored order. No state is kept between calls, and NaN and infinities are written as
 * bare words, which OrderedJson::parse does not accept back.
 */
#include "utils/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vonnel {

QString JsonWriter::dumps(const OrderedJson& value) {
    QString out;
    write(out, value);
    return out;
}

QString JsonWriter::dumps(const QJsonValue& value) {
    // The conversion makes whole doubles integers, so a QJsonValue of 3.0 is written as 3, while
    // an OrderedJson holding the double 3.0 is written as 3.0.
    return dumps(OrderedJson::fromQJsonValue(value));
}

QString JsonWriter::quote(const QString& text, bool escape_del) {
    static const char hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        switch (u) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (u < 0x20 || u > 0x7e) {
                // DEL lies above 0x7e and would be escaped below, so it is let through here; the
                // break leaves the switch, not the loop.
                if (u == 0x7f && !escape_del) {
                    out += ch;
                    break;
                }
                out += QLatin1String("\\u");
                out += QLatin1Char(hex[(u >> 12) & 0xf]);
                out += QLatin1Char(hex[(u >> 8) & 0xf]);
                out += QLatin1Char(hex[(u >> 4) & 0xf]);
                out += QLatin1Char(hex[u & 0xf]);
            } else {
                out += ch;
            }
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString JsonWriter::formatDouble(double value) {
    // Non-finite values must return first: their to_chars text has no exponent to split at.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Shortest round-trip digits in scientific form, then laid out as Python's repr does:
    // positional for exponents -4..15, scientific otherwise.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = !mantissa.empty() && mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            // 0.00012 is 1.2e-04: exponent -4 puts three zeros between the point and the digits
            // 12.
            out = "0." + std::string(size_t(-exponent - 1), '0') + digits;
        } else if (size_t(exponent) + 1 >= digits.size()) {
            // 1500 is 1.5e+03: the digits 15 are padded with two zeros to four places, giving
            // 1500.0.
            out = digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            // 123.45 is 1.2345e+02: the point goes after exponent + 1 = 3 digits.
            out = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
        }
    } else {
        out = digits.substr(0, 1);
        // A lone digit gets no point, so 1e16 becomes 1e+16; the exponent has at least two digits,
        // as in 1e-05.
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char expBuf[16];
        std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += expBuf;
    }
    if (negative)
        out.insert(0, "-");
    return QString::fromLatin1(out.c_str());
}

// Recurses once per nesting level, so stack use grows with the depth of the value. The last branch
// needs no test, as an object is the only alternative left.
void JsonWriter::write(QString& out, const OrderedJson& value) {
    if (value.isNull()) {
        out += QLatin1String("null");
    } else if (value.isBool()) {
        out += value.toBool() ? QLatin1String("true") : QLatin1String("false");
    } else if (value.isInteger()) {
        out += QString::number(value.toInteger());
    } else if (value.isDouble()) {
        out += formatDouble(value.toDouble());
    } else if (value.isString()) {
        out += quote(value.toString());
    } else if (value.isArray()) {
        out += QLatin1Char('[');
        bool first = true;
        for (const auto& item : value.toArray()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            write(out, item);
        }
        out += QLatin1Char(']');
    } else {
        out += QLatin1Char('{');
        bool first = true;
        for (const auto& [name, item] : value.toObject()) {
            if (!first)
                out += QLatin1String(", ");
            first = false;
            out += quote(name);
            out += QLatin1String(": ");
            write(out, item);
        }
        out += QLatin1Char('}');
    }
}

} // namespace vonnel
