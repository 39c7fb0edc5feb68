#pragma once

class QPushButton;

namespace vonnel {

// Holds button at the given width, or at the width its text, icon and the style's margins take when that is
// more: a larger font or a theme with more padding would otherwise cut the text. Kept up to date as the
// button's font and style change.
void keep_button_width(QPushButton* button, int width);

} // namespace vonnel
