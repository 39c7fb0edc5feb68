#include "ui/components/window_sizing.h"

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

QSize preferredSize(QWidget* window, QSize least) {
    QLayout* layout = window->layout();
    layout->activate();
    const QSize room = screen_room(window);
    QSize size = layout->totalSizeHint().expandedTo(least).boundedTo(room);
    if (layout->hasHeightForWidth())
        size.setHeight(std::max(least.height(), layout->totalHeightForWidth(size.width())));
    return size.expandedTo(window->minimumSize()).boundedTo(room);
}

// Sizes the window whenever its layout is done anew: a child's new size climbs to the window as a layout request
// once every layout between them has taken it in, so the hints read then are current.
class ScreenSizer : public QObject {
public:
    ScreenSizer(QWidget* window, QSize least) : QObject(window), m_window(window), m_least(least) {
        window->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
            fit();
        return false;
    }

private:
    void fit() {
        if (m_userSized || !m_window->layout() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        // Another size than the last one given (or than Qt made of it for a larger minimum) is the user's choice,
        // and kept.
        const QSize given = m_fitted.expandedTo(m_window->minimumSize());
        if (m_fitted.isValid() && m_window->isVisible() && m_window->size() != given) {
            m_userSized = true;
            return;
        }
        m_fitted = preferredSize(m_window, m_least);
        if (m_window->size() != m_fitted)
            m_window->resize(m_fitted);
    }

    QWidget* m_window;
    QSize m_least;
    QSize m_fitted;
    bool m_userSized = false;
};

class BodyScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // All of the body, and room for a vertical bar, which would otherwise take its width from the body and bring
    // a sideways bar with it where the screen is too short. Qt's own hint stops at 36 by 24 lines of text.
    QSize sizeHint() const override {
        const QWidget* body = widget();
        if (!body)
            return QScrollArea::sizeHint();
        // A minimum set on the body counts, as in a layout.
        QSize size = body->sizeHint().expandedTo(body->minimumSizeHint()).expandedTo(body->minimumSize());
        if (body->hasHeightForWidth())
            size.setHeight(std::max(size.height(), body->heightForWidth(size.width())));
        const int frame = 2 * frameWidth();
        return size + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }

protected:
    // A body that asks for another size tells its parent, the viewport, which has no layout to pass it on: passed
    // on from here, the news reaches the window, which can then grow or shrink.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::viewportEvent(event);
    }
};

} // namespace

void size_to_screen(QWidget* window, QSize least) {
    new ScreenSizer(window, least);
}

QScrollArea* scroll_body(QWidget* body, QWidget* parent) {
    auto* area = new BodyScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(body);
    return area;
}

} // namespace vonnel
