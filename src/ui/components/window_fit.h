#pragma once

#include <QSize>

class QWidget;

namespace vonnel {

// The largest size a window may take so that it fits, frame and title bar included, on the screen it is on.
QSize screen_room(const QWidget* window);

// Sizes a dialog that fits its size to its contents: its minimum is what the layout needs (word-wrapped texts
// included, which a layout's own minimum leaves out) and it opens at its preferred size as far as the screen
// allows. Qt itself opens such a window at most two thirds of the screen high and lets it shrink until
// wrapped texts overlap what follows them. Done again when the window is first shown, unless it was resized since.
void fit_window_to_contents(QWidget* window);

// Enlarges a window that opened at a default size of its own to what its content asks for, as far as the screen
// allows: a default chosen for the usual font leaves content below the fold, or squeezed, at a larger one. Done
// again when the window is first shown, unless it was resized since.
void grow_to_contents(QWidget* window);

// Grows a window by what its scroll areas hide below their fold, as far as the screen allows: content that grew
// after the window was sized (a choice that shows more fields) is then in view where the screen has room.
void grow_to_show_hidden(QWidget* window);

// Sets the window's minimum to floor or, when more, to what its layout needs, as far as the screen allows: an
// explicit minimum otherwise replaces the layout's own and lets the window shrink until its contents overlap.
void keep_layout_minimum(QWidget* window, QSize floor);

// keep_layout_minimum with the height wrapped texts take at that width, and again whenever the contents ask
// for a new layout: a window whose contents grow after it is built (a loaded file, a longer status) otherwise
// keeps the minimum of its empty state and cuts off what no longer fits.
void follow_layout_minimum(QWidget* window, QSize floor);

// Shortens a window whose default height, with its title bar, would reach past the bottom of the screen
// (800 px high on the smallest screens we support); never below its minimum.
void keep_height_on_screen(QWidget* window);

} // namespace vonnel
