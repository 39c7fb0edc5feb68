#pragma once

class QBoxLayout;
class QVBoxLayout;

namespace vonnel {

// Adds a frameless, vertically scrolling area to outer (taking its stretch) and returns the column layout
// inside it. Forms whose groups outgrow a small screen at large fonts put the groups there and keep their
// summary and buttons in outer, always in view.
QVBoxLayout* add_scrolling_column(QBoxLayout* outer);

} // namespace vonnel
