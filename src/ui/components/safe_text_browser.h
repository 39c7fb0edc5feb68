#pragma once

#include <QTextBrowser>
#include <QUrl>

namespace vonnel {

// A rich-text view for text the program did not write itself (guide files, release notes): it loads no
// images, style sheets or files from disk or the network, follows in-page anchors itself and hands only
// http, https and mailto links to the system browser.
class SafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit SafeTextBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

    // Whether a clicked link may leave the program.
    static bool is_external_link(const QUrl& url);

signals:
    // An external link that was handed to the system browser.
    void external_link_opened(const QUrl& url);

private:
    void onAnchorClicked(const QUrl& url);
};

} // namespace vonnel
