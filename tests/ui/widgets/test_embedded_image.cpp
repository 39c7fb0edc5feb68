/*
 * Checks embedded images on their whole way: a file is turned into a data URI, the URI is written
 * into an HTML block, the block is found again in a body, and its values and preview are derived.
 * The writer and the parser are tested against each other, so a change to the written form has to
 * be made in both. The parser is strict about the shape of the block but lenient about case and
 * blanks. Failing conversions are compared by their exact message. The tests share no state beyond
 * the helpers and constants at the top, and those that need files use a temporary directory of
 * their own.
 */
#include "support/log_capture.h"
#include "ui/widgets/embedded_image.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// Used where the URI is only written and compared as text; the tests that decode an image make
// their own bytes.
const QString URI = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");

// Encodes a real picture in memory, so tests that need a decodable image of a known size depend on
// no file in the source tree.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer has to be open for writing before the image is saved into it.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A size of -1 leaves the file as written. The file is closed when the function returns, so its
// content is on disk before a caller reads it.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes, qint64 size = -1) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // The count of bytes written is not looked at; the tests compare the content or size
    // afterwards.
    file.write(bytes);
    if (size >= 0)
        file.resize(size); // pads with zero bytes after the image
    return path;
}

// An empty result means the file was accepted. Only InvalidArgument is caught, so an exception of
// another type ends the test as a failure instead of passing for a refusal.
QString conversionError(const QString& path) {
    try {
        image_to_base64_data_uri(path);
    } catch (const InvalidArgument& e) {
        return e.message();
    }
    return QString();
}

using OptInt = std::optional<int>;

} // namespace

// Lets test columns hold an optional number. It stands outside the anonymous namespace because the
// macro specialises a template of the global namespace.
Q_DECLARE_METATYPE(OptInt)

