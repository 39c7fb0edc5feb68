#include "ui/components/column_fitter.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <utility>

namespace vonnel {

namespace {

// The width, in average characters, a shortened column keeps while others wrap.
constexpr int SHORTENED_CHARACTERS = 20;

// One line, its middle left out where the cell is short: both ends of an address tell it from the others.
class MiddleElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Where a wrapped line may break: at spaces, and after a hyphen ("Smith-" / "Jones"), as Qt's line breaking does.
const QRegularExpression& wordBreak() {
    static const QRegularExpression at(QStringLiteral("\\s+|(?<=-)"));
    return at;
}

} // namespace

ColumnFitter::ColumnFitter(QTableView* table, QList<int> stretchColumns, QList<int> shortenedColumns)
    : QObject(table), m_table(table), m_stretch(std::move(stretchColumns)), m_shortened(std::move(shortenedColumns)) {
    QHeaderView* h = table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    table->setWordWrap(true);
    // Not ResizeToContents: that measures every row on each layout. The rows in view get their heights here.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column : m_shortened)
        table->setItemDelegateForColumn(column, new MiddleElidingDelegate(this));
    table->viewport()->installEventFilter(this);
    h->installEventFilter(this);
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, &ColumnFitter::onScrolled);
    if (QAbstractItemModel* model = table->model()) {
        connect(model, &QAbstractItemModel::modelReset, this, &ColumnFitter::measure);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ColumnFitter::measure);
        connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::measure);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::measure);
        connect(model, &QAbstractItemModel::dataChanged, this, &ColumnFitter::measure);
    }
}

std::pair<int, int> ColumnFitter::rowsInView() const {
    const int rows = m_table->model() ? m_table->model()->rowCount() : 0;
    if (rows == 0)
        return {0, -1};
    const int first = std::max(0, m_table->rowAt(0));
    const int leastHeight = std::max(1, m_table->verticalHeader()->minimumSectionSize());
    return {first, std::min(rows - 1, first + m_table->viewport()->height() / leastHeight + 1)};
}

void ColumnFitter::measure() {
    m_rowMeasured.assign(size_t(m_table->model() ? m_table->model()->rowCount() : 0), false);
    m_measured = QList<Measured>(m_table->horizontalHeader()->count());
    fitToViewport();
}

bool ColumnFitter::measureInView() {
    const QAbstractItemModel* model = m_table->model();
    if (!model)
        return false;
    QHeaderView* h = m_table->horizontalHeader();
    if (m_rowMeasured.size() != size_t(model->rowCount()) || m_measured.size() != h->count()) {
        m_rowMeasured.assign(size_t(model->rowCount()), false);
        m_measured = QList<Measured>(h->count());
    }
    const QFontMetrics metrics(m_table->font());
    QStyleOptionViewItem option;
    option.initFrom(m_table);
    option.font = m_table->font();
    bool grew = false;
    const auto [first, last] = rowsInView();
    for (int r = first; r <= last; ++r) {
        if (m_rowMeasured[size_t(r)])
            continue;
        m_rowMeasured[size_t(r)] = true;
        for (int c = 0; c < h->count(); ++c) {
            if (h->isSectionHidden(c))
                continue;
            Measured& m = m_measured[c];
            const Measured before = m;
            const QModelIndex index = model->index(r, c);
            const QString text = index.data().toString();
            m.longestText = std::max(m.longestText, metrics.horizontalAdvance(text));
            for (const QString& word : text.split(wordBreak(), Qt::SkipEmptyParts))
                m.longestWord = std::max(m.longestWord, metrics.horizontalAdvance(word));
            m.widest = std::max(m.widest, m_table->itemDelegateForIndex(index)->sizeHint(option, index).width());
            grew = grew || m.longestText != before.longestText || m.longestWord != before.longestWord ||
                   m.widest != before.widest;
        }
    }
    return grew;
}

void ColumnFitter::computeWidths() {
    QHeaderView* h = m_table->horizontalHeader();
    const QFontMetrics metrics(m_table->font());
    m_widths.clear();
    for (int c = 0; c < h->count() && c < m_measured.size(); ++c) {
        if (h->isSectionHidden(c))
            continue;
        const Measured& m = m_measured[c];
        // Wrapped painting breaks a line a few pixels before the one-line measure would: keep that slack.
        const int margins = std::max(0, m.widest - m.longestText) + metrics.averageCharWidth();
        const int title = std::max(h->sectionSizeHint(c), h->minimumSectionSize());
        const int whole = std::max(title, m.longestText + margins);
        if (m_shortened.contains(c)) {
            // Most addresses are shorter than this and stay whole; longer ones lose their middle.
            const int usual = std::min(whole, std::max(title, SHORTENED_CHARACTERS * metrics.averageCharWidth()));
            m_widths.append({c, usual, whole, title});
        } else {
            const int least = std::max(title, m.longestWord + margins);
            m_widths.append({c, least, std::max(least, whole), least});
        }
    }
}

