#pragma once

class QPushButton;

namespace vonnel {

// Holds button at the given width, or at the width its text, icon and the style's margins take when that is
// more: a larger font or a theme with more padding would otherwise cut the text. Kept up to date as the
// button's font and style change.
void keep_button_width(QPushButton* button, int width);

// Holds button at most at the given width designed for 16 points (through scaled), or at the width its text
// needs when that is more; recomputed as the font size or the theme change, so a button
// kept compact at one size is never cut at another.
void keep_button_max_width(QPushButton* button, int designWidth);

// The width the button's text, icon and the style's margins take. The button's own size hint cannot serve: it
// also holds the style's smallest width for any button with text (80 px in Fusion), more than "X" needs.
int push_button_text_need(const QPushButton* button);

} // namespace vonnel
