#pragma once

#include <QStringList>

class QTableView;

namespace vonnel::test {

// What a shown table fails to show in the room it has: a column out of view or the table scrolling sideways, a
// title cut (wrapped, it must fit the header's height), a cell of a row in view whose text, wrapped at its
// column's width, is taller than its row, and a shortened cell (one whose text does not fit on its line unwrapped)
// that shows the same as the cell beside it above or below. Empty when all holds.
QStringList table_fit_problems(QTableView* table);

} // namespace vonnel::test
