#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// Finds the character encoding of a byte sample with uchardet (the detector Firefox's came from): ASCII, UTF-8, or
// one of the single- and multi-byte encodings files come in (Windows-1250 to 1258, the ISO-8859 family, Shift_JIS,
// EUC, GB18030, Big5, KOI8...). Any answer part may be missing (binary data, or nothing it could tell).
class EncodingDetector {
public:
    struct Guess {
        std::optional<QString> encoding; // lower-case, as TextEncoding names it ("windows-1251", "shift_jis")
        std::optional<double> confidence;
        std::optional<QString> language;
    };
    static Guess detect(const QByteArray& sample);

    // The encodings a user may choose from where the guess is wrong, the common ones first.
    static const QStringList& choices();
};

} // namespace vonnel
