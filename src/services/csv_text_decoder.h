#pragma once

#include <QByteArray>
#include <QString>

class QFile;

namespace vonnel {

// Turns the bytes of a subscriber file into text. UTF-8 is taken with or without byte-order mark; a file
// without any UTF-8 sequence is read as Windows-1252 or ISO-8859-1, whichever its bytes show. What would
// only load as garbled names is refused: UTF-16, binary data, and UTF-8 with a few lines in another encoding.
class CsvTextDecoder {
public:
    struct Decoded {
        QString text;
        QString encoding; // "utf-8", "utf-8-sig", "windows-1252" or "iso-8859-1"
    };

    // Throws CsvLoadError with a reason for "Error loading file: {reason}".
    static Decoded decode(const QByteArray& bytes);

    // The encoding decode would choose (or its refusal), read from the device in pieces from where it stands
    // to its end, so that a large file is never held whole. The device is left at its end.
    static QString detect_encoding(QFile& device);
};

} // namespace vonnel
