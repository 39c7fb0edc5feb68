#include "services/email_sender_protocol.h"

#include <QRegularExpression>

namespace vonnel {

bool matches_email_regex(const QString& email) {
    if (email.isEmpty())
        return false;
    // Anchored on the whole text: a plain "$" would also accept an address followed by a line feed.
    static const QRegularExpression re(QString::fromLatin1(EMAIL_REGEX).chopped(1) + QStringLiteral("\\z"));
    return re.match(email).hasMatch();
}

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
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(ch, text.at(i + 1)), QStringView(text).mid(i, 2));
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
        if (!is_header_breaking_character(c))
            out += units;
    });
    return out;
}

} // namespace vonnel
