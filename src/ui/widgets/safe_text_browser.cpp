/*
 * Renders HTML while limiting what it can load and open. set_campaign_html() swaps each data URI
 * it finds in a src attribute for a short name and keeps the URI in m_embedded; when the document
 * asks for that name, loadResource() looks the URI up, decodes it and keeps the image in
 * m_decoded. Both maps must be filled before setHtml(), since the document resolves names against
 * them. Clicks go through onAnchorClicked(), as the browser's own link following is switched off.
 */
#include "ui/widgets/safe_text_browser.h"

#include <QDesktopServices>
#include <QImage>
#include <QRegularExpression>
#include <QTextDocument>

namespace vonnel {

namespace {

// QTextDocument reads local files itself when the view declines a resource; this one asks the view and nothing
// else.
class ViewOnlyDocument : public QTextDocument {
public:
    explicit ViewOnlyDocument(SafeTextBrowser* view) : QTextDocument(view), m_view(view) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override { return m_view->loadResource(type, name); }

private:
    SafeTextBrowser* m_view;
};

} // namespace

// Naming QTextEdit skips QTextBrowser's own version, the one that steps through links.
bool SafeTextBrowser::focusNextPrevChild(bool next) {
    if (tabChangesFocus())
        return QTextEdit::focusNextPrevChild(next);
    return QTextBrowser::focusNextPrevChild(next);
}

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setDocument(new ViewOnlyDocument(this));
    // Links are ours to judge: QTextBrowser would otherwise follow file links into its own view.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // A word is never broken inside: a view narrower than a word scrolls sideways to it instead.
    setWordWrapMode(QTextOption::WordWrap);
    connect(this, &QTextBrowser::anchorClicked, this, &SafeTextBrowser::onAnchorClicked);
}

namespace {

const QString EMBEDDED_SCHEME = QStringLiteral("vonnel-embedded");

} // namespace

// Gives a null image when the comma, the image type or the base64 mark is absent, or when the
// bytes do not decode.
QImage SafeTextBrowser::decodeDataUri(QStringView uri) {
    // data:image/<type>;base64,<payload>
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0)
        return {};
    const QStringView head = uri.left(comma);
    if (!head.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive) ||
        !head.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return {};
    // Percent escapes are undone first: a "+" may arrive as "%2B", and the base64 decoder would
    // skip the "%" but take "2B" as data.
    const QByteArray bytes =
        QByteArray::fromBase64(QByteArray::fromPercentEncoding(uri.mid(comma + 1).toLatin1()));
    QImage image;
    image.loadFromData(bytes);
    return image;
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource)
        return {};
    if (name.scheme() == EMBEDDED_SCHEME) {
        // In "vonnel-embedded:img0-1a" the path is "img0-1a", the key of m_embedded.
        const auto it = m_embedded.constFind(name.path());
        if (it == m_embedded.constEnd())
            return {};
        // Keyed by the URI and not by the short name, so a picture used twice is decoded once. A
        // failed decode is stored as a null image and is not tried again either.
        auto cached = m_decoded.find(*it);
        if (cached == m_decoded.end())
            cached = m_decoded.insert(*it, decodeDataUri(*it));
        return cached->isNull() ? QVariant() : QVariant(*cached);
    }
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    // Reached by data URIs that were not given a short name, for example after a plain setHtml().
    // These are decoded at each request.
    const QImage image = decodeDataUri(name.toString(QUrl::FullyEncoded));
    return image.isNull() ? QVariant() : QVariant(image);
}

void SafeTextBrowser::set_campaign_html(const QString& html) {
    static const QRegularExpression dataUri(QStringLiteral("(src\\s*=\\s*[\"'])(data:image/[^;\"']+;base64,[^\"']*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    QHash<QString, QString> embedded;
    QString out;
    qsizetype last = 0;
    for (auto it = dataUri.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Named by content, so a name the document may still cache always means the same picture.
        const QString uri = m.captured(2);
        // The first match is named "img0-" plus the hash in hex, the second "img1-" and so on. The
        // running number keeps names apart within one text even if two hashes are equal.
        const QString key = QStringLiteral("img%1-%2").arg(embedded.size()).arg(qHash(uri), 0, 16);
        embedded.insert(key, uri);
        // Copies the text since the previous match, up to and including the opening quote; the
        // search resumes at the closing quote, so only the URI itself is exchanged.
        out.append(QStringView(html).mid(last, m.capturedStart(2) - last));
        out.append(EMBEDDED_SCHEME + QLatin1Char(':') + key);
        last = m.capturedEnd(2);
    }
    if (embedded.isEmpty()) {
        m_embedded.clear();
        m_decoded.clear();
        setHtml(html);
        return;
    }
    out.append(QStringView(html).mid(last));
    // Keep the decoded images that this HTML still shows; drop the rest.
    QHash<QString, QImage> kept;
    for (const QString& uri : std::as_const(embedded))
        if (auto found = m_decoded.constFind(uri); found != m_decoded.constEnd())
            kept.insert(uri, *found);
    m_decoded = std::move(kept);
    m_embedded = std::move(embedded);
    setHtml(out);
}

bool SafeTextBrowser::is_openable_link(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

// "#part" has neither scheme nor path and scrolls within the page. "page.html#part" has a path, so
// it goes on to the scheme check, which drops it.
void SafeTextBrowser::onAnchorClicked(const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (!is_openable_link(url))
        return;
    emit link_opened(url);
    QDesktopServices::openUrl(url);
}

} // namespace vonnel
