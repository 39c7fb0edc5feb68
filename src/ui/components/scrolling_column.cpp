#include "ui/components/scrolling_column.h"

#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace vonnel {

namespace {

// Never narrower than its column, which has no horizontal bar to reach a cut-off part; it asks for the
// column's whole height and lets the window decide how much of it there is room for. Held at its content's height
// as well, it scrolls only where a window kept inside the screen gives it less than its minimum.
class ColumnScrollArea : public QScrollArea {
public:
    explicit ColumnScrollArea(QWidget* parent, bool holdHeight = false)
        : QScrollArea(parent), m_holdHeight(holdHeight) {}

    QSize minimumSizeHint() const override {
        const QSize base = QScrollArea::minimumSizeHint();
        if (!widget())
            return base;
        const QSize content = widget()->minimumSizeHint();
        const int height = m_holdHeight ? content.height() : tallestItem(content.width());
        return {std::max(base.width(), content.width() + barWidth()),
                std::max(base.height(), height + 2 * frameWidth())};
    }
    QSize sizeHint() const override {
        if (!widget())
            return QScrollArea::sizeHint();
        const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        return {content.width() + barWidth(), content.height()};
    }

    // Content that grows after the window is laid out (fields built for a chosen template) asks for a new layout
    // of its own only; the area's hints follow it, so that its parents make room.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == widget() && e->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, e);
    }

protected:
    // Content without a layout of its own (a stack of pages) asks its parent, the viewport.
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::viewportEvent(e);
    }

private:
    int barWidth() const { return verticalScrollBar()->sizeHint().width() + 2 * frameWidth(); }

    // However short the window, the tallest of the column's groups fits the viewport whole, measured at the
    // narrowest width, where its texts wrap to the most lines: a viewport lower than a text cuts it wherever it
    // is scrolled to.
    int tallestItem(int width) const {
        const QLayout* layout = widget()->layout();
        if (!layout)
            return 0;
        const QMargins margins = layout->contentsMargins();
        return tallestIn(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
    }

    // Groups set side by side sit in layouts of their own inside the column: each group counts alone, at the
    // narrowest width its own layout lets it have (width < 0).
    static int tallestIn(const QLayout* layout, int width) {
        int tallest = 0;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item = layout->itemAt(i);
            if (item->isEmpty())
                continue;
            if (const QLayout* inner = item->layout()) {
                tallest = std::max(tallest, tallestIn(inner, -1));
                continue;
            }
            const int w = width >= 0 ? width : item->minimumSize().width();
            tallest = std::max(tallest, item->hasHeightForWidth() ? item->minimumHeightForWidth(w)
                                                                  : item->minimumSize().height());
        }
        return tallest;
    }

    bool m_holdHeight;
};

// Asks for its content's whole size and lets the window give it less, scrolling either way as needed.
class WholeScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) + QSize(frame, frame);
    }
};

} // namespace

QScrollArea* new_whole_scroll_area(QWidget* content, QWidget* parent) {
    auto* scroll = new WholeScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

QScrollArea* new_page_scroll_area(QWidget* content, QWidget* parent) {
    auto* scroll = new ColumnScrollArea(parent, true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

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