class TestEmbeddedImage : public QObject {
    Q_OBJECT
private slots:
    // The first four columns go into the writer, the next three are what it must write, and the
    // last is the alignment the parser must read back.
    void writtenBlockParsesBack_data() {
        QTest::addColumn<QString>("alt");
        QTest::addColumn<OptInt>("width");
        QTest::addColumn<OptInt>("height");
        QTest::addColumn<QString>("align");
        QTest::addColumn<QString>("wrapper");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("writtenAlt");
        QTest::addColumn<QString>("parsedAlign");

        // Each style starts with these declarations, and given sizes are appended behind them.
        const QString base = QStringLiteral("max-width: 100%; height: auto; display: block");
        QTest::newRow("centred, width only")
            << "Logo" << OptInt(300) << OptInt() << "center"
            << "text-align: center; margin: 20px 0;" << base + QStringLiteral("; width: 300px") << "Logo"
            << "center";
        // The appended height comes after "height: auto"; in CSS the later declaration wins, and
        // the parser likewise has to report 200 and not stop at "auto".
        QTest::newRow("right, both sizes")
            << "" << OptInt(320) << OptInt(200) << "right"
            << "text-align: right; margin: 20px 0;" << base + QStringLiteral("; width: 320px; height: 200px") << ""
            << "right";
        QTest::newRow("height only") << "x" << OptInt() << OptInt(150) << "left"
                                     << "text-align: left; margin: 20px 0;" << base + QStringLiteral("; height: 150px")
                                     << "x"
                                     << "left";
        // A size of 0 is treated like a missing one: nothing is written to the style, and parsing
        // gives no value.
        QTest::newRow("zero sizes are none") << "x" << OptInt(0) << OptInt(0) << "center"
                                             << "text-align: center; margin: 20px 0;" << base << "x"
                                             << "center";
        // An alignment the writer does not know falls back to left, and so does a known one in
        // other capitals, as the next row shows. The parser can then only return "left", not the
        // word passed in.
        QTest::newRow("justify is left") << "x" << OptInt() << OptInt() << "justify"
                                         << "text-align: left; margin: 20px 0;" << base << "x"
                                         << "left";
        QTest::newRow("capital Center is left") << "x" << OptInt() << OptInt() << "Center"
                                                << "text-align: left; margin: 20px 0;" << base << "x"
                                                << "left";
        QTest::newRow("alt with quotes and markup")
            << "Say \"hi\" & <wave>" << OptInt(10) << OptInt() << "center"
            << "text-align: center; margin: 20px 0;" << base + QStringLiteral("; width: 10px")
            << "Say &quot;hi&quot; &amp; &lt;wave&gt;"
            << "center";
        // Text that already looks like an entity has its "&" escaped once more. Parsing may undo
        // just one level, or the user's "&amp;" would come back as "&".
        QTest::newRow("alt typed as an entity") << "&amp;" << OptInt() << OptInt() << "center"
                                                << "text-align: center; margin: 20px 0;" << base << "&amp;amp;"
                                                << "center";
    }
    void writtenBlockParsesBack() {
        QFETCH(QString, alt);
        QFETCH(OptInt, width);
        QFETCH(OptInt, height);
        QFETCH(QString, align);
        QFETCH(QString, wrapper);
        QFETCH(QString, style);
        QFETCH(QString, writtenAlt);
        QFETCH(QString, parsedAlign);

        const QString html = generate_image_html(URI, alt, width, height, align);
        // One arg call fills in all four values, so a "%" inside an inserted value, as in
        // "max-width: 100%", is not searched for markers again.
        QCOMPARE(html, QStringLiteral("<div style=\"%1\">\n    <img src=\"%2\" alt=\"%3\" style=\"%4\">\n</div>")
                           .arg(wrapper, URI, writtenAlt, style));

        const QString content = QStringLiteral("<p>before</p>\n") + html + QStringLiteral("\n<p>after</p>");
        const auto images = parse_embedded_images(content);
        QCOMPARE(images.size(), size_t(1));
        const EmbeddedImage& image = images.front();
        QCOMPARE(image.data_uri, URI);
        QCOMPARE(image.alt_text, alt);
        // Zero counts as not given, so the expectation drops it before comparing.
        QCOMPARE(image.width, width && *width > 0 ? width : OptInt());
        QCOMPARE(image.height, height && *height > 0 ? height : OptInt());
        QCOMPARE(image.align, parsedAlign);
        QCOMPARE(image.full_html, html);
        // "<p>before</p>" has 13 characters and the line break makes 14, so the block starts at
        // offset 14.
        QCOMPARE(image.start_pos, qsizetype(14));
        QCOMPARE(image.end_pos, image.start_pos + html.size());
        // The end offset is exclusive: cutting from start to end gives exactly the block, which is
        // what replacing or removing it relies on.
        QCOMPARE(content.mid(image.start_pos, image.end_pos - image.start_pos), html);
    }

    void recognition_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("align");
        QTest::addColumn<OptInt>("width");
        QTest::addColumn<OptInt>("height");
        QTest::addColumn<QString>("mime");

        // Tags and attributes match in any case and the alignment is returned as written, but
        // sizes are read only in small letters: "WIDTH: 300px" gives no width while "height: 40px"
        // gives 40.
        QTest::newRow("upper-case tags, LEFT, WIDTH")
            << "<DIV STYLE=\"TEXT-ALIGN: LEFT; MARGIN: 20PX 0;\"><IMG SRC=\"data:image/png;base64,AAAA\" ALT=\"\" "
               "STYLE=\"WIDTH: 300px; height: 40px\"></DIV>"
            << true << "LEFT" << OptInt() << OptInt(40) << "image/png";
        // Blanks may be missing, repeated or replaced by tabs and line breaks, even inside the
        // Base64 text, where long lines are often wrapped.
        QTest::newRow("other blanks and line breaks")
            << "<div \t "
               "style=\"text-align:right;margin:\n20px\t0;\">\n\n\t<img\nsrc=\"data:image/gif;base64,R0lG\nODlh\"\n"
               "alt=\"a\"   style=\"width:12px\">  \n</div>"
            << true << "right" << OptInt(12) << OptInt() << "image/gif";
        // The parser takes image types that the file conversion would refuse, since a body may
        // come from elsewhere.
        QTest::newRow("any subtype") << "<div style=\"text-align: center; margin: 20px 0;\"><img "
                                        "src=\"data:image/svg+xml;base64,PHN2Zz4=\" alt=\"\" style=\"\"></div>"
                                     << true << "center" << OptInt() << OptInt() << "image/svg+xml";
        // The block is found although its scheme is in capitals, but the type lookup is
        // case-sensitive and gives the fallback.
        QTest::newRow("upper-case data URI scheme")
            << "<div style=\"text-align: center; margin: 20px 0;\"><img src=\"DATA:IMAGE/PNG;BASE64,AAAA\" alt=\"\" "
               "style=\"\"></div>"
            << true << "center" << OptInt() << OptInt() << "image/unknown";
        // A search for "width:" alone would also hit the end of "max-width:", so the name has to
        // be matched as a whole. "auto" is no number and leaves the height unset.
        QTest::newRow("max-width is no width")
            << "<div style=\"text-align: center; margin: 20px 0;\"><img src=\"data:image/png;base64,AAAA\" alt=\"\" "
               "style=\"max-width: 100%; height: auto\"></div>"
            << true << "center" << OptInt() << OptInt() << "image/png";

