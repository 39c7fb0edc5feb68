/*
 * Finds, removes or refuses the characters that may not stand in a header value. One test judges a
 * single code point and one walk over the text feeds it, so detection and removal agree; the error
 * text and the exception are both built on detection.
 */
#include "utils/header_text.h"

#include "utils/invalid_argument.h"

#include <QChar>
#include <QStringView>

namespace vonnel {

bool is_header_breaking_character(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Other_Format:
        return c != 0x200C && c != 0x200D;
    default:
        return false;
    }
}

namespace {

// Calls f with each code point of the text and the UTF-16 units it takes; a lone surrogate is one unit.
template <class F> void forEachCodePoint(const QString& text, F f) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        // Pairs are joined because a format character above U+FFFF, such as U+E0001, is stored as
        // two surrogates, and neither half has the format category by itself.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(ch, text.at(i + 1)), QStringView(text).mid(i, 2));
            // Skips the low half, which the loop would otherwise visit as a lone surrogate.
            ++i;
        } else {
            f(char32_t(ch.unicode()), QStringView(text).mid(i, 1));
        }
    }
}

} // namespace

bool has_header_breaking_characters(const QString& text) {
    bool found = false;
    forEachCodePoint(text, [&found](char32_t c, QStringView) { found = found || is_header_breaking_character(c); });
    return found;
}

QString without_header_breaking_characters(const QString& text) {
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c, QStringView units) {
        // The units are copied as they stand, so a lone surrogate stays in the text.
        if (!is_header_breaking_character(c))
            out += units;
    });
    return out;
}

std::optional<QString> header_value_error(const QString& field, const QString& value) {
    if (!has_header_breaking_characters(value))
        return std::nullopt;
    return field + QLatin1Char(' ') + QLatin1String(HEADER_CHARACTERS_REFUSED);
}

void require_header_value(const QString& field, const QString& value) {
    if (const auto error = header_value_error(field, value))
        throw InvalidArgument(*error);
}

} // namespace vonnel
