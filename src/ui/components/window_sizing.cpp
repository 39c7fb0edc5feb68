#include "ui/components/window_sizing.h"

#include "ui/components/tab_order.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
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

// The smallest size at which every control keeps its room: Qt's own minimum for a window leaves out the height
// that wrapped texts need at that width. Never more than the screen has.
QSize leastSize(QWidget* window) {
    QLayout* layout = window->layout();
    QSize least = layout->totalMinimumSize();
    if (layout->hasHeightForWidth())
        least.setHeight(std::max(least.height(), layout->totalMinimumHeightForWidth(least.width())));
    return least.boundedTo(screen_room(window));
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
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show) {
            // Laid out now, the scrolled bodies can tell how narrow their wrapped texts become at the least size.
            for (QScrollArea* area : m_window->findChildren<QScrollArea*>())
                area->updateGeometry();
            fit();
        } else if (event->type() == QEvent::LayoutRequest) {
            fit();
        }
        return false;
    }

private:
    void fit() {
        if (!m_window->layout() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        // Another size than the last one given (or than Qt made of it for a larger minimum) is the user's choice,
        // and kept; the least size still follows the content.
        const QSize given = m_fitted.expandedTo(m_window->minimumSize());
        if (m_fitted.isValid() && m_window->isVisible() && m_window->size() != given)
            m_userSized = true;
        const QSize least = leastSize(m_window);
        if (m_window->minimumSize() != least)
            m_window->setMinimumSize(least);
        if (m_userSized)
            return;
        m_fitted = preferredSize(m_window, m_least);
        if (m_window->size() != m_fitted)
            m_window->resize(m_fitted);
    }

    QWidget* m_window;
    QSize m_least;
    QSize m_fitted;
    bool m_userSized = false;
};

// What a user reads or works with, which a scrolled body must show whole: a list or table as high as it asks to be
// at the least.
bool isControl(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w);
}

// What a scrolled body needs at the least: a minimum set on it counts, as in a layout.
QSize leastOf(const QWidget* body) {
    return body->minimumSizeHint().expandedTo(body->minimumSize());
}

class BodyScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    // Shrunk as far as it goes, the area is as wide as the body's widest row that cannot wrap and as high as its
    // tallest control, so that scrolling reaches every control whole; within the screen, whatever the body holds.
    QSize minimumSizeHint() const override {
        const QWidget* body = widget();
        if (!body)
            return QScrollArea::minimumSizeHint();
        const QSize least = leastOf(body);
        // The body is never narrower than it is once its window is at its least width, which other rows of the
        // window may hold wider than the body's own least.
        int leastWidth = least.width();
        if (const QWidget* win = window(); isVisible() && win->minimumWidth() > 0)
            leastWidth = std::max(leastWidth, body->width() - std::max(0, win->width() - win->minimumWidth()));
        int tallest = 0;
        for (const QWidget* w : body->findChildren<QWidget*>()) {
            if (!w->isVisibleTo(body) || !isControl(w))
                continue;
            // A wrapped text at the width it keeps once the body is at its least: narrower by what the body loses.
            const int inset = w->isVisible() ? std::max(0, body->width() - w->width()) : 0;
            const int width = std::max(w->minimumSizeHint().width(), leastWidth - inset);
            const int height = w->hasHeightForWidth() ? w->heightForWidth(std::min(width, w->sizeHint().width()))
                                                      : w->minimumSizeHint().height();
            tallest = std::max({tallest, height, w->minimumHeight()});
        }
        const int frame = 2 * frameWidth();
        const QSize room = screen_room(this);
        const QSize size(std::min(least.width() + frame + verticalScrollBar()->sizeHint().width(), room.width()),
                         std::min(tallest + frame, room.height() / 2));
        return size.expandedTo(QScrollArea::minimumSizeHint());
    }

    // All of the body, and room for a vertical bar, which would otherwise take its width from the body and bring
    // a sideways bar with it where the screen is too short. Qt's own hint stops at 36 by 24 lines of text.
    QSize sizeHint() const override {
        const QWidget* body = widget();
        if (!body)
            return QScrollArea::sizeHint();
        // A minimum set on the body counts, as in a layout.
        QSize size = body->sizeHint().expandedTo(body->minimumSizeHint()).expandedTo(body->minimumSize());
        if (body->hasHeightForWidth()) {
            // Shown, the body is as wide as the viewport (placeBody): held narrower than it asks for, its texts wrap
            // into more lines; given more, into fewer, and the area asks for no more than those.
            if (isVisible())
                size.setHeight(body->heightForWidth(std::max(viewport()->width(), leastOf(body).width())));
            else
                size.setHeight(std::max(size.height(), body->heightForWidth(size.width())));
        }
        const int frame = 2 * frameWidth();
        return size + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }

protected:
    // A body that asks for another size tells its parent, the viewport, which has no layout to pass it on: passed
    // on from here, the news reaches the window, which can then grow or shrink.
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            placeBody();
        } else if (event->type() == QEvent::Resize) {
            const auto* resize = static_cast<QResizeEvent*>(event);
            // The height the body asks for follows its width.
            if (resize->size().width() != resize->oldSize().width() && widget() && widget()->hasHeightForWidth())
                updateGeometry();
            placeBody();
        }
        return QScrollArea::viewportEvent(event);
    }

private:
    // As in a widget-resizable area the body takes the viewport's size, but never less than it needs at that width:
    // its least height for that width, not the height it would prefer (which a widget-resizable area gives it), so
    // that a body which fits at its least does not scroll.
    void placeBody() {
        QWidget* body = widget();
        if (!body)
            return;
        const QSize least = leastOf(body);
        const int width = std::max(viewport()->width(), least.width());
        int height = least.height();
        // A stack of pages needs what the page on show needs: Qt's stack asks every page.
        const auto* stack = qobject_cast<const QStackedWidget*>(body);
        const QWidget* shown = stack && stack->currentWidget() ? stack->currentWidget() : body;
        if (QLayout* layout = shown->layout(); layout && layout->hasHeightForWidth())
            height = std::max(height, layout->totalMinimumHeightForWidth(width));
        const QSize size(width, std::max(viewport()->height(), height));
        if (body->size() != size)
            body->resize(size);
    }
};

} // namespace

void size_to_screen(QWidget* window, QSize least) {
    new ScreenSizer(window, least);
}

QScrollArea* scroll_body(QWidget* body, QWidget* parent) {
    auto* area = new BodyScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    // No stop of its own for Tab: the body's controls are the stops, each scrolled into view as it gets the focus.
    keep_focus_in_view(area);
    area->setWidget(body);
    return area;
}

} // namespace vonnel
