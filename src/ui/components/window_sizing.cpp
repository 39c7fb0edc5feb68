#include "ui/components/window_sizing.h"

#include "services/settings_manager.h"
#include "ui/components/tab_order.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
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
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <utility>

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

// What the window system adds around a window: measured once it is shown with a frame, else a title bar and thin
// borders, as screen_room leaves room for.
QMargins frameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    if (window->isVisible() && frame != inner)
        return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                        frame.bottom() - inner.bottom());
    return QMargins(2, 38, 2, 2);
}

// Sizes the window whenever its layout is done anew: a child's new size climbs to the window as a layout request
// once every layout between them has taken it in, so the hints read then are current.
class ScreenSizer : public QObject {
public:
    ScreenSizer(QWidget* window, QSize least) : QObject(window), m_window(window), m_least(least) {
        m_answerTime.setSingleShot(true);
        m_answerTime.setInterval(ANSWER_MS);
        connect(&m_answerTime, &QTimer::timeout, this, [this] { place(); });
        window->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show) {
            m_frameUnknown = true;
            // Mapped now, the window system may still adjust the size asked for.
            m_answerTime.start();
            // Laid out now, the scrolled bodies can tell how narrow their wrapped texts become at the least size.
            for (QScrollArea* area : m_window->findChildren<QScrollArea*>())
                area->updateGeometry();
            fit();
            place();
        } else if (event->type() == QEvent::LayoutRequest) {
            fit();
        } else if (event->type() == QEvent::Resize && m_window->isVisible()) {
            noteResize(event->spontaneous());
        }
        // The window system's answer may come with another size or place, and the frame it adds once the window
        // is mapped may sit above the place asked for (a manager that keeps the inside where it was asked): the
        // frame is kept on the screen all the same, once it is known at the first paint.
        if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && event->spontaneous() &&
            m_answerTime.isActive())
            place();
        if (event->type() == QEvent::Paint && m_frameUnknown && m_window->frameGeometry() != m_window->geometry()) {
            m_frameUnknown = false;
            place();
        }
        return false;
    }

