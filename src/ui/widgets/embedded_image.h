#pragma once

#include <QPixmap>
#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace vonnel {

struct SupportedImageType {
    const char* suffix;
    const char* mime_type;
};

// File suffix (lower case) to MIME type, in the order the error message lists them.
inline constexpr std::array<SupportedImageType, 5> SUPPORTED_IMAGE_TYPES{{
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
}};

// Above this the image dialogs warn that the message may load slowly; the image is still embedded.
inline constexpr qint64 MAX_IMAGE_SIZE_BYTES = 500 * 1024;
// Above this a file is refused: a data URI of that size makes the campaign body unwieldy to edit and send.
inline constexpr qint64 MAX_EMBED_SIZE_BYTES = 5 * 1024 * 1024;

// One image block found in a content text.
struct EmbeddedImage {
    QString data_uri;
    QString alt_text; // unescaped
    std::optional<int> width;
    std::optional<int> height;
    QString align; // as written: left, center or right in any letter case
    QString full_html;
    qsizetype start_pos = 0;
    qsizetype end_pos = 0; // just after the block's last character

    // "image/<subtype>" from the data URI, or "image/unknown".
    QString mime_type() const;
    // Three quarters of the characters after the first comma, rounded down; 0 without a comma.
    qint64 size_bytes() const;
    // The decoded image scaled smoothly to fit max_size by max_size; a null pixmap when it cannot be loaded.
    QPixmap to_pixmap(int max_size = 100) const;

    friend bool operator==(const EmbeddedImage&, const EmbeddedImage&) = default;
};

// Reads an image file into (data URI, file size in bytes). Throws InvalidArgument with the message to show:
// "Image file not found: {path}", "Unsupported image type: {suffix}. Supported: ...", a file above
// MAX_EMBED_SIZE_BYTES, a file that cannot be read, or one whose content is not an image.
std::pair<QString, qint64> image_to_base64_data_uri(const QString& file_path);

// One three-line block. A width or height that is absent or 0 is left out; align "center" and "right" choose
// their wrapper, anything else the left one. The alt text is entity-escaped (& < > ").
QString generate_image_html(const QString& data_uri, const QString& alt_text = QString(),
                            std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt,
                            const QString& align = QStringLiteral("center"));

// Every block in the text, in order of appearance; never fails.
std::vector<EmbeddedImage> parse_embedded_images(const QString& html_content);

} // namespace vonnel
