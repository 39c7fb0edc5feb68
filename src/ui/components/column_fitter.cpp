#include "ui/components/column_fitter.h"

#include <QAbstractItemDelegate>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>

namespace vonnel {

ColumnFitter::ColumnFitter(QTableView* table, QList<int> stretchColumns)
    : QObject(table), m_table(table), m_stretch(std::move(stretchColumns)) {
    QHeaderView* h = table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    table->setWordWrap(true);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->viewport()->installEventFilter(this);
    h->installEventFilter(this);
    if (table->model())
        connect(table->model(), &QAbstractItemModel::modelReset, this, &ColumnFitter::measure);
}

void ColumnFitter::measure() {
    QHeaderView* h = m_table->horizontalHeader();
    const QAbstractItemModel* model = m_table->model();
    const QFontMetrics metrics(m_table->font());
    QStyleOptionViewItem option;
    option.initFrom(m_table);
    option.font = m_table->font();
    m_widths.clear();
    for (int c = 0; model && c < h->count(); ++c) {
        if (h->isSectionHidden(c))
            continue;
        int longestWord = 0;
        int longestText = 0;
        int widest = 0; // the delegate's own measure of a cell on one line: the text and the cell's margins
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            const QString text = index.data().toString();
            longestText = std::max(longestText, metrics.horizontalAdvance(text));
            for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
            widest = std::max(widest, m_table->itemDelegateForIndex(index)->sizeHint(option, index).width());
        }
        // Wrapped painting breaks a line a few pixels before the one-line measure would: keep that slack.
        const int margins = std::max(0, widest - longestText) + metrics.averageCharWidth();
        const int least = std::max(h->sectionSizeHint(c), longestWord + margins);
        m_widths.append({c, least, std::max(least, longestText + margins)});
    }
    fit();
}

void ColumnFitter::fit() {
    const int room = m_table->viewport()->width();
    int leastSum = 0;
    int wholeSum = 0;
    for (const ColumnWidths& w : m_widths) {
        leastSum += w.least;
        wholeSum += w.whole;
    }
    QList<int> widths;
    QList<int> stretch; // positions in widths
    for (const ColumnWidths& w : m_widths) {
        if (m_stretch.contains(w.column))
            stretch << int(widths.size());
        widths << (wholeSum <= room ? w.whole : w.least);
    }
    if (wholeSum <= room) {
        const int extra = room - wholeSum;
        for (int i = 0; i < stretch.size(); ++i)
            widths[stretch[i]] += extra / int(stretch.size()) + (i == 0 ? extra % int(stretch.size()) : 0);
    } else if (leastSum < room) {
        const int extra = room - leastSum;
        const int lacking = wholeSum - leastSum;
        int given = 0;
        for (int i = 0; i < widths.size(); ++i) {
            const int share = int(qint64(m_widths[i].whole - m_widths[i].least) * extra / lacking);
            widths[i] += share;
            given += share;
        }
        if (!stretch.isEmpty())
            widths[stretch.first()] += extra - given; // what rounding left
    }
    QHeaderView* h = m_table->horizontalHeader();
    for (int i = 0; i < widths.size(); ++i)
        h->resizeSection(m_widths[i].column, widths[i]);
    m_table->resizeRowsToContents(); // the wrapped rows' heights follow the new widths now, not on a later pass
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport() && event->type() == QEvent::Resize)
        fit();
    // Titles and texts take other widths in another font or header style.
    if (watched == m_table->horizontalHeader() &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        measure();
    return false;
}

} // namespace vonnel
