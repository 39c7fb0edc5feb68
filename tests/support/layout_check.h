#pragma once

#include <QString>

class QWidget;

namespace vonnel::test {

// Empty when the window fits in 1280x800 and no two visible sibling widgets overlap; otherwise what is wrong.
QString layoutProblems(QWidget* window);

} // namespace vonnel::test
