#include "ui/components/window_fit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>

namespace vonnel {

QSize screen_room(const QWidget* window) {
    // Room for the frame, borders and title bar, which a window not shown yet cannot measure.
    constexpr QSize FRAME(4, 40);
    const QScreen* screen = window->screen();
    if (!screen)
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return screen->availableGeometry().size() - FRAME;
}

namespace {

void fitNow(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout)
        return;
    window->ensurePolished();
    layout->activate();
    const QSize room = screen_room(window);
    QSize minimum = layout->totalMinimumSize().expandedTo(window->minimumSize());
    if (layout->hasHeightForWidth()) {
        // Wrapped texts are tallest at the narrowest width; where that is taller than the screen, the window
        // keeps to a width at which they fit.
        const int floor = minimum.height();
        int width = minimum.width();
        int height = std::max(floor, layout->totalMinimumHeightForWidth(width));
        while (height > room.height() && width < room.width()) {
            width = std::min(room.width(), width + 16);
            height = std::max(floor, layout->totalMinimumHeightForWidth(width));
        }
        minimum = QSize(width, height);
    }
    // Never more than the screen holds: what does not fit then scrolls, where the window has a scroll area.
    minimum = minimum.boundedTo(room);
    window->setMinimumSize(minimum);

    QSize wanted = layout->totalSizeHint().expandedTo(minimum);
    if (layout->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    window->resize(wanted.boundedTo(room).expandedTo(minimum));
}

void growNow(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout)
        return;
    window->ensurePolished();
    layout->activate();
    const QSize room = screen_room(window);
    QSize wanted = layout->totalSizeHint().boundedTo(room);
    if (layout->hasHeightForWidth())
        wanted.setHeight(
            std::max(wanted.height(), layout->totalHeightForWidth(std::max(window->width(), wanted.width()))));
    window->resize(window->size().expandedTo(wanted.boundedTo(room)));
}

// floor or, when more, what the window's layout needs (with wrapped texts at that width, when asked), never more
// than the screen holds: what does not fit then scrolls, where the window has a scroll area.
QSize layoutMinimum(QWidget* window, QSize floor, bool wrapped) {
    QLayout* layout = window->layout();
    if (!layout)
        return floor;
    window->ensurePolished();
    layout->activate();
    QSize minimum = layout->totalMinimumSize().expandedTo(floor);
    if (wrapped && layout->hasHeightForWidth())
        minimum.setHeight(std::max(minimum.height(), layout->totalMinimumHeightForWidth(minimum.width())));
    return minimum.boundedTo(screen_room(window));
}

// What the window's scroll areas hide below their fold, where the window growing would show more of it: their
// content wraps to more lines at the width it got than its hint said, or was filled in after the window was sized.
int hiddenBelowFold(QWidget* window) {
    int hidden = 0;
    for (const QScrollArea* area : window->findChildren<QScrollArea*>())
        if (area->widget() && area->isVisibleTo(window) && area->height() < area->maximumHeight())
            hidden = std::max(hidden, area->verticalScrollBar()->maximum());
    return hidden;
}

} // namespace

void grow_to_show_hidden(QWidget* window) {
    const int room = screen_room(window).height();
    // Each pass can wrap texts anew; a few settle it. A new layout climbs one parent per round of posted layout
    // requests, and a scroll area's content sits a few parents below the window.
    for (int pass = 0; pass < 3 && window->height() < room; ++pass) {
        for (int climb = 0; climb < 4; ++climb)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int hidden = hiddenBelowFold(window);
        if (hidden <= 0)
            break;
        window->resize(window->width(), std::min(room, window->height() + hidden));
    }
}

namespace {

// Sizes the window once more when it is first shown, for what was filled in after it was sized (a summary's text,
// a loaded campaign's fields), unless it was resized in between; then, laid out at last, it grows by what its
// scroll areas still hide, as far as the screen allows.
class RefitOnShow : public QObject {
public:
    RefitOnShow(QWidget* window, void (*fit)(QWidget*)) : QObject(window), m_window(window), m_fit(fit) {
        m_size = window->size();
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            m_window->removeEventFilter(this);
            if (m_window->size() == m_size) {
                // The contents' own layouts are still to be done: done now, the fit sees what they hold.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                m_fit(m_window);
                grow_to_show_hidden(m_window);
            }
            deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
    void (*m_fit)(QWidget*);
    QSize m_size;
};

} // namespace

void fit_window_to_contents(QWidget* window) {
    fitNow(window);
    new RefitOnShow(window, fitNow);
}

void grow_to_contents(QWidget* window) {
    growNow(window);
    new RefitOnShow(window, growNow);
}

void keep_layout_minimum(QWidget* window, QSize floor) {
    window->setMinimumSize(layoutMinimum(window, floor, false));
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

    // Wrapped texts count one line in the layout's minimum; at the narrowest width they take the most. Set at
    // once: a minimum set on the way would resize the window past the screen.
    void apply() { m_window->setMinimumSize(layoutMinimum(m_window, m_floor, true)); }

private:
    QWidget* m_window;
    QSize m_floor;
};

} // namespace

void follow_layout_minimum(QWidget* window, QSize floor) {
    (new LayoutMinimumKeeper(window, floor))->apply();
}

void keep_height_on_screen(QWidget* window) {
    const int room = screen_room(window).height();
    if (window->height() > room)
        window->resize(window->width(), std::max(room, window->minimumHeight()));
}

} // namespace vonnel
