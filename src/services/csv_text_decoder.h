#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace vonnel {

// Turns the bytes of a subscriber file into text. UTF-8 is taken with or without byte-order mark; a file
// without any UTF-8 sequence is read in the encoding the detector finds (Windows-1252 where it finds none). What would
// only load as garbled names is refused: UTF-16, binary data, and UTF-8 with a few lines in another encoding.
class CsvTextDecoder {
public:
    struct Decoded {
        QString text;
        QString encoding; // "utf-8", "utf-8-sig", or the detector's ("windows-1252", "shift_jis"...)
    };

    // Throws CsvLoadError with a reason for "Error loading file: {reason}".
    static Decoded decode(const QByteArray& bytes);

    // The encoding decode would choose (or its refusal), read from the device in pieces from where it stands
    // to its end, so that a large file is never held whole. The device is left at its end. told, when given, is
    // false where the bytes did not say which encoding (Windows-1252 is then only the likeliest).
    static QString detect_encoding(QFile& device, bool* told = nullptr);
};

} // namespace vonnel
