#include "ui/widgets/safe_text_browser.h"

#include <QDesktopServices>
#include <QImage>

namespace vonnel {

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &SafeTextBrowser::onAnchorClicked);
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource || name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    // data:image/<type>;base64,<payload>
    const QString text = name.toString(QUrl::FullyEncoded);
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0 || !text.left(comma).startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive) ||
        !text.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return {};
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromPercentEncoding(text.mid(comma + 1).toLatin1()));
    QImage image;
    if (!image.loadFromData(bytes))
        return {};
    return image;
}

bool SafeTextBrowser::is_openable_link(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("mailto"));
}

void SafeTextBrowser::onAnchorClicked(const QUrl& url) {
    if (!is_openable_link(url))
        return;
    emit link_opened(url);
    QDesktopServices::openUrl(url);
}

} // namespace vonnel