        // Fills the remaining columns with empty values, because the test stops after the count
        // when no block is expected.
        const auto refused = [](const char* row, const char* html) {
            QTest::newRow(row) << QString::fromUtf8(html) << false << QString() << OptInt() << OptInt() << QString();
        };
        // From here on each row differs in one detail from the form the writer produces, and that
        // is enough for the block to be left alone.
        refused("single quotes", "<div style='text-align: center; margin: 20px 0;'><img "
                                 "src='data:image/png;base64,AAAA' alt='' style=''></div>");
        refused("self-closing", "<div style=\"text-align: center; margin: 20px 0;\"><img "
                                "src=\"data:image/png;base64,AAAA\" alt=\"\" style=\"\"/></div>");
        refused("no alt", "<div style=\"text-align: center; margin: 20px 0;\"><img src=\"data:image/png;base64,AAAA\" "
                          "style=\"\"></div>");
        refused("alt before src", "<div style=\"text-align: center; margin: 20px 0;\"><img alt=\"\" "
                                  "src=\"data:image/png;base64,AAAA\" style=\"\"></div>");
        refused("extra attribute", "<div style=\"text-align: center; margin: 20px 0;\"><img "
                                   "src=\"data:image/png;base64,AAAA\" alt=\"\" title=\"t\" style=\"\"></div>");
        refused("other margin", "<div style=\"text-align: center; margin: 10px 0;\"><img "
                                "src=\"data:image/png;base64,AAAA\" alt=\"\" style=\"\"></div>");
        refused("no final semicolon", "<div style=\"text-align: center; margin: 20px 0\"><img "
                                      "src=\"data:image/png;base64,AAAA\" alt=\"\" style=\"\"></div>");
        refused("remote image", "<div style=\"text-align: center; margin: 20px 0;\"><img "
                                "src=\"https://example.org/a.png\" alt=\"\" style=\"\"></div>");
        // The writer stores a quote as &quot;, so a bare one ends the attribute early and what
        // follows no longer fits.
        refused("raw quote in alt", "<div style=\"text-align: center; margin: 20px 0;\"><img "
                                    "src=\"data:image/png;base64,AAAA\" alt=\"say \"hi\"\" style=\"\"></div>");
    }
    void recognition() {
        QFETCH(QString, html);
        QFETCH(bool, found);
        QFETCH(QString, align);
        QFETCH(OptInt, width);
        QFETCH(OptInt, height);
        QFETCH(QString, mime);
        const auto images = parse_embedded_images(html);
        QCOMPARE(images.size(), size_t(found ? 1 : 0));
        // With no image found, front() on the empty vector would be undefined behaviour.
        if (!found)
            return;
        QCOMPARE(images.front().align, align);
        QCOMPARE(images.front().width, width);
        QCOMPARE(images.front().height, height);
        QCOMPARE(images.front().mime_type(), mime);
        QCOMPARE(images.front().full_html, html);
    }

    // Identical blocks are told apart by their offsets, so an edit can act on the one the user chose.
    void blocksInSequence() {
        const QString a = generate_image_html(URI, QStringLiteral("a"));
        const QString b = generate_image_html(URI, QStringLiteral("b"), 5);
        // The first two blocks touch without anything between them, so the search has to resume
        // exactly where the previous match ended.
        const QString content = a + b + QStringLiteral(" text ") + a;
        const auto images = parse_embedded_images(content);
        QCOMPARE(images.size(), size_t(3));
        QCOMPARE(images[0].start_pos, qsizetype(0));
        QCOMPARE(images[1].start_pos, a.size());
        QCOMPARE(images[1].alt_text, QStringLiteral("b"));
        QCOMPARE(images[2].full_html, images[0].full_html);
        // The text between the blocks, " text " with its two blanks, is 6 characters long.
        QCOMPARE(images[2].start_pos, a.size() + b.size() + 6);
        QCOMPARE(images[2].end_pos, content.size());
        // A null string has to give an empty result, not an error.
        QVERIFY(parse_embedded_images(QString()).empty());
    }

    // A pasted body of 10 MB with a large block inside: the block is found whole, the rest is left alone.
    void largePastedBody() {
        // Each line holds pieces that look like the start of a block, a div with a style and the
        // words "data:image/", but never a complete one. The parser must give up on each of them
        // quickly and without swallowing the real block.
        QString junk;
        while (junk.size() < 10'000'000)
            junk += QStringLiteral("<p style=\"margin: 0;\">Caf\u00e9 &amp; <div style=\"x\"> data:image/ {{x}}</p>\n");
        // Four million Base64 characters stand for 4,000,000 * 3 / 4 = 3,000,000 bytes, the size
        // expected at the end.
        const QString uri = QStringLiteral("data:image/png;base64,") + QString(4'000'000, QLatin1Char('A'));
        const QString block = generate_image_html(uri, QStringLiteral("big"), 600);
        // The cut ignores line ends, so the block sits in the middle of other markup at a known
        // offset.
        const QString content = junk.left(5'000'000) + block + junk.mid(5'000'000);
        const auto images = parse_embedded_images(content);
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images.front().start_pos, qsizetype(5'000'000));
        QCOMPARE(images.front().data_uri.size(), uri.size());
        QCOMPARE(images.front().size_bytes(), qint64(3'000'000));
    }

    void derivedValues_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("size");
        // The size is worked out from the text length after the comma, length * 3 / 4 in whole
        // numbers: 8 characters give 6.
        QTest::newRow("eight characters") << "data:image/png;base64,AAAAAAAA"
                                          << "image/png" << qint64(6);
        // The padding is counted like other characters, so this gives 6 although it decodes to 4
        // bytes. The size is an estimate that saves decoding the image.
        QTest::newRow("padding counts") << "data:image/jpeg;base64,AAAAAA=="
                                        << "image/jpeg" << qint64(6);
        // 5 * 3 / 4 is 3.75 and is cut to 3.
        QTest::newRow("rounded down") << "data:image/gif;base64,AAAAA"
                                      << "image/gif" << qint64(3);
        QTest::newRow("not an image type") << "data:text/plain;base64,AAAA"
                                           << "image/unknown" << qint64(3);
        // The type is read only from a URI of the full form with ";base64", while the size needs
        // nothing but the comma. Without a comma, as in the next row, the size is 0.
        QTest::newRow("not base64") << "data:image/png,AAAA"
                                    << "image/unknown" << qint64(3);
        QTest::newRow("no comma") << "data:image/png;base64"
                                  << "image/unknown" << qint64(0);
    }
    void derivedValues() {
        QFETCH(QString, uri);
        QFETCH(QString, mime);
        QFETCH(qint64, size);
        EmbeddedImage image;
        image.data_uri = uri;
        QCOMPARE(image.mime_type(), mime);
        QCOMPARE(image.size_bytes(), size);
    }

    void pixmapIsScaledToFit() {
        EmbeddedImage image;
        image.data_uri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(pngBytes(200, 100).toBase64());
        // The argument bounds the width of this wide picture and is 100 when left out. The height
        // follows in proportion, so 200 x 100 becomes 100 x 50.
        QCOMPARE(image.to_pixmap().size(), QSize(100, 50));
        QCOMPARE(image.to_pixmap(70).size(), QSize(70, 35));
        // A bound larger than the picture enlarges it: 400 gives 400 x 200.
        QCOMPARE(image.to_pixmap(400).size(), QSize(400, 200));

        // Line breaks and stray characters in the Base64 text are skipped.
        QString broken = image.data_uri;
        // The prefix takes 22 characters, so position 40 is well inside the Base64 text and the
        // URI stays recognisable.
        broken.insert(40, QStringLiteral("\n*"));
        image.data_uri = broken;
        QCOMPARE(image.to_pixmap().size(), QSize(100, 50));
    }

    void undecodablePixmapIsNull_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<bool>("warned");
        // The Base64 text is in order and only the decoded bytes are no picture: the result is
        // null without a log line. A warning comes only when the text itself has a wrong length,
        // as in the next two rows.
        QTest::newRow("not an image") << QStringLiteral("data:image/png;base64,") +
                                             QString::fromLatin1(QByteArray("hello").toBase64())
                                      << false;
        QTest::newRow("one character too many") << "data:image/png;base64,AAAAA" << true;
        QTest::newRow("padding missing") << "data:image/png;base64,AAA" << true;
        QTest::newRow("empty") << "data:image/png;base64," << false;
        QTest::newRow("no comma") << "data:image/png" << false;
    }
    void undecodablePixmapIsNull() {
        QFETCH(QString, uri);
        QFETCH(bool, warned);
        setup_logging(QStringLiteral("DEBUG"));
        test::LogCapture log;
        EmbeddedImage image;
        image.data_uri = uri;
        QVERIFY(image.to_pixmap().isNull());
        // Compared with the column, not just looked for, so a warning on one of the quiet rows
        // fails as well.
        QCOMPARE(log.contains(QStringLiteral("WARNING - Failed to create pixmap from embedded image: ")), warned);
    }

    void fileConversion() {
        QTemporaryDir dir;
        const QByteArray png = pngBytes(8, 4);
        const QString path = writeFile(dir, QStringLiteral("Logo.PNG"), png);
        // Set before converting, since the success message checked below is logged at DEBUG level
        // and a higher level would drop it.
        setup_logging(QStringLiteral("DEBUG"));
        test::LogCapture log;
        const auto [uri, size] = image_to_base64_data_uri(path);
        // The second value is the size of the file in bytes, not the length of the longer Base64
        // text.
        QCOMPARE(size, qint64(png.size()));
        QVERIFY(uri.startsWith(QStringLiteral("data:image/png;base64,")));
        // The first 22 characters are the prefix; the rest must decode to the file byte for byte,
        // so the image is not re-encoded.
        QCOMPARE(QByteArray::fromBase64(uri.mid(22).toLatin1()), png);
        QVERIFY(!uri.contains(QLatin1Char('\n')));
        QVERIFY(log.contains(QStringLiteral("DEBUG - Converted image to data URI: Logo.PNG (%1 bytes)").arg(size)));

        // The file holds PNG data under a JPEG name: the written type follows the suffix, and the
        // content only has to be some readable image.
        const auto jpeg = image_to_base64_data_uri(writeFile(dir, QStringLiteral("photo.jpeg"), png));
        QVERIFY(jpeg.first.startsWith(QStringLiteral("data:image/jpeg;base64,")));
        // WebP is recognised by its signature even where no WebP reader is installed.
        const auto webp = image_to_base64_data_uri(
            writeFile(dir, QStringLiteral("a.webp"), QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16)));
        // The sample bytes contain zeros, so they are passed with their length of 16; without it
        // the array would end at the first zero. The expected start of the text is the encoded
        // beginning of the file, which shows that the bytes pass through unchanged.
        QVERIFY(webp.first.startsWith(QStringLiteral("data:image/webp;base64,UklGR")));
    }

    void sizesAroundTheLimits_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("accepted");
        // Both limits belong to the permitted side: a file of exactly that size is within it, and
        // one byte more is over.
        QTest::newRow("at the warning") << MAX_IMAGE_SIZE_BYTES << false << true;
        QTest::newRow("above the warning") << MAX_IMAGE_SIZE_BYTES + 1 << true << true;
        QTest::newRow("at the cap") << MAX_EMBED_SIZE_BYTES << true << true;
        QTest::newRow("above the cap") << MAX_EMBED_SIZE_BYTES + 1 << true << false;
    }
    void sizesAroundTheLimits() {
        QFETCH(qint64, size);
        QFETCH(bool, warned);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        // A tiny valid picture padded to the wanted size, which still decodes because the reader
        // stops at the end of the image.
        const QString path = writeFile(dir, QStringLiteral("big.png"), pngBytes(4, 4), size);
        // One byte above the cap still reads as 5120 KB, because a single byte does not show in
        // whole kilobytes.
        if (!accepted) {
            QCOMPARE(conversionError(path), QStringLiteral("Image is 5120 KB. Images larger than 5 MB cannot be "
                                                           "embedded; please choose a smaller image."));
            return;
        }
        const auto [uri, reported] = image_to_base64_data_uri(path);
        QCOMPARE(reported, size);
        // The conversion itself does not say that a file is large; it hands back the size, and the
        // comparison with the lower limit is left to the caller.
        QCOMPARE(reported > MAX_IMAGE_SIZE_BYTES, warned);
        // Base64 writes 4 characters for each started group of 3 bytes. The division must come
        // first to round up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters
        // after the 22 of the prefix.
        QCOMPARE(uri.size(), 22 + (size + 2) / 3 * 4);
    }

    void refusedFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString supported = QStringLiteral(" Supported: .png, .jpg, .jpeg, .gif, .webp");
        QTest::newRow("text file") << "notes.txt" << QByteArray("hello")
                                   << QStringLiteral("Unsupported image type: .txt.") + supported;
        // The bytes are a valid PNG, so it is the suffix alone that is refused. The message shows
        // it in small letters.
        QTest::newRow("bitmap") << "scan.BMP" << pngBytes(2, 2)
                                << QStringLiteral("Unsupported image type: .bmp.") + supported;
        QTest::newRow("no suffix") << "picture" << pngBytes(2, 2)
                                   << QStringLiteral("Unsupported image type: .") + supported;
        // A name that is nothing but a dot and letters counts as having no suffix, so the message
        // is the same as for "picture".
        QTest::newRow("hidden name") << ".png" << pngBytes(2, 2)
                                     << QStringLiteral("Unsupported image type: .") + supported;
        // The suffix passes here and in the rows below, so these reach the content check, whose
        // message names the file and not its suffix.
        QTest::newRow("text named png") << "fake.png" << QByteArray("just some text, not pixels")
                                        << "The file is not a valid image: fake.png";
        QTest::newRow("empty png") << "empty.png" << QByteArray() << "The file is not a valid image: empty.png";
        QTest::newRow("jpeg suffix, text")
            << "fake.jpg" << QByteArray(2048, 'x') << "The file is not a valid image: fake.jpg";
    }
    void refusedFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // The temporary directory has to live until the conversion has read the file, as its
        // destructor deletes the content.
        QCOMPARE(conversionError(writeFile(dir, name, bytes)), message);
    }

    void missingOrUnreadablePaths() {
        QTemporaryDir dir;
        const QString missing = dir.filePath(QStringLiteral("gone.png"));
        // These two messages give the full path, where the ones about invalid content give just
        // the file name.
        QCOMPARE(conversionError(missing), QStringLiteral("Image file not found: ") + missing);
        const QString folder = dir.filePath(QStringLiteral("folder.png"));
        // A folder with an image suffix exists and passes the suffix check, so it is refused only
        // when reading is tried.
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(conversionError(folder), QStringLiteral("Could not read image file: ") + folder);
    }
};

// The generated main brings an application object, which pixmaps need before they can be created.
QTEST_MAIN(TestEmbeddedImage)
#include "test_embedded_image.moc"
