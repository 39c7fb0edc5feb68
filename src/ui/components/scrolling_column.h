#pragma once

class QBoxLayout;
class QScrollArea;
class QWidget;
class QVBoxLayout;

namespace vonnel {

// Adds a frameless, vertically scrolling area to outer (taking its stretch) and returns the column layout
// inside it. Forms whose groups outgrow a small screen at large fonts put the groups there and keep their
// summary and buttons in outer, always in view.
QVBoxLayout* add_scrolling_column(QBoxLayout* outer);

// A frameless scroll area holding content that asks for all of the content's size, so that a window fitted to it
// shows it whole where the screen has room, and that scrolls either way where the screen is too small for it.
QScrollArea* new_whole_scroll_area(QWidget* content, QWidget* parent);

// A frameless scroll area holding content that it shows whole, asking for the content's minimum as its own, as
// long as the window has room; where a window kept inside a small screen gives it less (large fonts), it scrolls.
QScrollArea* new_page_scroll_area(QWidget* content, QWidget* parent);

// A scroll area without a horizontal bar that is never narrower than its content's minimum, so nothing in it
// is cut off at the right, and that asks for its content's whole height.
QScrollArea* new_column_scroll_area(QWidget* parent);

} // namespace vonnel
