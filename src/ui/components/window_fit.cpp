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

void keep_layout_minimum(QWidget* window, QSize floor) {
    QLayout* layout = window->layout();
    if (!layout) {
        window->setMinimumSize(floor);
        return;
    }
    window->ensurePolished();
    layout->activate();
    window->setMinimumSize(layout->totalMinimumSize().expandedTo(floor));
}

void keep_height_on_screen(QWidget* window) {
    // Room for the title bar, which a window without its frame shown yet cannot measure.
    constexpr int TITLE_BAR = 40;
    QScreen* screen = window->screen();
    if (!screen)
        return;
    const int room = screen->availableGeometry().height() - TITLE_BAR;
    if (window->height() > room)
        window->resize(window->width(), std::max(room, window->minimumHeight()));
}

} // namespace vonnel
