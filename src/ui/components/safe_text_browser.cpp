#include "ui/components/safe_text_browser.h"

#include <QDesktopServices>
#include <QTextDocument>

namespace vonnel {

namespace {
// The document itself reads local files when the view declines them; this one loads nothing at all.
class ResourceFreeDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};
} // namespace

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
    setDocument(new ResourceFreeDocument(this));
    // Links are ours to judge: QTextBrowser would otherwise follow file links into its own view.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &SafeTextBrowser::onAnchorClicked);
}

QVariant SafeTextBrowser::loadResource(int, const QUrl&) {
    return {};
}

bool SafeTextBrowser::is_external_link(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void SafeTextBrowser::onAnchorClicked(const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (!is_external_link(url))
        return;
    emit external_link_opened(url);
    QDesktopServices::openUrl(url);
}

} // namespace vonnel
