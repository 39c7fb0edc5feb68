#include "utils/ordered_json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vonnel {

namespace {

// Recursive descent over the bytes; nesting is bounded so hostile input cannot exhaust the stack.
class Parser {
public:
    explicit Parser(const QByteArray& text) : m_p(text.constData()), m_end(text.constData() + text.size()) {}

    std::optional<OrderedJson> parseDocument() {
        auto v = parseValue(0);
        skipWhitespace();
        if (!v || m_p != m_end)
            return std::nullopt;
        return v;
    }

private:
    static constexpr int MAX_DEPTH = 256;
    const char* m_p;
    const char* m_end;

    void skipWhitespace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }
    bool consume(const char* word) {
        const char* q = m_p;
        for (; *word; ++word, ++q)
            if (q >= m_end || *q != *word)
                return false;
        m_p = q;
        return true;
    }

    std::optional<OrderedJson> parseValue(int depth) {
        if (depth > MAX_DEPTH)
            return std::nullopt;
        skipWhitespace();
        if (m_p >= m_end)
            return std::nullopt;
        switch (*m_p) {
        case '{':
            return parseObject(depth);
        case '[':
            return parseArray(depth);
        case '"': {
            auto s = parseString();
            if (!s)
                return std::nullopt;
            return OrderedJson(*s);
        }
        case 't':
            return consume("true") ? std::optional<OrderedJson>(OrderedJson(true)) : std::nullopt;
        case 'f':
            return consume("false") ? std::optional<OrderedJson>(OrderedJson(false)) : std::nullopt;
        case 'n':
            return consume("null") ? std::optional<OrderedJson>(OrderedJson()) : std::nullopt;
        default:
            return parseNumber();
        }
    }

    std::optional<OrderedJson> parseObject(int depth) {
        ++m_p; // {
        OrderedJson::Object members;
        skipWhitespace();
        if (m_p < m_end && *m_p == '}') {
            ++m_p;
            return OrderedJson(std::move(members));
        }
        while (true) {
            skipWhitespace();
            if (m_p >= m_end || *m_p != '"')
                return std::nullopt;
            auto name = parseString();
            if (!name)
                return std::nullopt;
            skipWhitespace();
            if (m_p >= m_end || *m_p != ':')
                return std::nullopt;
            ++m_p;
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            // A repeated name keeps its first place and takes the last value, as Python's json does.
            bool replaced = false;
            for (auto& m : members) {
                if (m.first == *name) {
                    m.second = std::move(*value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                members.emplace_back(*name, std::move(*value));
            skipWhitespace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == '}') {
                ++m_p;
                return OrderedJson(std::move(members));
            }
            return std::nullopt;
        }
    }

    std::optional<OrderedJson> parseArray(int depth) {
        ++m_p; // [
        OrderedJson::Array items;
        skipWhitespace();
        if (m_p < m_end && *m_p == ']') {
            ++m_p;
            return OrderedJson(std::move(items));
        }
        while (true) {
            auto value = parseValue(depth + 1);
            if (!value)
                return std::nullopt;
            items.push_back(std::move(*value));
            skipWhitespace();
            if (m_p < m_end && *m_p == ',') {
                ++m_p;
                continue;
            }
            if (m_p < m_end && *m_p == ']') {
                ++m_p;
                return OrderedJson(std::move(items));
            }
            return std::nullopt;
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    std::optional<char16_t> parseHex4() {
        if (m_end - m_p < 4)
            return std::nullopt;
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(m_p[i]);
            if (h < 0)
                return std::nullopt;
            v = v * 16 + h;
        }
        m_p += 4;
        return char16_t(v);
    }

    std::optional<QString> parseString() {
        ++m_p;          // opening quote
        QByteArray raw; // UTF-8 runs between escapes
        QString out;
        auto flush = [&] {
            if (!raw.isEmpty()) {
                out += QString::fromUtf8(raw);
                raw.clear();
            }
        };
        while (m_p < m_end) {
            const char c = *m_p++;
            if (c == '"') {
                flush();
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                raw.append(c);
                continue;
            }
            if (m_p >= m_end)
                return std::nullopt;
            const char e = *m_p++;
            flush();
            switch (e) {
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
                auto unit = parseHex4();
                if (!unit)
                    return std::nullopt;
                out += QChar(*unit);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<OrderedJson> parseNumber() {
        const char* start = m_p;
        bool integral = true;
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        if (m_p >= m_end)
            return std::nullopt;
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        } else {
            return std::nullopt;
        }
        if (m_p < m_end && *m_p == '.') {
            integral = false;
            ++m_p;
            const char* digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return std::nullopt;
        }
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            integral = false;
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            const char* digits = m_p;
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            if (m_p == digits)
                return std::nullopt;
        }
        const std::string text(start, m_p);
        if (integral) {
            errno = 0;
            char* endPtr = nullptr;
            const long long v = std::strtoll(text.c_str(), &endPtr, 10);
            if (errno == 0)
                return OrderedJson(qint64(v));
        }
        return OrderedJson(std::strtod(text.c_str(), nullptr));
    }
};

} // namespace

std::optional<OrderedJson> OrderedJson::parse(const QByteArray& utf8) {
    return Parser(utf8).parseDocument();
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
    static const Array empty;
    return isArray() ? std::get<Array>(m_value) : empty;
}

const OrderedJson::Object& OrderedJson::toObject() const {
    static const Object empty;
    return isObject() ? std::get<Object>(m_value) : empty;
}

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

OrderedJson& OrderedJson::append(OrderedJson value) {
    if (!isArray())
        m_value = Array{};
    std::get<Array>(m_value).push_back(std::move(value));
    return *this;
}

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
