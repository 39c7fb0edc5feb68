#pragma once

#include <QHash>
#include <QImage>
#include <QTextBrowser>
#include <QUrl>

namespace vonnel {

// Shows HTML the program did not write itself (campaign bodies, guide files, release notes) without reaching
// out: only data: images load, in-page anchors are followed here, and a click hands http, https and mailto links
// to the system browser; every other link is ignored.
class SafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit SafeTextBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

    // Shows campaign HTML. Embedded images are handed to the document under short names and decoded once, so a
    // re-render of a body holding large images parses and decodes none of them again.
    void set_campaign_html(const QString& html);

    static bool is_openable_link(const QUrl& url);

signals:
    // A link the system browser was asked to open.
    void link_opened(const QUrl& url);

protected:
    // With tabChangesFocus set (a preview), Tab goes on to the next control instead of stopping at each link of
    // the document, which a screen reader does not announce.
    bool focusNextPrevChild(bool next) override;

private:
    void onAnchorClicked(const QUrl& url);
    static QImage decodeDataUri(QStringView uri);

    QHash<QString, QString> m_embedded;   // short name -> data URI of the current HTML
    QHash<QString, QImage> m_decoded;     // data URI -> image, for the URIs of the current HTML
};

} // namespace vonnel
