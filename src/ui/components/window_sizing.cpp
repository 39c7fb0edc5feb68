#include "ui/components/window_sizing.h"

#include "services/settings_manager.h"
#include "ui/components/tab_order.h"
#include "ui/components/window_geometry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>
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
    const QSize room = screen_room(window);
    if (layout->hasHeightForWidth()) {
        const auto heightAt = [&](int width) {
            return std::max(least.height(), layout->totalMinimumHeightForWidth(width));
        };
        // Texts that wrap into more lines than the screen has room for at the narrowest width: the window is no
        // narrower than the width at which they fit (the least such width, found by halving).
        if (heightAt(least.width()) > room.height() && least.width() < room.width()) {
            int fits = room.width();
            for (int tooNarrow = least.width(); fits - tooNarrow > 1;) {
                const int middle = (tooNarrow + fits) / 2;
                (heightAt(middle) > room.height() ? tooNarrow : fits) = middle;
            }
            least.setWidth(fits);
        }
        least.setHeight(heightAt(least.width()));
    }
    return least.boundedTo(room);
}

// What the window manager has put around a shown window, read from the window system itself (the widget's own
// note of it is brought up to date only when the window is next moved or resized): none where there is no window
// manager, or it has not framed the window yet.
QMargins knownFrame(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    const QMargins frame = window->isVisible() && handle ? handle->frameMargins() : QMargins();
    // Read while the manager is still framing the window, the sides may come out as nonsense.
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0)
        return QMargins();
    return frame;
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
        if (watched == m_watched && watched == m_window->windowHandle()) {
            noteWindowSystem(event);
        } else if (watched == m_window) {
            noteWindow(event);
        } else {
            return false;
        }
        // The frame a window manager adds is known only once it has framed the window, which it tells through no
        // event of its own: every event of the window is a chance to see it, and a frame seen anew (a first one,
        // or one the manager changed) is kept on the screen (a manager that keeps the inside where it was asked
        // sets the frame above it).
        placeIfFrameChanged();
        return false;
    }

