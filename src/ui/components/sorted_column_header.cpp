/*
 * Gives columns without the sort arrow a narrower content size than the base class does. The style
 * measures the same section with and without the arrow, and the difference is taken off the base
 * size.
 */
#include "ui/components/sorted_column_header.h"

#include <QIcon>
#include <QPixmap>
#include <QStyleOptionHeader>
#include <algorithm>

namespace vonnel {

SortedColumnHeader::SortedColumnHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // As a table view's own header is.
    setSectionsClickable(true);
    setHighlightSections(true);
}

QSize SortedColumnHeader::sectionSizeFromContents(int logicalIndex) const {
    const QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    const QAbstractItemModel* m = model();
    // The base size stands where there is nothing to take off: the sorted column needs its arrow,
    // and a size hint from the model is returned by the base class as it is, with no arrow room
    // added.
    if (!m || !isSortIndicatorShown() || logicalIndex == sortIndicatorSection() ||
        m->headerData(logicalIndex, orientation(), Qt::SizeHintRole).isValid())
        return size;
    // The section as the style measures it, once with the arrow and once without; the header measures titles bold.
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.section = logicalIndex;
    const QVariant fontData = m->headerData(logicalIndex, orientation(), Qt::FontRole);
    QFont bold = fontData.canConvert<QFont>() ? qvariant_cast<QFont>(fontData) : font();
    bold.setBold(true);
    option.fontMetrics = QFontMetrics(bold);
    option.text = m->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant decoration = m->headerData(logicalIndex, orientation(), Qt::DecorationRole);
    option.icon = qvariant_cast<QIcon>(decoration);
    if (option.icon.isNull())
        option.icon = qvariant_cast<QPixmap>(decoration);
    option.sortIndicator = QStyleOptionHeader::SortDown;
    const QSize withArrow = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    option.sortIndicator = QStyleOptionHeader::None;
    const QSize withoutArrow = style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), this);
    // If the base size is 120 and the style gives 110 with the arrow and 94 without, the column
    // asks for 104. The max keeps the column from growing should a style measure less with the
    // arrow.
    return {size.width() - std::max(0, withArrow.width() - withoutArrow.width()), size.height()};
}

} // namespace vonnel
