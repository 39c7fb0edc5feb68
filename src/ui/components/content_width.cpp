#include "ui/components/content_width.h"

#include <QSizePolicy>
#include <QWidget>

namespace vonnel {

void keep_content_width(QWidget* widget, int floor) {
    // A fixed policy gives the widget its hint, never less than its minimum.
    widget->setMinimumWidth(floor);
    widget->setSizePolicy(QSizePolicy::Fixed, widget->sizePolicy().verticalPolicy());
}

} // namespace vonnel