private:
    // How long the window system may take to answer a size we asked for.
    static constexpr int ANSWER_MS = 400;

    // Whose size the window has now. The window system's answer to a size we asked for, which a window manager may
    // adjust to its own steps or limits, is still the program's; a size it reports later comes from the user
    // dragging the frame. Any other part of the program that sets a size sets it on purpose; both are kept.
    void noteResize(bool fromWindowSystem) {
        const QSize now = m_window->size();
        if (!m_asked.isValid() || now == m_asked.expandedTo(m_window->minimumSize()) || now == m_answered)
            return;
        if (fromWindowSystem && m_answerTime.isActive())
            m_answered = now;
        else
            m_window->setProperty(USER_SIZED_PROPERTY, true);
    }

    void fit() {
        if (!m_window->layout() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        const QSize least = leastSize(m_window);
        if (m_window->minimumSize() != least)
            m_window->setMinimumSize(least);
        const QSize room = screen_room(m_window);
        // Also a size brought back from an earlier run where the user had made it (the settings manager says so).
        if (m_window->property(USER_SIZED_PROPERTY).toBool()) {
            // The user's size, within the screen it is on now.
            if (const QSize kept = m_window->size().boundedTo(room).expandedTo(least); kept != m_window->size())
                resizeTo(kept);
            return;
        }
        const QSize wanted = preferredSize(m_window, m_least);
        // Asked for before and answered: the window system's answer stands until the content asks for another.
        if (wanted == m_asked && m_window->size() == m_answered)
            return;
        if (m_window->size() != wanted || wanted != m_asked)
            resizeTo(wanted);
    }

    void resizeTo(QSize size) {
        m_asked = size;
        m_answered = QSize();
        if (m_window->isVisible())
            m_answerTime.start();
        if (m_window->size() != size)
            m_window->resize(size);
        place();
    }

    // A shown window keeps its whole frame inside the available screen: grown at the bottom or the right, it moves
    // up or left as far as it must. A main window that no one placed opens in the middle of the screen.
    void place() {
        if (!m_window->isVisible() || m_window->isMaximized() || m_window->isFullScreen())
            return;
        const QScreen* screen = m_window->screen();
        if (!screen)
            return;
        const QRect screenRect = screen->availableGeometry();
        const QMargins margins = frameMargins(m_window);
        QRect frame(m_window->pos(), m_window->size().grownBy(margins));
        if (!m_placed && !m_window->testAttribute(Qt::WA_Moved) && !qobject_cast<QDialog*>(m_window) &&
            !m_window->parentWidget())
            frame.moveCenter(screenRect.center());
        m_placed = true;
        if (frame.right() > screenRect.right())
            frame.moveRight(screenRect.right());
        if (frame.bottom() > screenRect.bottom())
            frame.moveBottom(screenRect.bottom());
        if (frame.left() < screenRect.left())
            frame.moveLeft(screenRect.left());
        if (frame.top() < screenRect.top())
            frame.moveTop(screenRect.top());
        if (frame.topLeft() != m_window->pos())
            m_window->move(frame.topLeft());
    }

    QWidget* m_window;
    QSize m_least;
    QSize m_asked;
    QSize m_answered;
    QTimer m_answerTime;
    bool m_frameUnknown = false;
    bool m_placed = false;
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
        const int frame = 2 * frameWidth();
        // Not scrolled here, a page that scrolls itself needs all of its least size.
        if (pageScrollsItself())
            return (least + QSize(frame, frame)).boundedTo(screen_room(this));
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
        const int bar = pageScrollsItself() ? 0 : verticalScrollBar()->sizeHint().width();
        return size + QSize(frame + bar, frame);
    }

    // The body, or of a stack of pages the page on show.
    const QWidget* shownPage() const {
        const QWidget* body = widget();
        const auto* stack = qobject_cast<const QStackedWidget*>(body);
        return stack && stack->currentWidget() ? stack->currentWidget() : body;
    }

    // One scroll area per page: a page with a scroll area of its own (tabs that each scroll, so that the tab bar
    // and the page's buttons stay in view) is not scrolled again around it.
    bool pageScrollsItself() const {
        const QWidget* page = shownPage();
        if (!page)
            return false;
        const QList<QScrollArea*> own = page->findChildren<QScrollArea*>();
        return std::any_of(own.cbegin(), own.cend(),
                           [page](const QScrollArea* area) { return area->widget() && area->isVisibleTo(page); });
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
    // that a body which fits at its least does not scroll. A page that scrolls itself takes the viewport as it is,
    // and the area shows no bars of its own.
    void placeBody() {
        QWidget* body = widget();
        if (!body)
            return;
        const QSize least = leastOf(body);
        // Where even the least size of a page that scrolls itself does not fit (a font too large for the screen),
        // reaching all of it comes first.
        const QSize room = contentsRect().size();
        const bool scrollsItself =
            pageScrollsItself() && least.width() <= room.width() && least.height() <= room.height();
        if (scrollsItself && !m_barsAside) {
            // The bars chosen for the area come back once it scrolls a body again.
            m_barsAside = {verticalScrollBarPolicy(), horizontalScrollBarPolicy()};
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else if (!scrollsItself && m_barsAside) {
            const auto [vertical, horizontal] = *std::exchange(m_barsAside, std::nullopt);
            setVerticalScrollBarPolicy(vertical);
            setHorizontalScrollBarPolicy(horizontal);
        }
        if (scrollsItself) {
            if (body->size() != viewport()->size())
                body->resize(viewport()->size());
            return;
        }
        const int width = std::max(viewport()->width(), least.width());
        int height = least.height();
        // A stack of pages needs what the page on show needs: Qt's stack asks every page.
        if (QLayout* layout = shownPage()->layout(); layout && layout->hasHeightForWidth())
            height = std::max(height, layout->totalMinimumHeightForWidth(width));
        const QSize size(width, std::max(viewport()->height(), height));
        if (body->size() != size)
            body->resize(size);
    }

    // The area's own bars while a page that scrolls itself is on show.
    std::optional<std::pair<Qt::ScrollBarPolicy, Qt::ScrollBarPolicy>> m_barsAside;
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
