#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vonnel::test {

// What is wrong with a shown window's layout: larger than the 1280x800 screen, two visible sibling widgets
// overlapping, or a label with less room than its text needs. Empty when the layout is sound.
QStringList layout_problems(QWidget* window);

// Shows the window, checks its layout and saves its picture as VONNEL_BINARY_DIR/<name>.png.
QStringList show_check_and_save(QWidget* window, const QString& name);

} // namespace vonnel::test
