#include "services/csv_text_decoder.h"

#include "services/encoding_detector.h"
#include "services/subscriber_csv_file.h"
#include "services/text_encoding.h"

#include <QFile>
#include <algorithm>

namespace vonnel {

namespace {

const QString UTF16_REFUSED = QStringLiteral(
    "The file is saved as UTF-16, which is not supported. Save it as UTF-8 (in Excel: File, Save As, "
    "\"CSV UTF-8 (Comma delimited)\"; in other programs choose the encoding \"UTF-8\") and load it again.");

struct Utf8Scan {
    qsizetype first_invalid = -1; // byte offset, -1 when the bytes are all valid
    bool multi_byte = false;      // at least one well-formed sequence of two or more bytes
};

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Scans p[0..n) from *pos; when final is false a sequence cut by the end of the buffer stops the scan at its lead
// byte (left in *pos) instead of counting as invalid, so that the next piece can complete it.
void scanUtf8(const unsigned char* p, qsizetype n, bool final, qsizetype* pos, Utf8Scan& scan) {
    qsizetype i = *pos;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead byte: the sequence length and the allowed range of the second byte (no overlongs, no
        // surrogates, nothing above U+10FFFF).
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        }
        if (length > 0 && i + length > n && !final) {
            // Cut by the end of this piece: complete only the bytes that are here.
            bool partial = true;
            for (qsizetype k = i + 1; partial && k < n; ++k)
                partial = k == i + 1 ? p[k] >= low && p[k] <= high : isContinuation(p[k]);
            if (partial) {
                *pos = i;
                return;
            }
        }
        bool ok = length > 0 && i + length <= n && p[i + 1] >= low && p[i + 1] <= high;
        for (int k = 2; ok && k < length; ++k)
            ok = isContinuation(p[i + k]);
        if (!ok) {
            scan.first_invalid = i;
            *pos = i;
            return;
        }
        scan.multi_byte = true;
        i += length;
    }
    *pos = i;
}

Utf8Scan scanUtf8(const QByteArray& bytes) {
    Utf8Scan scan;
    qsizetype pos = 0;
    scanUtf8(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), true, &pos, scan);
    return scan;
}

// UTF-16 without a byte-order mark: text in Latin script puts a zero in every other byte, always on the
// same side of each pair.
bool looksLikeUtf16(const QByteArray& bytes) {
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), 4096) / 2;
    if (pairs < 2)
        return false;
    qsizetype evenZeros = 0, oddZeros = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenZeros += bytes[2 * i] == '\0' ? 1 : 0;
        oddZeros += bytes[2 * i + 1] == '\0' ? 1 : 0;
    }
    return std::min(evenZeros, oddZeros) == 0 && std::max(evenZeros, oddZeros) * 2 >= pairs;
}

QString mixedEncodingReason(qsizetype line) {
    return QStringLiteral("Line %1 is not valid UTF-8, while the rest of the file is. The file mixes text "
                          "encodings: save it as UTF-8 throughout and load it again.")
        .arg(line);
}

// A file that is not UTF-8: the encoding the detector finds (one the converters can read), else Windows-1252,
// and then told is false: nothing in the bytes said which.
QString singleByteGuess(const QByteArray& bytes, bool* told = nullptr) {
    const auto guess = EncodingDetector::detect(bytes);
    const bool found = guess.encoding && *guess.encoding != QLatin1String("utf-8") &&
                       *guess.encoding != QLatin1String("ascii") && TextEncoding::is_known(*guess.encoding) &&
                       guess.confidence.value_or(0.0) >= 0.9;
    if (told)
        *told = found;
    return found ? *guess.encoding : QStringLiteral("windows-1252");
}

} // namespace

CsvTextDecoder::Decoded CsvTextDecoder::decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || looksLikeUtf16(bytes))
        throw CsvLoadError(UTF16_REFUSED);
    if (bytes.contains('\0'))
        throw CsvLoadError(QStringLiteral("The file holds binary data, not CSV text"));

    Decoded out;
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    const Utf8Scan scan = scanUtf8(bom ? bytes.mid(3) : bytes);
    if (bom || scan.first_invalid < 0 || scan.multi_byte) {
        // A byte-order mark or any well-formed UTF-8 sequence says the file is UTF-8: a stray line in another
        // encoding would otherwise turn every other name into mojibake.
        if (scan.first_invalid >= 0)
            throw CsvLoadError(mixedEncodingReason(bytes.left(scan.first_invalid + (bom ? 3 : 0)).count('\n') + 1));
        out.encoding = bom ? QStringLiteral("utf-8-sig") : QStringLiteral("utf-8");
    } else {
        out.encoding = singleByteGuess(bytes);
    }
    out.text = TextEncoding::decode(bytes, out.encoding);
    return out;
}

QString CsvTextDecoder::detect_encoding(QFile& device, bool* told) {
    if (told)
        *told = true;
    constexpr qint64 PIECE = 1 << 20;
    const qint64 start = device.pos();
    QByteArray buffer = device.read(PIECE);
    if (buffer.startsWith("\xFF\xFE") || buffer.startsWith("\xFE\xFF") || looksLikeUtf16(buffer))
        throw CsvLoadError(UTF16_REFUSED);
    const bool bom = buffer.startsWith("\xEF\xBB\xBF");

    // One pass for a NUL anywhere and for the first byte that is not UTF-8, with the line it is on.
    bool nul = false;
    Utf8Scan scan;
    qsizetype newlines = 0;
    qint64 invalidLine = 0;
    qsizetype pos = bom ? 3 : 0;
    for (;;) {
        const bool final = device.atEnd();
        nul = nul || buffer.contains('\0');
        if (scan.first_invalid < 0) {
            scanUtf8(reinterpret_cast<const unsigned char*>(buffer.constData()), buffer.size(), final, &pos, scan);
            if (scan.first_invalid >= 0)
                invalidLine = newlines + QByteArrayView(buffer).sliced(0, pos).count('\n') + 1;
        }
        if (final)
            break;
        // Keep the bytes of a sequence cut by the end of the piece.
        const qsizetype keep = scan.first_invalid < 0 ? pos : buffer.size();
        newlines += QByteArrayView(buffer).sliced(0, keep).count('\n');
        buffer = buffer.mid(keep) + device.read(PIECE);
        pos = 0;
        if (device.error() != QFileDevice::NoError)
            throw CsvLoadError(device.errorString());
    }
    if (nul)
        throw CsvLoadError(QStringLiteral("The file holds binary data, not CSV text"));
    if (bom || scan.first_invalid < 0 || scan.multi_byte) {
        if (scan.first_invalid >= 0)
            throw CsvLoadError(mixedEncodingReason(invalidLine));
        return bom ? QStringLiteral("utf-8-sig") : QStringLiteral("utf-8");
    }
    // Neither UTF-8 nor ASCII: the detector looks at the whole file, which only such files need.
    device.seek(start);
    return singleByteGuess(device.readAll(), told);
}

} // namespace vonnel
