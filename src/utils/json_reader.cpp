/*
 * Parses JSON text into an OrderedJson, or reports a message and the position where reading
 * stopped. One cursor, m_pos, moves through the text; value() looks at the next character and
 * passes control to the reader for that kind, and arrays and objects call value() again one level
 * deeper. Each reader starts with the cursor on its first character and leaves it just past its
 * last. An error at any depth is thrown and turned into an empty result in read(), so the readers
 * need no error returns.
 */
#include "utils/json_reader.h"

#include <cmath>
#include <limits>

namespace vonnel {

namespace {

struct Failure {
    QString message;
    // An index in UTF-16 units, so a character outside the basic plane counts as two.
    qsizetype position;
};

// Recursive descent over the UTF-16 text; failures unwind as Failure to read().
class Reader {
public:
    // Both arguments are kept by reference and must outlive the Reader.
    Reader(const QString& text, const JsonReader::Options& options) : m_text(text), m_options(options) {}

    OrderedJson document() {
        skipSpace();
        OrderedJson v = value(0);
        skipSpace();
        // One value must fill the whole text: "1 2" fails at position 2.
        if (m_pos != m_text.size())
            fail(QStringLiteral("Extra data"), m_pos);
        return v;
    }

private:
    [[noreturn]] static void fail(const QString& what, qsizetype pos) { throw Failure{what, pos}; }

    bool at(char c) const { return m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char(c); }
    static bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
    bool digitAt(qsizetype i) const { return i < m_text.size() && isDigit(m_text.at(i)); }

    void skipSpace() {
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r'))
                break;
            ++m_pos;
        }
    }
    // Moves the cursor only on a match. What follows the word is not looked at: "nullx" yields
    // null, and the caller then fails on the "x".
    bool take(const char* word) {
        const QLatin1String w(word);
        if (QStringView(m_text).mid(m_pos).startsWith(w)) {
            m_pos += w.size();
            return true;
        }
        return false;
    }

    OrderedJson value(int depth) {
        // The outermost value has depth 0, and a limit of 0 or less means none. Scalars count as
        // well: with a limit of 1, [1] is read but [[1]] fails at the inner 1, which has depth 2.
        // The check also bounds the recursion.
        if (m_options.max_depth > 0 && depth > m_options.max_depth)
            fail(QStringLiteral("Maximum nesting depth exceeded"), m_pos);
        if (m_pos >= m_text.size())
            fail(QStringLiteral("Expecting value"), m_pos);
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char('"'))
            return OrderedJson(string());
        if (c == QLatin1Char('{'))
            return object(depth);
        if (c == QLatin1Char('['))
            return array(depth);
        if (take("null"))
            return OrderedJson();
        if (take("true"))
            return OrderedJson(true);
        if (take("false"))
            return OrderedJson(false);
        // Has to come before number(), which would take the minus of "-Infinity" and then fail on
        // the "I".
        if (m_options.allow_non_finite) {
            if (take("NaN"))
                return OrderedJson(std::nan(""));
            if (take("Infinity"))
                return OrderedJson(std::numeric_limits<double>::infinity());
            if (take("-Infinity"))
                return OrderedJson(-std::numeric_limits<double>::infinity());
        }
        // Whatever matched nothing above ends up here, so a stray character is reported by
        // number() as "Expecting value".
        return number();
    }

    // The longest prefix of -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?
    OrderedJson number() {
        const qsizetype start = m_pos;
        qsizetype p = m_pos;
        if (p < m_text.size() && m_text.at(p) == QLatin1Char('-'))
            ++p;
        // A leading zero stands alone: "01" reads as 0, and the 1 left over makes the caller fail.
        if (p < m_text.size() && m_text.at(p) == QLatin1Char('0')) {
            ++p;
        } else if (digitAt(p)) {
            while (digitAt(p))
                ++p;
        } else {
            fail(QStringLiteral("Expecting value"), start);
        }
        bool integral = true;
        // The point is taken only with a digit after it, so "1." reads as 1 and leaves the point
        // to the caller.
        if (p < m_text.size() && m_text.at(p) == QLatin1Char('.') && digitAt(p + 1)) {
            integral = false;
            p += 1;
            while (digitAt(p))
                ++p;
        }
        // q looks ahead while p stays put, so an exponent without digits, as in "1e+", is left
        // unread and the number ends before the "e".
        if (p < m_text.size() && (m_text.at(p) == QLatin1Char('e') || m_text.at(p) == QLatin1Char('E'))) {
            qsizetype q = p + 1;
            if (q < m_text.size() && (m_text.at(q) == QLatin1Char('+') || m_text.at(q) == QLatin1Char('-')))
                ++q;
            if (digitAt(q)) {
                integral = false;
                p = q;
                while (digitAt(p))
                    ++p;
            }
        }
        m_pos = p;
        const QStringView lit = QStringView(m_text).mid(start, p - start);
        if (integral) {
            bool ok = false;
            const qint64 n = lit.toLongLong(&ok);
            // An integer outside the 64-bit range, such as 9223372036854775808, is not an error;
            // it goes on to be read as a double.
            if (ok)
                return OrderedJson(n);
        }
        // A literal too small for a double is zero of its sign.
        const double d = lit.toDouble();
        return OrderedJson(m_options.signed_underflow && d == 0 && lit.startsWith(QLatin1Char('-')) ? -0.0 : d);
    }

