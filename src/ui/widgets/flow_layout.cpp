/*
 * Arranges items in lines that wrap at the right edge. All line breaking is done in doLayout:
 * setGeometry runs it to move the items, while heightForWidth and whole_lines_height run it only
 * to measure, so the measured height agrees with the later placement. sizeHint and minimumSize
 * work from the items' own sizes. Items that are empty are left out of the arrangement and take no
 * spacing.
 */
#include "ui/widgets/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace vonnel {

FlowLayout::FlowLayout(QWidget* parent, int margin, int spacing)
    : QLayout(parent), m_hSpacing(spacing), m_vSpacing(spacing) {
    setContentsMargins(margin, margin, margin, margin);
}

FlowLayout::~FlowLayout() {
    // The layout owns its items. takeAt(0) returns null once the list is empty, which ends the
    // loop.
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
    // Qt walks a layout by raising the index until it gets null, so an index past the end must be
    // answered and not treated as an error.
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
        if (!item->widget() || item->isEmpty())
            continue;
        // Six items 50 wide with spacing 6 make a full line of 4 * 50 + 3 * 6 = 218 and a second
        // of 106, so the width is 218 before margins.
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
    // At the narrowest each line holds one item, so the widest minimum and the tallest minimum are
    // enough, even when they come from different items.
    int w = 0;
    int h = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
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

void FlowLayout::set_line_alignment(Qt::Alignment alignment) {
    m_lineAlignment = alignment;
    invalidate();
}

int FlowLayout::doLayout(const QRect& rect, bool test_only, QList<int>* lineBottoms) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    // An item wider than the whole line gets the line, as a box layout would give it, never less than its minimum.
    const auto widthOf = [&area](QLayoutItem* item) {
        return std::max(item->minimumSize().width(), std::min(item->sizeHint().width(), area.width()));
    };
    struct Placed {
        QLayoutItem* item;
        QRect geometry;
    };
    QList<Placed> line;
    int y = area.y();
    int lineHeight = 0;
    const auto endLine = [&] {
        if (line.isEmpty())
            return;
        // QRect::right() is the last column inside the rectangle, x + width - 1, hence the + 1 to
        // get the used width.
        const int used = line.last().geometry.right() + 1 - area.x();
        const int shift = m_lineAlignment & Qt::AlignRight ? std::max(0, area.width() - used) : 0;
        if (!test_only)
            for (const Placed& p : line)
                p.item->setGeometry(p.geometry.translated(shift, 0));
        if (lineBottoms)
            lineBottoms->append(y + lineHeight - rect.y());
        y += lineHeight + m_vSpacing;
        line.clear();
        lineHeight = 0;
    };
    for (QLayoutItem* item : m_items) {
        if (!item->widget() || item->isEmpty())
            continue;
        const QSize size(widthOf(item), item->sizeHint().height());
        const int x = line.isEmpty() ? area.x() : line.last().geometry.right() + 1 + m_hSpacing;
        // An item fits while its last column is inside the area (right() is the area's last column).
        if (!line.isEmpty() && x + size.width() > area.right() + 1) {
            // Closing the line moves y down, so it has to happen before the new item's rectangle
            // is built. The first item of a line skips this test and is placed even when it is too
            // wide.
            endLine();
            line.append({item, QRect(QPoint(area.x(), y), size)});
        } else {
            line.append({item, QRect(QPoint(x, y), size)});
        }
        lineHeight = std::max(lineHeight, size.height());
    }
    const bool any = !line.isEmpty();
    endLine();
    return (any ? y - m_vSpacing : y) - rect.y() + m.bottom();
}

} // namespace vonnel
