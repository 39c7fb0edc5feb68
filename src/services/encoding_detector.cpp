#include "services/encoding_detector.h"

#include "services/text_encoding.h"

#include <uchardet/uchardet.h>

namespace vonnel {

namespace {

// Where the bytes use 0x80-0x9F as text, an ISO-8859 guess is the Windows page built on it: Windows writes these
// files, and the ISO page has no characters there.
QString windowsPageOf(const QString& iso, const QByteArray& sample) {
    static const QList<std::pair<const char*, const char*>> pages{{"iso-8859-1", "windows-1252"},
                                                                  {"iso-8859-2", "windows-1250"},
                                                                  {"iso-8859-7", "windows-1253"},
                                                                  {"iso-8859-9", "windows-1254"},
                                                                  {"iso-8859-15", "windows-1252"}};
    bool c1 = false;
    for (char ch : sample) {
        const auto b = static_cast<unsigned char>(ch);
        c1 = c1 || (b >= 0x80 && b <= 0x9F);
    }
    if (!c1)
        return iso;
    for (const auto& [from, to] : pages)
        if (iso == QLatin1String(from))
            return QString::fromLatin1(to);
    return iso;
}

// A short sample of accented Latin letters and quotes reads the same in several single-byte pages, and the
// detector may name a rare one (Windows-1258 for curly quotes). Where the text is the same, the common page is named.
bool sameTextAsWindows1252(const QString& name, const QByteArray& sample) {
    static const QStringList singleByte{QStringLiteral("iso-8859-1"), QStringLiteral("iso-8859-15"),
                                        QStringLiteral("windows-1250"), QStringLiteral("windows-1254"),
                                        QStringLiteral("windows-1257"), QStringLiteral("windows-1258")};
    if (!singleByte.contains(name))
        return false;
    try {
        return TextEncoding::decode(sample, name) == TextEncoding::decode(sample, QStringLiteral("windows-1252"));
    } catch (const EncodingError&) {
        return false;
    }
}

} // namespace

EncodingDetector::Guess EncodingDetector::detect(const QByteArray& sample) {
    Guess g;
    if (sample.isEmpty()) {
        g.encoding = QStringLiteral("ascii");
        g.confidence = 1.0;
        return g;
    }
    if (sample.contains('\0'))
        return g; // binary: no guess
    uchardet_t detector = uchardet_new();
    const bool fed = uchardet_handle_data(detector, sample.constData(), size_t(sample.size())) == 0;
    uchardet_data_end(detector);
    QString name = fed ? QString::fromLatin1(uchardet_get_charset(detector)).toLower() : QString();
    uchardet_delete(detector);
    if (name.isEmpty()) {
        // Nothing it could tell: a valid UTF-8 sample is UTF-8, anything else is put before the user as
        // Windows-1252, the page most such files come in.
        name = TextEncoding::is_valid_utf8(sample) ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
        g.confidence = 0.5;
    } else {
        // uchardet gives no figure; only pure ASCII is certain.
        g.confidence = name == QLatin1String("ascii") ? 1.0 : 0.9;
    }
    if (name.startsWith(QLatin1String("iso-8859")))
        name = windowsPageOf(name, sample);
    g.encoding = sameTextAsWindows1252(name, sample) ? QStringLiteral("windows-1252") : name;
    return g;
}

const QStringList& EncodingDetector::choices() {
    static const QStringList names{
        QStringLiteral("utf-8"),        QStringLiteral("windows-1252"), QStringLiteral("iso-8859-1"),
        QStringLiteral("windows-1250"), QStringLiteral("windows-1251"), QStringLiteral("windows-1253"),
        QStringLiteral("windows-1254"), QStringLiteral("windows-1255"), QStringLiteral("windows-1256"),
        QStringLiteral("windows-1257"), QStringLiteral("windows-1258"), QStringLiteral("iso-8859-2"),
        QStringLiteral("iso-8859-5"),   QStringLiteral("iso-8859-7"),   QStringLiteral("iso-8859-9"),
        QStringLiteral("iso-8859-15"),  QStringLiteral("koi8-r"),       QStringLiteral("koi8-u"),
        QStringLiteral("shift_jis"),    QStringLiteral("euc-jp"),       QStringLiteral("iso-2022-jp"),
        QStringLiteral("gb18030"),      QStringLiteral("big5"),         QStringLiteral("euc-kr"),
        QStringLiteral("tis-620"),      QStringLiteral("mac-roman")};
    return names;
}

} // namespace vonnel
