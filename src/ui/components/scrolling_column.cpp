#include "ui/components/scrolling_column.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace vonnel {

QVBoxLayout* add_scrolling_column(QBoxLayout* outer) {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(outer->spacing());
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);
    return layout;
}

} // namespace vonnel
