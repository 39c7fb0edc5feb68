#include "services/encoding_detector.h"

#include "services/text_encoding.h"

namespace vonnel {

EncodingDetector::Guess EncodingDetector::detect(const QByteArray& sample) {
    Guess g;
    if (sample.isEmpty()) {
        g.encoding = QStringLiteral("ascii");
        g.confidence = 1.0;
        return g;
    }
    bool ascii = true;
    bool cp1252Bytes = false;
    for (char ch : sample) {
        const auto b = static_cast<unsigned char>(ch);
        if (b == 0)
            return g; // binary: no guess
        if (b >= 0x80)
            ascii = false;
        if (TextEncoding::is_windows_1252_text_byte(b))
            cp1252Bytes = true;
    }
    if (ascii) {
        g.encoding = QStringLiteral("ascii");
        g.confidence = 1.0;
        return g;
    }
    // A sample cut in the middle of a multi-byte sequence is still UTF-8.
    QByteArray trimmed = sample;
    for (int k = 1; k <= 3 && k <= sample.size(); ++k) {
        const auto b = static_cast<unsigned char>(sample[sample.size() - k]);
        if ((b & 0xC0) == 0x80)
            continue; // continuation byte: look further back for the lead byte
        const int expected = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        if (expected > k)
            trimmed.chop(k);
        break;
    }
    if (TextEncoding::is_valid_utf8(trimmed)) {
        g.encoding = QStringLiteral("utf-8");
        g.confidence = 0.99;
        return g;
    }
    g.encoding = cp1252Bytes ? QStringLiteral("Windows-1252") : QStringLiteral("ISO-8859-1");
    g.confidence = 0.73;
    return g;
}

} // namespace vonnel
