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

// A scroll area without a horizontal bar that is never narrower than its content's minimum, so nothing in it
// is cut off at the right, and that asks for its content's whole height.
QScrollArea* new_column_scroll_area(QWidget* parent);

} // namespace vonnel
