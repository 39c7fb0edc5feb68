#include "ui/components/window_fit.h"

#include <QEvent>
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

namespace {

class LayoutMinimumKeeper : public QObject {
public:
    LayoutMinimumKeeper(QWidget* window, QSize floor) : QObject(window), m_window(window), m_floor(floor) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::LayoutRequest)
            apply();
        return false;
    }

    void apply() {
        keep_layout_minimum(m_window, m_floor);
        // Wrapped texts count one line in the layout's minimum; at the narrowest width they take the most.
        QLayout* layout = m_window->layout();
        if (layout && layout->hasHeightForWidth()) {
            const QSize minimum = m_window->minimumSize();
            m_window->setMinimumHeight(std::max(minimum.height(), layout->totalMinimumHeightForWidth(minimum.width())));
        }
    }

private:
    QWidget* m_window;
    QSize m_floor;
};

} // namespace

void follow_layout_minimum(QWidget* window, QSize floor) {
    (new LayoutMinimumKeeper(window, floor))->apply();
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
