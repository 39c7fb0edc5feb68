#include "ui/components/window_fit.h"

#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vonnel {

void fit_window_to_contents(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout)
        return;
    window->ensurePolished();
    layout->activate();
    QSize minimum = layout->totalMinimumSize().expandedTo(window->minimumSize());
    if (layout->hasHeightForWidth())
        minimum.setHeight(std::max(minimum.height(), layout->totalHeightForWidth(minimum.width())));
    window->setMinimumSize(minimum);

    QSize wanted = layout->totalSizeHint().expandedTo(minimum);
    if (layout->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    if (QScreen* screen = window->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    window->resize(wanted.expandedTo(minimum));
}

} // namespace vonnel
