#pragma once

#include <QString>
#include <QStyle>

class QLabel;
class QWidget;

namespace vonnel {

// A label that shows its text as plain text: names, subjects and addresses are the user's own and never markup.
QLabel* plain_label(const QString& text, QWidget* parent);

// Ties label to the control it names: its buddy (its mnemonic moves there) and the control's accessible name, which
// lists and tables take from nowhere else (a screen reader gives them no buddy's text).
void name_by_label(QLabel* label, QWidget* control);

// Makes a text one the keyboard reaches: Tab stops at it, a screen reader reads it, and the scroll area around it
// brings it into view. For what the user must read in a body that may scroll, such as a warning below the fold.
void make_keyboard_readable(QLabel* label);

// label and field side by side in one widget, which a wrapping row keeps together; gap is the room after the field.
QWidget* labelled_field(QLabel* label, QWidget* field, QWidget* parent, int gap = 0);

// A mark drawn as the style's standard icon, side pixels square at the size in force, with its meaning as tooltip
// and accessible name. Emoji marks show as empty boxes on desktops without a colour-emoji font.
QLabel* icon_label(QStyle::StandardPixmap icon, int side, const QString& meaning, QWidget* parent);
// Shows the icon in a label icon_label made (or any label).
void set_label_icon(QLabel* label, QStyle::StandardPixmap icon, int side, const QString& meaning);

} // namespace vonnel
