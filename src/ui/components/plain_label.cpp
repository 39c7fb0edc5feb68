#include "ui/components/plain_label.h"

#include <QLabel>

namespace vonnel {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace vonnel