void ColumnFitter::fit() {
    computeWidths();
    const int room = m_table->viewport()->width();
    int leastSum = 0;
    int wholeSum = 0;
    int wholeUnshortened = 0; // every column whole but the shortened ones at their least
    for (const ColumnWidths& w : m_widths) {
        leastSum += w.least;
        wholeSum += w.whole;
        wholeUnshortened += m_shortened.contains(w.column) ? w.least : w.whole;
    }
    QList<int> widths;
    QList<int> stretch; // positions in widths
    for (const ColumnWidths& w : m_widths) {
        if (m_stretch.contains(w.column))
            stretch << int(widths.size());
        widths << (wholeSum <= room ? w.whole : w.least);
    }
    // Shares extra among the columns at positions by what each lacks of its whole width; rounding's rest to the
    // first stretch column.
    const auto share = [&](int extra, const QList<int>& among) {
        qint64 lacking = 0;
        for (int i : among)
            lacking += m_widths[i].whole - widths[i];
        if (lacking <= 0)
            return;
        int given = 0;
        for (int i : among) {
            const int part = int(qint64(m_widths[i].whole - widths[i]) * extra / lacking);
            widths[i] += part;
            given += part;
        }
        if (!stretch.isEmpty())
            widths[stretch.first()] += extra - given;
    };
    if (wholeSum <= room) {
        const int extra = room - wholeSum;
        for (int i = 0; i < stretch.size(); ++i)
            widths[stretch[i]] += extra / int(stretch.size()) + (i == 0 ? extra % int(stretch.size()) : 0);
    } else if (!m_shortened.isEmpty() && wholeUnshortened <= room) {
        // The other columns whole, the shortened ones sharing the rest.
        QList<int> shortened;
        for (int i = 0; i < widths.size(); ++i) {
            if (m_shortened.contains(m_widths[i].column))
                shortened << i;
            else
                widths[i] = m_widths[i].whole;
        }
        share(room - wholeUnshortened, shortened);
    } else if (leastSum < room) {
        QList<int> all;
        for (int i = 0; i < widths.size(); ++i)
            all << i;
        share(room - leastSum, all);
    } else {
        // Shortened columns give way down to their titles before the table scrolls.
        int excess = leastSum - room;
        for (int i = 0; i < widths.size() && excess > 0; ++i) {
            const int give = std::min(excess, widths[i] - m_widths[i].floor);
            widths[i] -= give;
            excess -= give;
        }
    }
    QHeaderView* h = m_table->horizontalHeader();
    m_fittedWidth = room;
    for (int i = 0; i < widths.size(); ++i)
        h->resizeSection(m_widths[i].column, widths[i]);
    fitRowHeights(); // the wrapped rows' heights follow the new widths now, not on a later pass
    // The view would set its scroll bars to the new sizes on a timer of its own: a frame painted before that
    // offered sideways scrolling the columns no longer need.
    m_table->doItemsLayout();
}

void ColumnFitter::fitRowHeights() {
    const auto [first, last] = rowsInView();
    m_rowFitted.assign(m_rowMeasured.size(), false);
    const int bottom = m_table->viewport()->height();
    // Down to the first row that, at its new height, ends below the viewport; the top row may start above it.
    for (int r = first; r <= last; ++r) {
        m_table->resizeRowToContents(r);
        if (size_t(r) < m_rowFitted.size())
            m_rowFitted[size_t(r)] = true;
        if (m_table->rowViewportPosition(r) + m_table->rowHeight(r) >= bottom)
            break;
    }
}

void ColumnFitter::run(const std::function<void()>& work) {
    if (m_fitting) {
        // Sizing sections and rows changed the viewport (a scroll bar came or went) or scrolled: fitted again
        // once this fit is done.
        m_refit = true;
        return;
    }
    m_refit = false;
    {
        const QScopedValueRollback guard(m_fitting, true);
        work();
    }
    // A scroll bar that comes with the new widths and goes with the next ones would fit for ever: a few rounds
    // settle every table.
    for (int round = 0; m_refit && round < 3; ++round) {
        m_refit = false;
        const QScopedValueRollback guard(m_fitting, true);
        measureInView(); // a taller table shows rows not measured yet
        fit();
    }
}

void ColumnFitter::fitToViewport() {
    run([this] {
        measureInView();
        fit();
    });
}

void ColumnFitter::fitRowsInView() {
    // The viewport took a width since the last fit that no fit followed (one that came in the middle of it).
    if (m_table->viewport()->width() != m_fittedWidth) {
        fitToViewport();
        return;
    }
    run([this] {
        const int bottom = m_table->viewport()->height();
        for (int r = std::max(0, m_table->rowAt(0)); r >= 0 && r < int(m_rowFitted.size()); ++r) {
            if (m_table->rowViewportPosition(r) >= bottom)
                break;
            if (!m_rowFitted[size_t(r)]) {
                if (measureInView())
                    fit();
                else
                    fitRowHeights();
                break;
            }
        }
    });
}

void ColumnFitter::onScrolled() {
    run([this] {
        if (measureInView())
            fit();
        else
            fitRowHeights();
    });
}

void ColumnFitter::watchWindow() {
    QWidget* window = m_table->window();
    QWindow* handle = window->windowHandle();
    if (window == m_window && handle == m_handle)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_window = window;
    m_handle = handle;
    m_window->installEventFilter(this);
    if (m_handle)
        m_handle->installEventFilter(this);
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table->viewport()) {
        // The columns follow the viewport's width as it changes, before anything is drawn at it.
        if (event->type() == QEvent::Resize)
            fitToViewport();
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            watchWindow();
    }
    // Whatever else moved rows into view (rows above that shrank, a row the user made shorter), none is drawn at a
    // height not fitted to it: the window is about to draw a frame, asked by the program or by the window system.
    if ((watched == m_window && event->type() == QEvent::UpdateRequest) ||
        (watched == m_handle && event->type() == QEvent::Expose))
        fitRowsInView();
    // Titles and texts take other widths in another font or header style.
    if (watched == m_table->horizontalHeader() &&
        (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange))
        measure();
    return false;
}

} // namespace vonnel