private:
    void placeIfFrameChanged() {
        if (!m_window->isVisible())
            return;
        if (const QMargins frame = knownFrame(m_window); frame != m_placedFrame) {
            m_placedFrame = frame;
            place();
        }
    }

    // Placed before the manager framed it, the window may hear of no event once it is framed (a loaded machine
    // frames it after the window's last event): it looks again a little later, a bounded number of times, until a
    // frame is known.
    void lookForFrameLater() {
        if (m_framePolls >= FRAME_POLLS)
            return;
        ++m_framePolls;
        QTimer::singleShot(FRAME_POLL_MS, this, [this] {
            placeIfFrameChanged();
            if (m_window->isVisible() && knownFrame(m_window).isNull())
                lookForFrameLater();
        });
    }

    void noteWindow(QEvent* event) {
        if (event->type() == QEvent::Show) {
            m_placedFrame = QMargins();
            m_framePolls = 0;
            watchWindowSystem();
            // Mapped now, the window system may still adjust the size and place asked for, until it first shows
            // the window.
            m_pending.clear();
            m_movesPending = 0;
            m_mapping = true;
            // Mapped at the size it has: a report of it is no one else's.
            noteAsked(m_window->size());
            // Laid out now, the scrolled bodies can tell how narrow their wrapped texts become at the least size.
            for (QScrollArea* area : m_window->findChildren<QScrollArea*>())
                area->updateGeometry();
            fit();
            place();
        } else if (event->type() == QEvent::LayoutRequest) {
            fit();
        } else if (event->type() == QEvent::Resize && m_window->isVisible()) {
            if (!event->spontaneous()) {
                noteProgramResize();
                // Whatever in the program resized it (the sizer, a least size raised above the size it had, any
                // other code), the window system answers that size in turn; and the frame stays on the screen.
                noteAsked(static_cast<QResizeEvent*>(event)->size());
                place();
            } else if (std::exchange(m_staleReport, false)) {
                // An answer to an earlier size, which Qt has given the window: the size asked for last stands until
                // the window system answers it.
                m_window->resize(m_pending.last());
            } else if (std::exchange(m_lastReportOurs, false)) {
                place();
            }
        } else if (event->type() == QEvent::Move && event->spontaneous() &&
                   (m_mapping || std::exchange(m_lastMoveOurs, false) || !m_pending.isEmpty())) {
            // The window system's placement of a window it maps, and its answer to a place or size asked for, may
            // put the frame elsewhere than asked: it is kept on the screen. A place it reports unasked is the
            // user's.
            place();
        } else if (event->type() == QEvent::Move && event->spontaneous()) {
            m_userPlaced = true;
        }
    }

    // The window system reports every size it gives the window to the window's handle, also one that is just what
    // was asked for (the widget hears only of sizes it does not have already): watched there, each report can be
    // matched with what the program asked.
    void watchWindowSystem() {
        QWindow* handle = m_window->windowHandle();
        if (!handle || handle == m_watched)
            return;
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = handle;
        handle->installEventFilter(this);
    }

    // Whose size the window has now, decided by what happened, not by how long the window system took to answer.
    // The window system answers each size asked for, in order: a report of a size we asked for is ours (however
    // late, and however many sizes were asked for since); a report of another size while a request is unanswered
    // (or the window is being mapped) is the manager's adjustment of it to its own steps or limits, still ours. A
    // size reported while nothing is asked comes from the user dragging the frame.
    void noteWindowSystem(QEvent* event) {
        if (event->type() == QEvent::Expose && m_watched->isExposed()) {
            m_mapping = false;
            return;
        }
        if (event->type() == QEvent::Move && event->spontaneous() && m_movesPending > 0) {
            --m_movesPending;
            m_lastMoveOurs = true;
            return;
        }
        if (event->type() != QEvent::Resize || !event->spontaneous())
            return;
        const auto* resize = static_cast<QResizeEvent*>(event);
        const QSize now = resize->size();
        m_staleReport = false;
        if (const qsizetype at = m_pending.indexOf(now); at >= 0) {
            m_pending.remove(0, at + 1);
            m_staleReport = !m_pending.isEmpty();
        } else if (!m_pending.isEmpty()) {
            m_pending.removeFirst();
        } else if (!m_mapping && now != resize->oldSize() && now != m_answered) {
            // The window system may tell a size twice, from one answer: told again, it is still that answer.
            m_window->setProperty(USER_SIZED_PROPERTY, true);
            m_lastReportOurs = false;
            return;
        }
        m_answered = now;
        m_lastReportOurs = true;
    }

    // A size the shown window was given, which the window system is yet to answer.
    void noteAsked(QSize size) {
        if (!m_watched || (!m_pending.isEmpty() && m_pending.last() == size))
            return;
        m_pending.append(size);
        // Never unbounded, whatever a window system leaves unanswered.
        if (m_pending.size() > 16)
            m_pending.removeFirst();
    }

    // Another part of the program that sets a size sets it on purpose: it is kept.
    void noteProgramResize() {
        const QSize now = m_window->size();
        // The size asked for last, given back after a late answer to an earlier one, is the program's own.
        if (m_asked.isValid() && now != m_asked.expandedTo(m_window->minimumSize()) && now != m_answered &&
            (m_pending.isEmpty() || now != m_pending.last()))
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
        // Shown, the window hears of its new size at once and notes it as asked (noteWindow).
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
        // A frame not known yet: a title bar and thin borders, as screen_room leaves room for, below and right of
        // the place the window is at.
        const QMargins known = knownFrame(m_window);
        if (known.isNull())
            lookForFrameLater();
        const QMargins margins = known.isNull() ? QMargins(2, 38, 2, 2) : known;
        const QPoint frameOffset(known.left(), known.top());
        const QRect inner = m_window->geometry();
        QRect frame(inner.topLeft() - frameOffset, inner.size().grownBy(margins));
        if (!m_placed && !m_window->testAttribute(Qt::WA_Moved) && !qobject_cast<QDialog*>(m_window) &&
            !m_window->parentWidget())
            frame.moveCenter(screenRect.center());
        // A dialog that neither the program nor the user placed stays centred on the window it belongs to as its
        // content changes its size: grown from its corner, it drifted towards an edge of the screen.
        if (const QWidget* owner = m_window->parentWidget() ? m_window->parentWidget()->window() : nullptr;
            owner && owner->isVisible() && qobject_cast<QDialog*>(m_window) && !m_userPlaced &&
            !m_window->testAttribute(Qt::WA_Moved))
            frame.moveCenter(owner->frameGeometry().center());
        m_placed = true;
        if (frame.right() > screenRect.right())
            frame.moveRight(screenRect.right());
        if (frame.bottom() > screenRect.bottom())
            frame.moveBottom(screenRect.bottom());
        if (frame.left() < screenRect.left())
            frame.moveLeft(screenRect.left());
        if (frame.top() < screenRect.top())
            frame.moveTop(screenRect.top());
        // Placed by its inside, with the frame measured here: a move by the frame's corner would go by the
        // widget's note of the frame, which may still be none.
        if (const QPoint to = frame.topLeft() + frameOffset; to != inner.topLeft()) {
            // Answered by the window system like a size asked for; never counted without bound.
            if (m_watched)
                m_movesPending = std::min(m_movesPending + 1, 4);
            // The sizer's own move is no choice of place: the window still follows the rule afterwards.
            const bool placedBefore = m_window->testAttribute(Qt::WA_Moved);
            m_window->setGeometry(QRect(to, inner.size()));
            m_window->setAttribute(Qt::WA_Moved, placedBefore);
        }
    }

    QWidget* m_window;
    QSize m_least;
    QSize m_asked;
    QSize m_answered;
    // The window's handle, where the window system's reports are read.
    QPointer<QWindow> m_watched;
    // Sizes asked for while shown that the window system has not answered yet, oldest first.
    QList<QSize> m_pending;
    // Shown and not yet on the screen: the window system may still choose its own size and place.
    bool m_mapping = false;
    // Whether the size the window system last reported was its answer to the program, and whether to an earlier
    // size than the one asked for last.
    bool m_lastReportOurs = false;
    bool m_staleReport = false;
    // Places asked for while shown that the window system has not answered yet, and whether its last report of a
    // place was such an answer.
    int m_movesPending = 0;
    bool m_lastMoveOurs = false;
    // The frame the window was last placed with, as the window system told it.
    QMargins m_placedFrame;
    bool m_placed = false;
    // Moved by the user (a place the window system reported unasked).
    bool m_userPlaced = false;
    // Looks for a frame not known yet, since the window was last shown: about 5 s at most (none comes where there
    // is no window manager).
    static constexpr int FRAME_POLLS = 50;
    static constexpr int FRAME_POLL_MS = 100;
    int m_framePolls = 0;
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

class PageStackLayout : public QStackedLayout {
public:
    using QStackedLayout::QStackedLayout;

    int minimumHeightForWidth(int width) const override {
        int least = minimumSize().height();
        for (int i = 0; i < count(); ++i) {
            const QWidget* page = widget(i);
            if (!page)
                continue;
            if (const QLayout* layout = page->layout(); layout && layout->hasHeightForWidth())
                least = std::max(least, layout->totalMinimumHeightForWidth(width));
            else if (page->hasHeightForWidth())
                least = std::max(least, page->heightForWidth(width));
        }
        return least;
    }
};

} // namespace

QStackedLayout* page_stack(QWidget* host) {
    auto* stack = new PageStackLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    return stack;
}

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
