#include "services/smtp/header_folding.h"

#include <QList>

namespace vonnel {

namespace {

// 36 bytes give 48 base64 characters: a 60-character word, which leaves room for "Reply-To: " on the first line.
constexpr int BYTES_PER_WORD = 36;
constexpr int LINE_LIMIT = 78;
// The longest word folding can keep on a line of its own after the header name.
constexpr int LONGEST_PLAIN_WORD = 60;

QByteArray encodedWord(const QByteArray& utf8) {
    return QByteArrayLiteral("=?UTF-8?B?") + utf8.toBase64() + QByteArrayLiteral("?=");
}

} // namespace

bool is_printable_ascii(const QString& text) {
    for (const QChar ch : text)
        if (ch.unicode() < 0x20 || ch.unicode() > 0x7E)
            return false;
    return true;
}

bool needs_encoded_words(const QString& text) {
    if (!is_printable_ascii(text) || text.contains(QLatin1String("=?")))
        return true;
    for (const QStringView word : QStringView(text).split(QLatin1Char(' ')))
        if (word.size() > LONGEST_PLAIN_WORD)
            return true;
    return false;
}

QByteArray encoded_words_raw_value(const QString& text) {
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // One code point at a time, so no word ends inside a character (surrogate pairs stay together).
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        if (chunk.size() + bytes.size() > BYTES_PER_WORD) {
            words << encodedWord(chunk);
            chunk.clear();
        }
        chunk += bytes;
        i += length;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << encodedWord(chunk);
    QByteArray raw;
    for (const QByteArray& w : words)
        raw += ' ' + w + '\n';
    return raw;
}

QByteArray folded_raw_value(const QByteArray& ascii, int name_length) {
    QByteArray raw;
    int lineLength = name_length + 1; // the name and its colon
    bool first = true;
    for (const QByteArray& word : ascii.split(' ')) {
        if (!first && !word.isEmpty() && lineLength + 1 + word.size() > LINE_LIMIT) {
            raw += '\n';
            lineLength = 0;
        }
        raw += ' ' + word;
        lineLength += 1 + int(word.size());
        first = false;
    }
    return raw + '\n';
}

} // namespace vonnel
