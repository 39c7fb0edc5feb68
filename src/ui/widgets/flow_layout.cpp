#include "ui/widgets/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace vonnel {

FlowLayout::FlowLayout(QWidget* parent, int margin, int spacing)
    : QLayout(parent), m_hSpacing(spacing), m_vSpacing(spacing) {
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

int FlowLayout::count() const {
    return int(m_items.size());
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    return _do_layout(QRect(0, 0, width, 0), true);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _do_layout(rect, false);
}

QSize FlowLayout::sizeHint() const {
    // A few items a line: one item wide, a window with nothing wider in it would stack them in a column.
    constexpr int PER_LINE = 4;
    int width = 0;
    int line = 0;
    int onLine = 0;
    for (QLayoutItem* item : m_items) {
        if (!item->widget())
            continue;
        if (onLine == PER_LINE) {
            width = std::max(width, line);
            line = 0;
            onLine = 0;
        }
        line += (onLine ? m_hSpacing : 0) + item->sizeHint().width();
        ++onLine;
    }
    width = std::max(width, line);
    const QMargins m = contentsMargins();
    width = std::max(width + m.left() + m.right(), minimumSize().width());
    return QSize(width, heightForWidth(width));
}

QSize FlowLayout::minimumSize() const {
    int w = 0;
    int h = 0;
    for (QLayoutItem* item : m_items) {
        const QSize s = item->minimumSize();
        w = std::max(w, s.width());
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

int FlowLayout::_do_layout(const QRect& rect, bool test_only) const {
    return doLayout(rect, test_only, nullptr);
}

int FlowLayout::whole_lines_height(int width, int limit) const {
    QList<int> bottoms;
    doLayout(QRect(0, 0, width, 0), true, &bottoms);
    const int margin = contentsMargins().bottom();
    int height = limit;
    for (int bottom : bottoms)
        if (bottom + margin <= limit)
            height = bottom + margin;
    return height;
}

int FlowLayout::doLayout(const QRect& rect, bool test_only, QList<int>* lineBottoms) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    bool lineHasItem = false;
    for (QLayoutItem* item : m_items) {
        if (!item->widget())
            continue;
        const QSize hint = item->sizeHint();
        int nextX = x + hint.width() + m_hSpacing;
        // An item fits while its last column is inside the area (right() is the area's last column).
        if (x + hint.width() > area.right() + 1 && lineHasItem) {
            if (lineBottoms)
                lineBottoms->append(y + lineHeight - rect.y());
            x = area.x();
            y = y + lineHeight + m_vSpacing;
            nextX = x + hint.width() + m_hSpacing;
            lineHeight = 0;
        }
        if (!test_only)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x = nextX;
        lineHeight = std::max(lineHeight, hint.height());
        lineHasItem = true;
    }
    if (lineBottoms && lineHasItem)
        lineBottoms->append(y + lineHeight - rect.y());
    return y + lineHeight - rect.y() + m.bottom();
}

} // namespace vonnel
