/*
 * Turns image files into HTML blocks that carry the picture as a base64 data URI, and finds such
 * blocks again in a content text. image_to_base64_data_uri checks and encodes the file,
 * generate_image_html wraps the URI in a div and an img, and parse_embedded_images reads the parts
 * back into EmbeddedImage values. Writer and parser agree on the attribute order and the wrapper's
 * style text, so a change to one needs the matching change in the other. The EmbeddedImage methods
 * work from the stored URI alone and never go back to a file.
 */
#include "ui/widgets/embedded_image.h"

#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace vonnel {

namespace {

Logger imageLog() {
    static const Logger log = get_logger("vonnel_app.ui.widgets.embedded_image");
    return log;
}

QString escapeAlt(QString text) {
    // The ampersand goes first: done last, it would escape the entities just made, and "<" would
    // end up as "&amp;lt;" instead of "&lt;".
    return text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
        .replace(QLatin1Char('<'), QLatin1String("&lt;"))
        .replace(QLatin1Char('>'), QLatin1String("&gt;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

// &amp; last, so "&amp;lt;" comes back as the "&lt;" that was typed.
QString unescapeAlt(QString text) {
    return text.replace(QLatin1String("&quot;"), QLatin1String("\""))
        .replace(QLatin1String("&lt;"), QLatin1String("<"))
        .replace(QLatin1String("&gt;"), QLatin1String(">"))
        .replace(QLatin1String("&amp;"), QLatin1String("&"));
}

// Gives the number in the pattern's first capture. No match and a number too large for int both
// count as "no size", so odd markup cannot stop the parse.
std::optional<int> pixelValue(const QString& style, const QRegularExpression& pattern) {
    const auto match = pattern.match(style);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Python's Path.suffix: the last dot-part of the name, none for ".hidden" or a trailing dot.
QString fileSuffix(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    return fileName.mid(dot);
}

QString kilobytes(qint64 bytes) {
    // Rounds to the nearest whole KB, with halves going to the even number in the default rounding
    // mode: 1536 bytes (1.5) gives 2, and 2560 bytes (2.5) gives 2 as well.
    return QString::number(qint64(std::nearbyint(double(bytes) / 1024.0)));
}

// QImageReader knows the formats of the installed plugins; WebP may have none, so its signature is checked here.
bool looksLikeImage(const QByteArray& data) {
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    if (!QImageReader::imageFormat(&buffer).isEmpty())
        return true;
    // A WebP file starts with "RIFF", a four-byte length and then "WEBP" at offset 8, so 12 bytes
    // is the least that can hold both marks.
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
}

} // namespace

QString EmbeddedImage::mime_type() const {
    // The type must be followed directly by ";base64,". A URI with a further parameter in between
    // does not match and is reported as unknown.
    static const QRegularExpression prefix(QStringLiteral("^data:(image/[^;]+);base64,"));
    const auto match = prefix.match(data_uri);
    return match.hasMatch() ? match.captured(1) : QStringLiteral("image/unknown");
}

qint64 EmbeddedImage::size_bytes() const {
    const qsizetype comma = data_uri.indexOf(QLatin1Char(','));
    if (comma < 0)
        return 0;
    // Four base64 characters stand for three bytes. Padding is counted too, so the result can be
    // up to two bytes high: "QQ==" gives 3 although it decodes to one byte.
    return qint64(data_uri.size() - comma - 1) * 3 / 4;
}

QPixmap EmbeddedImage::to_pixmap(int max_size) const {
    const qsizetype comma = data_uri.indexOf(QLatin1Char(','));
    const QString encoded = comma < 0 ? QString() : data_uri.mid(comma + 1);
    QByteArray alphabet;
    alphabet.reserve(encoded.size());
    // Characters outside the base64 alphabet, such as line breaks inside the URI, are dropped
    // before the length checks below, which count only the characters that carry data or padding.
    for (const QChar c : encoded) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
            u == '=')
            alphabet.append(char(u));
    }
    // Missing padding means the data was cut short; anything after the padding is ignored.
    const qsizetype firstPad = alphabet.indexOf('=');
    const QByteArray data = firstPad < 0 ? alphabet : alphabet.left(firstPad);
    qsizetype pads = 0;
    while (firstPad >= 0 && firstPad + pads < alphabet.size() && alphabet.at(firstPad + pads) == '=')
        ++pads;
    // Each character holds 6 bits, so one left over after the groups of four cannot make a byte.
    // Two left over make one byte and three make two.
    const qsizetype rest = data.size() % 4;
    if (rest == 1) {
        imageLog()->warn("Failed to create pixmap from embedded image: Invalid base64-encoded string: number of data "
                         "characters ({}) cannot be 1 more than a multiple of 4",
                         data.size());
        return {};
    }
    // Two left-over characters need two "=" and three need one: "QQ==" passes, while "QQ" and
    // "QQ=" are refused.
    if (rest != 0 && pads < 4 - rest) {
        imageLog()->warn("Failed to create pixmap from embedded image: Incorrect padding");
        return {};
    }
    const QByteArray bytes = QByteArray::fromBase64(data);
    QPixmap pixmap;
    if (bytes.isEmpty() || !pixmap.loadFromData(bytes))
        return {};
    // Small images are enlarged as well: with max_size 100, a 10 by 20 image becomes 50 by 100.
    return pixmap.scaled(max_size, max_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

std::pair<QString, qint64> image_to_base64_data_uri(const QString& file_path) {
    const QFileInfo info(file_path);
    if (!info.exists())
        throw InvalidArgument(QStringLiteral("Image file not found: %1").arg(file_path));

    const QString suffix = fileSuffix(info.fileName()).toLower();
    const char* mime = nullptr;
    QStringList suffixes;
    // The loop runs on after a match because it also collects the full suffix list for the error
    // message.
    for (const auto& type : SUPPORTED_IMAGE_TYPES) {
        suffixes << QLatin1String(type.suffix);
        if (suffix == QLatin1String(type.suffix))
            mime = type.mime_type;
    }
    if (!mime)
        throw InvalidArgument(QStringLiteral("Unsupported image type: %1. Supported: %2")
                                  .arg(suffix, suffixes.join(QStringLiteral(", "))));

    const qint64 size = info.size();
    if (size > MAX_EMBED_SIZE_BYTES)
        throw InvalidArgument(QStringLiteral("Image is %1 KB. Images larger than 5 MB cannot be embedded; "
                                             "please choose a smaller image.")
                                  .arg(kilobytes(size)));

    QFile file(file_path);
    // A directory passes the exists() check above, even one named like an image, so isFile() turns
    // it away here.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw InvalidArgument(QStringLiteral("Could not read image file: %1").arg(file_path));
    // Read one byte past the cap, in case the file grew since it was measured.
    const QByteArray data = file.read(MAX_EMBED_SIZE_BYTES + 1);
    // An empty result from read() can mean the end of the file or a failure; error() tells the two
    // apart.
    if (file.error() != QFileDevice::NoError)
        throw InvalidArgument(QStringLiteral("Could not read image file: %1 (%2)").arg(file_path, file.errorString()));
    if (data.size() > MAX_EMBED_SIZE_BYTES)
        throw InvalidArgument(QStringLiteral("Image is %1 KB. Images larger than 5 MB cannot be embedded; "
                                             "please choose a smaller image.")
                                  .arg(kilobytes(data.size())));
    if (!looksLikeImage(data))
        throw InvalidArgument(QStringLiteral("The file is not a valid image: %1").arg(info.fileName()));

    const QString uri =
        QStringLiteral("data:%1;base64,%2").arg(QLatin1String(mime), QString::fromLatin1(data.toBase64()));
    imageLog()->debug("Converted image to data URI: {} ({} bytes)", info.fileName(), size);
    return {uri, size};
}

QString generate_image_html(const QString& data_uri, const QString& alt_text, std::optional<int> width,
                            std::optional<int> height, const QString& align) {
    QString wrapper;
    // The comparison is case-sensitive, so "Center" falls through to the left wrapper.
    if (align == QLatin1String("center"))
        wrapper = QStringLiteral("text-align: center; margin: 20px 0;");
    else if (align == QLatin1String("right"))
        wrapper = QStringLiteral("text-align: right; margin: 20px 0;");
    else
        wrapper = QStringLiteral("text-align: left; margin: 20px 0;");

    // In CSS the later of two equal properties wins, so a "height: 80px" appended below overrides
    // the "height: auto" given here.
    QStringList styles{QStringLiteral("max-width: 100%"), QStringLiteral("height: auto"),
                       QStringLiteral("display: block")};
    // Negative sizes come from no control; they are dropped like 0 so that the block still parses back.
    if (width && *width > 0)
        styles << QStringLiteral("width: %1px").arg(*width);
    if (height && *height > 0)
        styles << QStringLiteral("height: %1px").arg(*height);

    // One arg() call with four values fills the places in a single pass, so an alt text that
    // contains "%4" is kept as typed.
    return QStringLiteral("<div style=\"%1\">\n    <img src=\"%2\" alt=\"%3\" style=\"%4\">\n</div>")
        .arg(wrapper, data_uri, escapeAlt(alt_text), styles.join(QStringLiteral("; ")));
}

std::vector<EmbeddedImage> parse_embedded_images(const QString& html_content) {
    // The captures are alignment, data URI, alt text and the img style. The alt capture stops at
    // the first double quote, which works because escapeAlt writes a typed quote as &quot;.
    static const QRegularExpression block(
        QStringLiteral("<div\\s+style=\"text-align:\\s*(left|center|right);\\s*margin:\\s*20px\\s*0;\">"
                       "\\s*<img\\s+src=\"(data:image/[^;]+;base64,[^\"]+)\""
                       "\\s+alt=\"([^\"]*)\""
                       "\\s+style=\"([^\"]*)\">"
                       "\\s*</div>"),
        QRegularExpression::CaseInsensitiveOption);
    // Digits followed by px are required, so "max-width: 100%" and "height: auto" are passed over:
    // "max-width: 100%; height: auto; display: block; width: 300px" gives width 300 and no height.
    static const QRegularExpression widthPattern(QStringLiteral("width:\\s*(\\d+)px"));
    static const QRegularExpression heightPattern(QStringLiteral("height:\\s*(\\d+)px"));

    std::vector<EmbeddedImage> images;
    auto it = block.globalMatch(html_content);
    while (it.hasNext()) {
        const auto match = it.next();
        EmbeddedImage image;
        image.align = match.captured(1);
        image.data_uri = match.captured(2);
        image.alt_text = unescapeAlt(match.captured(3));
        const QString style = match.captured(4);
        image.width = pixelValue(style, widthPattern);
        image.height = pixelValue(style, heightPattern);
        image.full_html = match.captured(0);
        // The positions are offsets into html_content as passed in. Once text before a block is
        // changed, that block's offsets no longer fit.
        image.start_pos = match.capturedStart(0);
        image.end_pos = match.capturedEnd(0);
        images.push_back(std::move(image));
    }
    return images;
}

} // namespace vonnel