    static int hexValue(QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    // The code unit written by the four hex digits at i.
    std::optional<char16_t> hex4(qsizetype i) const {
        // Here Qt's number parser decides, and it ignores white space around the digits, so fewer
        // than four digits can pass. The text may also end early, which string() checks for
        // itself.
        if (m_options.lenient_unicode_escapes) {
            bool ok = false;
            const ushort u = m_text.mid(i, 4).toUShort(&ok, 16);
            return ok ? std::optional<char16_t>(u) : std::nullopt;
        }
        if (i + 4 > m_text.size())
            return std::nullopt;
        int unit = 0;
        for (qsizetype k = i; k < i + 4; ++k) {
            const int h = hexValue(m_text.at(k));
            if (h < 0)
                return std::nullopt;
            // Each digit shifts the earlier ones up: 20AC goes 2, 32, 522, 8364.
            unit = unit * 16 + h;
        }
        return char16_t(unit);
    }

    QString string() {
        // Kept so that an unterminated string is reported at its opening quote and not at the end
        // of the text.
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
            // Raw line breaks and tabs inside a string are refused; they have to be written as
            // escapes.
            if (c.unicode() < 0x20)
                fail(QStringLiteral("Invalid control character at"), m_pos);
            if (c != QLatin1Char('\\')) {
                out += c;
                ++m_pos;
                continue;
            }
            if (m_pos + 1 >= m_text.size())
                fail(QStringLiteral("Unterminated string starting at"), start);
            switch (m_text.at(m_pos + 1).unicode()) {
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
                const std::optional<char16_t> unit = hex4(m_pos + 2);
                // The length test matters for the lenient reading, which accepts a shorter rest of
                // the text. The position given is that of the "u", whereas an unknown escape is
                // reported at its backslash.
                if (!unit || m_pos + 6 > m_text.size())
                    fail(QStringLiteral("Invalid \\uXXXX escape"), m_pos + 1);
                // Each escape adds one UTF-16 unit, so D83D followed by DE00 joins into one
                // character by itself, and a lone surrogate is kept.
                out += QChar(*unit);
                // Covers the four digits; the step of 2 after the switch covers the backslash and
                // the letter, six units in all.
                m_pos += 4;
                break;
            }
            default:
                fail(QStringLiteral("Invalid \\escape"), m_pos);
            }
            m_pos += 2;
        }
    }

    OrderedJson array(int depth) {
        ++m_pos;
        OrderedJson::Array items;
        skipSpace();
        // The empty array is handled before the loop, because inside it a value must follow:
        // "[1,]" fails at position 3 with "Expecting value".
        if (at(']')) {
            ++m_pos;
            return OrderedJson(std::move(items));
        }
        while (true) {
            skipSpace();
            items.push_back(value(depth + 1));
            skipSpace();
            if (at(']')) {
                ++m_pos;
                return OrderedJson(std::move(items));
            }
            if (!at(','))
                fail(QStringLiteral("Expecting ',' delimiter"), m_pos);
            ++m_pos;
        }
    }

    OrderedJson object(int depth) {
        ++m_pos;
        OrderedJson result = OrderedJson::object();
        skipSpace();
        if (at('}')) {
            ++m_pos;
            return result;
        }
        while (true) {
            skipSpace();
            // Also catches a comma before the closing brace, since after a comma another name is
            // required.
            if (!at('"'))
                fail(QStringLiteral("Expecting property name enclosed in double quotes"), m_pos);
            const QString name = string();
            skipSpace();
            if (!at(':'))
                fail(QStringLiteral("Expecting ':' delimiter"), m_pos);
            ++m_pos;
            skipSpace();
            // Members are handed over in the order of the text, and a repeated name is not checked
            // for here.
            result.insert(name, value(depth + 1));
            skipSpace();
            if (at('}')) {
                ++m_pos;
                return result;
            }
            if (!at(','))
                fail(QStringLiteral("Expecting ',' delimiter"), m_pos);
            ++m_pos;
        }
    }

    const QString& m_text;
    const JsonReader::Options& m_options;
    qsizetype m_pos = 0;
};

} // namespace

// error may be null and is written only on failure, so it keeps its old content after a success.
// Only Failure is caught; any other exception, such as a failed allocation, passes on to the
// caller.
std::optional<OrderedJson> JsonReader::read(const QString& text, const Options& options, Error* error) {
    try {
        return Reader(text, options).document();
    } catch (const Failure& f) {
        if (error)
            *error = Error{f.message, f.position};
        return std::nullopt;
    }
}

} // namespace vonnel
