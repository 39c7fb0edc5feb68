#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vonnel {

// Guesses the character encoding of a byte sample among those subscriber lists come in: ASCII,
// UTF-8, Windows-1252 and ISO-8859-1. Any answer part may be missing (binary data gives no name).
class EncodingDetector {
public:
    struct Guess {
        std::optional<QString> encoding;
        std::optional<double> confidence;
        std::optional<QString> language;
    };
    static Guess detect(const QByteArray& sample);
};

} // namespace vonnel
