#include "ui/components/scrolling_column.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// Never narrower than its column, which has no horizontal bar to reach a cut-off part; it asks for the
// column's whole height and lets the window decide how much of it there is room for.
class ColumnScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize minimumSizeHint() const override {
        const QSize base = QScrollArea::minimumSizeHint();
        return {widget() ? std::max(base.width(), widget()->minimumSizeHint().width() + barWidth()) : base.width(),
                base.height()};
    }
    QSize sizeHint() const override {
        if (!widget())
            return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        return {content.width() + barWidth(), content.height()};
    }

private:
    int barWidth() const { return verticalScrollBar()->sizeHint().width() + 2 * frameWidth(); }
};

} // namespace

QScrollArea* new_column_scroll_area(QWidget* parent) {
    auto* scroll = new ColumnScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return scroll;
}

QVBoxLayout* add_scrolling_column(QBoxLayout* outer) {
    QScrollArea* scroll = new_column_scroll_area(nullptr);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(outer->spacing());
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);
    return layout;
}

} // namespace vonnel
