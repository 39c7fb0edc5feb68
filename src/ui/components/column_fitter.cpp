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
// What a column gives way down to where the table has less room than every column's least: a shortened column's
// addresses still told apart (their differing part kept), a word of that many characters before it is cut.
constexpr int SHORTENED_FLOOR_CHARACTERS = 12;
constexpr int WORD_FLOOR_CHARACTERS = 7;

const QChar ELLIPSIS(0x2026);

// Where text first differs from other, counted from its start, and from its end (as an index of text); -1 when
// they are the same.
std::pair<qsizetype, qsizetype> differences(const QString& text, const QString& other) {
    if (text == other)
        return {-1, -1};
    qsizetype front = 0;
    while (front < text.size() && front < other.size() && text[front] == other[front])
        ++front;
    qsizetype back = 0;
    while (back < text.size() && back < other.size() && text[text.size() - 1 - back] == other[other.size() - 1 - back])
        ++back;
    return {std::min(front, text.size() - 1), std::max<qsizetype>(0, text.size() - 1 - back)};
}

} // namespace

QString distinguishing_elide(const QString& text, const QStringList& neighbours, const QFontMetrics& metrics,
                             int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const auto fits = [&](const QString& candidate) { return metrics.horizontalAdvance(candidate) <= width; };
    // The middle left out, as Qt does it: told apart where what it keeps of either end differs.
    const QString middle = metrics.elidedText(text, Qt::ElideMiddle, width);
    const qsizetype cut = middle.indexOf(ELLIPSIS);
    const qsizetype head = cut < 0 ? middle.size() : cut;
    const qsizetype tail = cut < 0 ? 0 : middle.size() - cut - 1;
    qsizetype differs = -1; // the first character that tells the text from a neighbour the middle hides it from
    for (const QString& other : neighbours) {
        const auto [front, back] = differences(text, other);
        if (front < 0 || front < head || back >= text.size() - tail)
            continue;
        differs = std::max(differs, front);
    }
    if (differs < 0)
        return middle;
    // Kept: a little of the start, the difference with a character either side, and as much of the end as fits.
    const qsizetype from = std::max<qsizetype>(0, differs - 1);
    const QString window = text.mid(from, differs - from + 2);
    const QString rest = text.mid(from + window.size());
    for (const QString& start : {text.left(std::min<qsizetype>(3, from)), QString()}) {
        QString candidate = (from > 0 ? start + ELLIPSIS : QString()) + window;
        if (!rest.isEmpty()) {
            // The end shortened from its own start where it must.
            const QString end = metrics.elidedText(rest, Qt::ElideLeft, width - metrics.horizontalAdvance(candidate));
            candidate += end.isEmpty() ? QString(ELLIPSIS) : end;
        }
        if (fits(candidate))
            return candidate;
    }
    return middle;
}

namespace {

// One line, its middle left out where the cell is short: both ends of an address tell it from the others, and
// where its neighbours share both ends, the part that differs is kept.
class MiddleElidingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features &= ~QStyleOptionViewItem::WrapText;
        option->textElideMode = Qt::ElideMiddle;
        const QWidget* view = option->widget;
        if (!view || option->rect.width() <= 0 || !index.isValid())
            return;
        // The room the style leaves the text: its margins either side.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const int room = option->rect.width() - 2 * margin;
        QStringList neighbours;
        for (const int row : {index.row() - 1, index.row() + 1})
            if (const QModelIndex near = index.siblingAtRow(row); near.isValid())
                neighbours << near.data().toString();
        option->text = distinguishing_elide(option->text, neighbours, option->fontMetrics, room);
    }
};

// Where a wrapped line may break: at spaces, and after a hyphen or a slash before a letter ("Smith-" / "Jones", a
// zone's "(America/" / "New_York)"), as Qt's line breaking does; never inside a date ("2026-12-17").
const QRegularExpression& wordBreak() {
    static const QRegularExpression at(QStringLiteral("\\s+|(?<=[-/])(?=\\p{L})"));
    return at;
}

} // namespace

