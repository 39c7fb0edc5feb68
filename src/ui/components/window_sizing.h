#pragma once

#include <QSize>

class QScrollArea;
class QStackedLayout;
class QWidget;

namespace vonnel {

// How every window is sized. It opens at its layout's preferred size (height for width included), bounded by the
// available screen. When its content asks for another size later (a choice that shows more fields, or fewer), it
// follows, never past the screen, unless the user has resized it. What does not fit scrolls inside one
// scroll_body around the page or the dialog's body; the dialog's buttons stay outside it. A window whose main
// content has no size of its own to ask for (a document, a list) opens at least at `least` where the screen has room.
void size_to_screen(QWidget* window, QSize least = QSize());

// A frameless scroll area around body that asks for all of it and fills its viewport, never below what it needs at
// that width; shrunk, it keeps the body's widest row that cannot wrap and its tallest control, each reached whole.
// A body (of a stack of pages, the page on show) that holds a scroll area of its own is not scrolled again: it
// fills the viewport, with no bars around it, and the area asks for the body's least size.
QScrollArea* scroll_body(QWidget* body, QWidget* parent = nullptr);

// A stack of pages on host, one on show at a time as in a QStackedWidget, whose least height at a width is the
// least its pages need there: Qt's own stack gives the height they prefer, which for a page that scrolls its body
// is all of the body, so that a window of such pages could never be shorter than its whole content.
QStackedLayout* page_stack(QWidget* host);

// The largest size a window may take so that it fits, frame and title bar included, on the screen it is on.
QSize screen_room(const QWidget* window);

} // namespace vonnel
