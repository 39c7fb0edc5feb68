#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace vonnel {

// An encoding that cannot hold a character, or an encoding name we do not know.
class EncodingError : public std::runtime_error {
public:
    explicit EncodingError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The text encodings that subscriber CSV files come in, by their Python-style names: "utf-8", "utf-8-sig",
// "iso-8859-1" (also "latin-1", "latin1"), "windows-1252" (also "cp1252") and "utf-16" written and read here; every
// other one the platform's converters know ("shift_jis", "windows-1251"...) is read through them.
class TextEncoding {
public:
    static bool is_known(const QString& name);

    // Undecodable bytes become U+FFFD. "utf-8-sig" and "utf-16" drop a leading byte-order mark.
    // Throws EncodingError for an unknown name.
    static QString decode(const QByteArray& bytes, const QString& name);

    // Fails on the first character the encoding cannot represent, naming the encoding and the character;
    // nothing is replaced or dropped. "utf-8-sig" does not add the mark: callers write it once per file.
    static QByteArray encode(const QString& text, const QString& name);

    static bool is_valid_utf8(const QByteArray& bytes);
    // The C1 bytes 0x80-0x9F that Windows-1252 gives a printable meaning.
    static bool is_windows_1252_text_byte(unsigned char byte);
};

} // namespace vonnel
