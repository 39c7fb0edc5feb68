#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace vonnel::test {

// The controls of a shown window in reading order: buttons, fields, lists, tab bars and links that are visible,
// enabled and meant for the user, each taken whole (a spin box, not its line edit). Reading order goes row by row,
// left to right, within each container before the next, so that the controls of a group stay together. Of an
// exclusive group of radio buttons only the first stands for the group: Tab enters it once, the arrows move within.
QList<QWidget*> controls_in_reading_order(QWidget* window);

// The name a screen reader announces for a control: its accessible name, the text of the label that is its buddy,
// or its own text (buttons, links, tab bars). Empty when it has none.
QString spoken_name(const QWidget* control);

// What is wrong with the way the keyboard moves through a shown, active window. Focus starts on the first field
// (or, where the window has none, on its default button); Tab from there visits every control once, in reading
// order, and comes back to the start; it never stops on anything that is no control (a scroll area, a panel), nor on
// a control without a spoken name; a stop inside a scroll area is scrolled into view. Empty when all holds.
QStringList focus_chain_problems(QWidget* window);

// What goes wrong when F1 is pressed in a shown window, from the field that has the focus, through the road the
// application gives F1 in its dialogs: the user guide must open at the section anchor (and, for an empty anchor, stay
// where it was). Empty when it does.
QStringList help_key_problems(QWidget* window, const QString& anchor);

// Tab pressed from the window's focus, round the window once (at most `limit` presses), as a screen reader user
// meets it: each press after which the focus stays where it was (a stop inside a control, such as a link of a
// document, that says nothing) and each stop without a spoken name. Empty when all holds.
QStringList silent_tab_stops(QWidget* window, int limit = 200);

// The stops of Tab from the window's focus, one round, as "Class#name \"text\"" texts: for messages and debugging.
QStringList focus_chain(QWidget* window);

} // namespace vonnel::test