ColumnFitter::ColumnFitter(QTableView* table, QList<int> stretchColumns, QList<int> shortenedColumns)
    : QObject(table), m_table(table), m_stretch(std::move(stretchColumns)), m_shortened(std::move(shortenedColumns)) {
    QHeaderView* h = table->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(false);
    // A title wraps between its words where its column has less room ("Scheduled" over "For").
    h->setDefaultAlignment(Qt::Alignment::fromInt(h->defaultAlignment().toInt() | Qt::TextWordWrap));
    h->setTextElideMode(Qt::ElideNone);
    table->setWordWrap(true);
    // Not ResizeToContents: that measures every row on each layout. The rows in view get their heights here.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int column : m_shortened)
        table->setItemDelegateForColumn(column, new MiddleElidingDelegate(this));
    table->viewport()->installEventFilter(this);
    h->installEventFilter(this);
    // A header that keeps the sort arrow's room in the sorted column alone gives its titles other widths.
    connect(h, &QHeaderView::sortIndicatorChanged, this, &ColumnFitter::measure);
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

QFont ColumnFitter::titleFont() const {
    // Titles are measured bold, as the header measures them.
    QFont font = m_table->horizontalHeader()->font();
    font.setBold(true);
    return font;
}

int ColumnFitter::titleLeast(int column) const {
    QHeaderView* h = m_table->horizontalHeader();
    const QFontMetrics metrics(titleFont());
    const QString title = m_table->model()->headerData(column, Qt::Horizontal).toString();
    int longestWord = 0;
    for (const QString& word : title.split(wordBreak(), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    // The section's padding and sort indicator, around its longest word.
    const int around = std::max(0, h->sectionSizeHint(column) - metrics.horizontalAdvance(title));
    return std::max(around + longestWord, h->minimumSectionSize());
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
        const int title = titleLeast(c);
        const int whole =
            std::max({title, std::max(h->sectionSizeHint(c), h->minimumSectionSize()), m.longestText + margins});
        if (m_shortened.contains(c)) {
            // Most addresses are shorter than this and stay whole; longer ones lose their middle.
            const int usual = std::min(whole, std::max(title, SHORTENED_CHARACTERS * metrics.averageCharWidth()));
            const int floor = std::min(usual, std::max(title, SHORTENED_FLOOR_CHARACTERS * metrics.averageCharWidth()));
            m_widths.append({c, usual, whole, floor});
        } else {
            const int least = std::max(title, m.longestWord + margins);
            const int floor =
                std::min(least, std::max(title, WORD_FLOOR_CHARACTERS * metrics.averageCharWidth() + margins));
            m_widths.append({c, least, std::max(least, whole), floor});
        }
    }
}

void ColumnFitter::fitHeaderHeight() {
    QHeaderView* h = m_table->horizontalHeader();
    const QFontMetrics metrics(titleFont());
    int lines = 1;
    for (const ColumnWidths& w : m_widths) {
        const QString title = m_table->model()->headerData(w.column, Qt::Horizontal).toString();
        const int around = std::max(0, h->sectionSizeHint(w.column) - metrics.horizontalAdvance(title));
        const QRect needed = metrics.boundingRect(QRect(0, 0, std::max(1, h->sectionSize(w.column) - around), 10000),
                                                  Qt::TextWordWrap, title);
        lines = std::max(lines, (needed.height() + metrics.lineSpacing() - 1) / metrics.lineSpacing());
    }
    h->setMinimumHeight(lines > 1 ? h->sizeHint().height() + (lines - 1) * metrics.lineSpacing() : 0);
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
        // Below every column's least each gives way toward its floor, by what it has above it: shortened texts
        // lose more of their middle (what tells them apart kept), long words are cut with "…". Only below the
        // floors does the table scroll sideways.
        const int excess = leastSum - room;
        qint64 above = 0;
        for (const ColumnWidths& w : m_widths)
            above += w.least - w.floor;
        if (above > 0)
            for (int i = 0; i < widths.size(); ++i)
                widths[i] -=
                    int((qint64(m_widths[i].least - m_widths[i].floor) * std::min<qint64>(excess, above) + above - 1) /
                        above);
    }
    QHeaderView* h = m_table->horizontalHeader();
    m_fittedWidth = room;
    for (int i = 0; i < widths.size(); ++i)
        h->resizeSection(m_widths[i].column, widths[i]);
    fitHeaderHeight();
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
