#pragma once

#include <QStackedWidget>

namespace vonnel {

// A stack of pages whose minimum is that of the page on show, not that of its largest page. Put in a scroll area,
// it lets the window stay inside a small screen: only a page that needs more room than there is scrolls.
class PageStack : public QStackedWidget {
public:
    explicit PageStack(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The least height the page on show needs at width, its wrapped texts included; a scroll area holding the
    // stack gives it that or the room it has, and scrolls only below it. The page's own height for width is the
    // one it prefers, which would make every page scroll.
    int heightForWidth(int width) const override;
};

} // namespace vonnel
