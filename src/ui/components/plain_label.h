#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vonnel {

// A label that shows its text as plain text: names, subjects and addresses are the user's own and never markup.
QLabel* plain_label(const QString& text, QWidget* parent);

} // namespace vonnel
