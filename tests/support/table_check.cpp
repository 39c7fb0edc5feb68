/*
 * Measures a laid-out table and returns a sentence for each way in which its content does not fit;
 * an empty list means that no problem was found. It checks sideways scrolling first, then each
 * visible column and its title, then the cells of the rows in view. Sizes are read from the live
 * widget, so the table must have its final size and layout before the call.
 */
#include "support/table_check.h"

#include "ui/components/column_fitter.h"

#include <QtWidgets>

namespace vonnel::test {

namespace {

// The text a shortened cell shows, as its delegate shortens it.
QString shownText(const QTableView* table, const QModelIndex& index, int room) {
    const QFontMetrics metrics(table->font());
    const QString text = index.data().toString();
    QStringList neighbours;
    // The first row has no row above and the last none below; siblingAtRow() then gives an invalid
    // index, which is left out.
    for (const int row : {index.row() - 1, index.row() + 1})
        if (const QModelIndex near = index.siblingAtRow(row); near.isValid())
            neighbours << near.data().toString();
    return distinguishing_elide(text, neighbours, metrics, room);
}

} // namespace

QStringList table_fit_problems(QTableView* table) {
    QStringList out;
    QHeaderView* header = table->horizontalHeader();
    const QAbstractItemModel* model = table->model();
    const QRect view = table->viewport()->rect();
    // Lists the visible columns for the messages, as in "Name=120, Email=200 in 640 px".
    const auto sizes = [&] {
        QStringList parts;
        for (int c = 0; c < header->count(); ++c)
            if (!header->isSectionHidden(c))
                parts << QStringLiteral("%1=%2")
                             .arg(model->headerData(c, Qt::Horizontal).toString())
                             .arg(header->sectionSize(c));
        return parts.join(QStringLiteral(", ")) + QStringLiteral(" in %1 px").arg(view.width());
    };
    if (table->horizontalScrollBar()->maximum() > 0)
        out << QStringLiteral("scrolls %1 px sideways: %2").arg(table->horizontalScrollBar()->maximum()).arg(sizes());
    // Titles are measured in bold, whatever weight the header's own font has.
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics titleMetrics(bold);
    const QFontMetrics metrics(table->font());
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        const int left = header->sectionViewportPosition(c);
        if (left < 0 || left + header->sectionSize(c) > view.width())
            out << QStringLiteral("column \"%1\" is out of view: %2")
                       .arg(model->headerData(c, Qt::Horizontal).toString(), sizes());
        // The title, wrapped at what its section leaves it.
        const QString title = model->headerData(c, Qt::Horizontal).toString();
        // What the size hint adds to the bare title is taken as the space around the text. A hint
        // of 130 px for a title 100 px wide gives 30, so a 90 px section leaves 60 px for the
        // text. The maximum keeps a hint smaller than the title from giving a negative margin.
        const int around = std::max(0, header->sectionSizeHint(c) - titleMetrics.horizontalAdvance(title));
        const QRect needed =
            titleMetrics.boundingRect(QRect(0, 0, header->sectionSize(c) - around, 10000), Qt::TextWordWrap, title);
        // Word wrapping breaks only between words, so a single word wider than the space is cut
        // even when the height is enough.
        for (const QString& word : title.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (titleMetrics.horizontalAdvance(word) > header->sectionSize(c) - around)
                out << QStringLiteral("title \"%1\" is cut: %2").arg(title, sizes());
        // The same reckoning for the height: with a hint of 28 px and a line of 16 px, 12 px are
        // added, so a title of two lines, 32 px high, needs a header of 44 px.
        if (needed.height() + (header->sizeHint().height() - titleMetrics.height()) > header->height())
            out << QStringLiteral("title \"%1\" takes %2 px of a %3 px high header")
                       .arg(title)
                       .arg(needed.height())
                       .arg(header->height());
    }
    for (int r = 0; r < model->rowCount(); ++r) {
        const QRect rowRect(0, table->rowViewportPosition(r), view.width(), table->rowHeight(r));
        // Rows scrolled out of view are skipped, so the result depends on the scroll position; a
        // row partly in view is checked.
        if (!view.intersects(rowRect))
            continue;
        for (int c = 0; c < header->count(); ++c) {
            if (header->isSectionHidden(c))
                continue;
            const QModelIndex index = model->index(r, c);
            const QString text = index.data().toString();
            const QRect cell = table->visualRect(index);
            const int room = cell.width() - 6; // the style's text margins, three pixels a side
            if (metrics.horizontalAdvance(text) <= room)
                continue;
            // A column with its own delegate, or a table without word wrap, is judged by its
            // shortened text; the other cells are judged by their wrapped height below.
            if (table->itemDelegateForColumn(c) || !table->wordWrap()) {
                // Shortened on one line: it must not read like its neighbour.
                const QString shown = shownText(table, index, room);
                for (const int row : {r - 1, r + 1}) {
                    const QModelIndex near = index.siblingAtRow(row);
                    // Equal full texts may look alike. Only different texts that shorten to the
                    // same one are a problem, because the reader could not tell the rows apart.
                    if (near.isValid() && near.data().toString() != text && shownText(table, near, room) == shown)
                        out << QStringLiteral("rows %1 and %2 both read \"%3\"").arg(r).arg(row).arg(shown);
                }
                continue;
            }
            // Breaking anywhere lets even a long word without spaces wrap, so only the height can
            // fall short. The 100000 px merely leave the height unlimited.
            const QRect wrapped =
                metrics.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere, text);
            if (wrapped.height() > cell.height())
                out << QStringLiteral("row %1 \"%2\" is cut: %3").arg(r).arg(text.left(40), sizes());
        }
    }
    // Two words too wide in the same title produce the same sentence twice; one is kept.
    out.removeDuplicates();
    return out;
}

} // namespace vonnel::test
