#pragma once

#include <QString>
#include <QStyle>

class QLabel;
class QWidget;

namespace vonnel {

// A label that shows its text as plain text: names, subjects and addresses are the user's own and never markup.
QLabel* plain_label(const QString& text, QWidget* parent);

// label and field side by side in one widget, which a wrapping row keeps together; gap is the room after the field.
QWidget* labelled_field(QLabel* label, QWidget* field, QWidget* parent, int gap = 0);

// A mark drawn as the style's standard icon, side pixels square at the size in force, with its meaning as tooltip
// and accessible name. Emoji marks show as empty boxes on desktops without a colour-emoji font.
QLabel* icon_label(QStyle::StandardPixmap icon, int side, const QString& meaning, QWidget* parent);
// Shows the icon in a label icon_label made (or any label).
void set_label_icon(QLabel* label, QStyle::StandardPixmap icon, int side, const QString& meaning);

} // namespace vonnel
