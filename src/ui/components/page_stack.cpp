/*
 * Sizes a stack by the page on show, for both its minimum size and its height for width.
 */
#include "ui/components/page_stack.h"

#include <QLayout>

namespace vonnel {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {
    // Another page means other size hints, so the parent layout is told to ask again.
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize PageStack::minimumSizeHint() const {
    const QWidget* page = currentWidget();
    if (!page)
        return QStackedWidget::minimumSizeHint();
    // A minimum set on the page replaces its hint, as in a layout.
    QSize size = page->minimumSizeHint().expandedTo(QSize(0, 0));
    if (page->minimumWidth() > 0)
        size.setWidth(page->minimumWidth());
    if (page->minimumHeight() > 0)
        size.setHeight(page->minimumHeight());
    return size;
}

int PageStack::heightForWidth(int width) const {
    const QWidget* page = currentWidget();
    if (!page || !page->layout() || !page->layout()->hasHeightForWidth())
        return QStackedWidget::heightForWidth(width);
    // The layout's figure leaves out a minimum height set on the page itself, so the larger one
    // counts.
    return std::max(page->layout()->totalMinimumHeightForWidth(width), page->minimumHeight());
}

} // namespace vonnel
