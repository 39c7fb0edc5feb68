#pragma once

#include <QTextBrowser>
#include <QUrl>

namespace vonnel {

// Shows campaign HTML without reaching out: only data: images load, and a click hands http, https and mailto
// links to the system browser; every other link is ignored.
class SafeTextBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit SafeTextBrowser(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

    static bool is_openable_link(const QUrl& url);

signals:
    // A link the system browser was asked to open.
    void link_opened(const QUrl& url);

private:
    void onAnchorClicked(const QUrl& url);
};

} // namespace vonnel
