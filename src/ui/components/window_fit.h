#pragma once

class QWidget;

namespace vonnel {

// Sizes a dialog that fits its size to its contents: its minimum is what the layout needs (word-wrapped texts
// included, which a layout's own minimum leaves out) and it opens at its preferred size as far as the screen
// allows. Qt itself opens such a window at most two thirds of the screen high and lets it shrink until
// wrapped texts overlap what follows them.
void fit_window_to_contents(QWidget* window);

} // namespace vonnel
