#pragma once

class QScrollArea;
class QWidget;

namespace vonnel {

// Puts the controls inside container where container itself stands in Tab's order, in the order they were made.
// Qt appends a widget to its window's Tab order when it is made: fields made once the window stands (a template's
// fields, a rule's row, a tag's chip, a gallery's cards) would otherwise come after the window's buttons. Every
// rebuild of a container calls it once the new content stands, at once: a Tab pressed next finds it in its place.
void place_in_tab_order(QWidget* container);

// Scrolls area to whatever in it gets the focus, however the focus came (Tab from outside the area, a wrap of the
// Tab order, a click, a shortcut): Qt scrolls only for Tab from inside. Nested areas scroll innermost first. The
// area itself takes no focus.
void keep_focus_in_view(QScrollArea* area);

// Gives the focus to the first field in container that can take it (a push button is no field); false when it
// holds none.
bool focus_first_field(QWidget* container);

} // namespace vonnel
