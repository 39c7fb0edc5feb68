#pragma once

#include <QStackedWidget>

namespace vonnel {

// A stack of pages whose minimum is that of the page on show, not that of its largest page. Put in a scroll area,
// it lets the window stay inside a small screen: only a page that needs more room than there is scrolls.
class PageStack : public QStackedWidget {
public:
    explicit PageStack(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
};

} // namespace vonnel
