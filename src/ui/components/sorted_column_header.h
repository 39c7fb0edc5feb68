#pragma once

#include <QHeaderView>

namespace vonnel {

// A table's header that keeps room for the sort arrow in the sorted column alone, which is the only one the style
// draws it in: Qt's own header asks for the arrow's room in every column, which at the larger text sizes made the
// titles' least widths more than the page's table has.
class SortedColumnHeader : public QHeaderView {
public:
    explicit SortedColumnHeader(QWidget* parent = nullptr);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

} // namespace vonnel
