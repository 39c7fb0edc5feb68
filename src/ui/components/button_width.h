#pragma once

class QPushButton;

namespace vonnel {

// Holds button at the given width, or at the width its text, icon and the style's margins take when that is
// more: a larger font or a theme with more padding would otherwise cut the text. Kept up to date as the
// button's font and style change.
void keep_button_width(QPushButton* button, int width);

// The width the button's text, icon and the style's margins take. The button's own size hint cannot serve: it
// also holds the style's smallest width for any button with text (80 px in Fusion), more than "X" needs.
int push_button_text_need(const QPushButton* button);

} // namespace vonnel
