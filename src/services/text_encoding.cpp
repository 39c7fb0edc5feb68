/*
 * Turns bytes into text and back under an encoding's name. kindOf folds the spellings of a name
 * into the few kinds handled here; is_known and decode hand other names to Qt's converters, while
 * encode refuses them. Decoding substitutes for bad bytes, whereas encoding stops at the first
 * character that does not fit. Windows-1252 is converted in both directions from one table, so the
 * two agree.
 */
#include "services/text_encoding.h"

#include <QStringDecoder>
#include <array>

namespace vonnel {

namespace {

// Unknown says only that kindOf has no branch for the name; a Qt converter may still read it.
enum class Kind { Unknown, Utf8, Utf8Sig, Latin1, Cp1252, Utf16 };

// Folding comes before the comparisons, so " UTF_8 " becomes "utf-8" and "latin_1" becomes
// "latin-1". A new spelling must be added in its folded form or it never matches.
Kind kindOf(const QString& name) {
    const QString n = name.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (n == QLatin1String("utf-8") || n == QLatin1String("utf8") || n == QLatin1String("ascii"))
        return Kind::Utf8;
    if (n == QLatin1String("utf-8-sig"))
        return Kind::Utf8Sig;
    if (n == QLatin1String("iso-8859-1") || n == QLatin1String("latin-1") || n == QLatin1String("latin1") ||
        n == QLatin1String("iso8859-1"))
        return Kind::Latin1;
    if (n == QLatin1String("windows-1252") || n == QLatin1String("cp1252"))
        return Kind::Cp1252;
    if (n == QLatin1String("utf-16"))
        return Kind::Utf16;
    return Kind::Unknown;
}

// Windows-1252 meanings of 0x80-0x9F; 0 where the code page leaves the byte undefined.
constexpr std::array<char16_t, 32> CP1252_HIGH = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A surrogate on its own is no character, so the message then shows only its number. The hex is
// padded to at least four digits: 0xE9 gives U+00E9, while 0x1F600 keeps its five.
[[noreturn]] void cannotEncode(const QString& name, char32_t cp) {
    const bool scalar = cp < 0x110000 && !(cp >= 0xD800 && cp <= 0xDFFF);
    const QString character = scalar ? QString::fromUcs4(&cp, 1) : QString();
    const QString hex = QString::number(uint(cp), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    throw EncodingError(
        QStringLiteral("The encoding '%1' cannot represent the character '%2' (U+%3)").arg(name, character, hex));
}

// Refuses lone surrogates, which no Unicode encoding can carry.
void checkSurrogates(const QString& text, const QString& name) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A high surrogate followed by a low one is a single character, so both units are passed
        // over together.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            cannotEncode(name, c.unicode());
    }
}

} // namespace

bool TextEncoding::is_known(const QString& name) {
    return kindOf(name) != Kind::Unknown || QStringDecoder(name.trimmed().toLatin1().constData()).isValid();
}

bool TextEncoding::is_windows_1252_text_byte(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F && CP1252_HIGH[byte - 0x80] != 0;
}

bool TextEncoding::is_valid_utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy object; storing it in a QString runs the conversion, and hasError has
    // nothing to report before that. Stateless makes a sequence cut off at the end count as an
    // error.
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QString TextEncoding::decode(const QByteArray& bytes, const QString& name) {
    switch (kindOf(name)) {
    case Kind::Utf8:
        return QString::fromUtf8(bytes);
    case Kind::Utf8Sig:
        return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    case Kind::Latin1:
        return QString::fromLatin1(bytes);
    case Kind::Cp1252: {
        QString out;
        out.reserve(bytes.size());
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            // Outside 0x80-0x9F the byte's value is its code point; inside, 0x93 takes entry 19,
            // U+201C.
            if (b >= 0x80 && b <= 0x9F)
                out += QChar(CP1252_HIGH[b - 0x80] ? CP1252_HIGH[b - 0x80] : char16_t(0xFFFD));
            else
                out += QChar(char16_t(b));
        }
        return out;
    }
    case Kind::Utf16: {
        QStringDecoder decoder(QStringDecoder::Utf16);
        return decoder.decode(bytes);
    }
    case Kind::Unknown:
        // Every other encoding the platform's converters know (Shift_JIS, Windows-1251, GB18030...).
        if (QStringDecoder decoder(name.trimmed().toLatin1().constData()); decoder.isValid())
            return decoder.decode(bytes);
        break;
    }
    throw EncodingError(QStringLiteral("Unknown encoding: %1").arg(name));
}

QByteArray TextEncoding::encode(const QString& text, const QString& name) {
    const Kind kind = kindOf(name);
    switch (kind) {
    case Kind::Utf8:
    case Kind::Utf8Sig:
        checkSurrogates(text, name);
        return text.toUtf8();
    case Kind::Utf16: {
        checkSurrogates(text, name);
        QStringEncoder encoder(QStringEncoder::Utf16, QStringEncoder::Flag::WriteBom);
        return encoder.encode(text);
    }
    case Kind::Latin1:
    case Kind::Cp1252: {
        const bool cp1252 = kind == Kind::Cp1252;
        QByteArray out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t u = text.at(i).unicode();
            // Units whose byte equals their code point. Windows-1252 leaves U+0080-U+009F out
            // here, because those bytes mean other characters there, while Latin-1 takes them
            // unchanged.
            if (u < 0x80 || (u >= 0xA0 && u <= 0xFF) || (!cp1252 && u < 0x100)) {
                out += char(u);
                continue;
            }
            if (cp1252) {
                bool found = false;
                // The entry's position gives the byte: U+2019 is entry 18, so 0x80 + 18 yields
                // 0x92.
                for (size_t k = 0; k < CP1252_HIGH.size(); ++k) {
                    if (CP1252_HIGH[k] && CP1252_HIGH[k] == u) {
                        out += char(0x80 + k);
                        found = true;
                        break;
                    }
                }
                if (found)
                    continue;
            }
            // Joins a valid pair so that the error names the whole character, U+1F600 and not its
            // half U+D83D.
            char32_t cp = u;
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            cannotEncode(name, cp);
        }
        return out;
    }
    case Kind::Unknown:
        break;
    }
    throw EncodingError(QStringLiteral("Unknown encoding: %1").arg(name));
}

} // namespace vonnel
