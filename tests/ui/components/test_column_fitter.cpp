// The column fitter works from the rows in view: it reads a screenful of cells however many rows the table holds,
// and rows scrolled into view are measured and given their heights as they come.
#include "ui/components/column_fitter.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;

namespace {

// Rows of short texts but for one row far down, whose name is long; counts the display texts it is asked for.
class CountingModel : public QAbstractTableModel {
public:
    CountingModel(int rows, int longRow) : m_rows(rows), m_longRow(longRow) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        ++reads;
        if (index.column() == 1 && index.row() == m_longRow)
            return QStringLiteral("Friends of the Riverside Community Garden and Allotment Association");
        return QStringLiteral("row %1 cell %2").arg(index.row()).arg(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return QStringList{QStringLiteral("Id"), QStringLiteral("Name"), QStringLiteral("Status")}.value(section);
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }
    mutable int reads = 0;

private:
    int m_rows;
    int m_longRow;
};

// Whether the cell's text, wrapped at its width, fits its height.
bool whole(const QTableView& table, const QModelIndex& index) {
    const QRect cell = table.visualRect(index);
    const QRect needed = table.fontMetrics().boundingRect(QRect(0, 0, cell.width() - 6, 10000), Qt::TextWordWrap,
                                                          index.data().toString());
    return needed.height() <= cell.height();
}

// What each frame the viewport paints shows: whether the columns fill its width and whether it offers a sideways bar.
class FrameWatch : public QObject {
public:
    explicit FrameWatch(QTableView* table) : m_table(table) { table->viewport()->installEventFilter(this); }
    QStringList unfitted;
    int frames = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        ++frames;
        const int length = m_table->horizontalHeader()->length();
        const int room = m_table->viewport()->width();
        if (length != room || m_table->horizontalScrollBar()->maximum() > 0)
            unfitted << QStringLiteral("frame %1: columns %2 wide in %3, sideways range %4")
                            .arg(frames)
                            .arg(length)
                            .arg(room)
                            .arg(m_table->horizontalScrollBar()->maximum());
        return false;
    }

private:
    QTableView* m_table;
};

} // namespace

class TestColumnFitter : public QObject {
    Q_OBJECT
private slots:
    void reads_a_screenful_of_five_thousand_rows() {
        CountingModel model(5000, 4999);
        QTableView table;
        table.setModel(&model);
        table.resize(500, 400);
        new ColumnFitter(&table, {1});
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QCoreApplication::processEvents();
        model.reads = 0;
        model.reset();
        QCoreApplication::processEvents();
        // A 400 px table shows some twenty rows of three cells; painting them reads each a few times more.
        const int screenful = 3 * (table.viewport()->height() / table.verticalHeader()->minimumSectionSize() + 2);
        QVERIFY2(model.reads < 20 * screenful, qPrintable(QString::number(model.reads)));
        QVERIFY(table.columnWidth(0) > 0);
    }

    // The long name is out of view at first; scrolled to, it wraps between its words into a row tall enough.
    void rows_scrolled_into_view_are_fitted() {
        CountingModel model(300, 250);
        QTableView table;
        table.setModel(&model);
        table.resize(420, 300);
        new ColumnFitter(&table, {1});
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QCoreApplication::processEvents();
        const QModelIndex name = model.index(250, 1);
        table.scrollTo(name, QAbstractItemView::PositionAtCenter);
        QCoreApplication::processEvents();
        QVERIFY(!table.visualRect(name).isEmpty());
        QVERIFY2(whole(table, name),
                 qPrintable(QStringLiteral("%1x%2").arg(table.columnWidth(1)).arg(table.rowHeight(250))));
        QVERIFY(table.horizontalHeader()->length() <= table.viewport()->width());
    }

    // The columns are fitted once the events of a resize have been handled, ahead of the frames the resize asked
    // for: every frame drawn, the first and one forced at once included, has them filling the table with no
    // sideways bar when its paint begins.
    void frames_show_fitted_columns_and_painting_sizes_nothing() {
        CountingModel model(40, 3);
        QTableView table;
        table.setModel(&model);
        table.resize(640, 300);
        auto* fitter = new ColumnFitter(&table, {1});
        Q_UNUSED(fitter);
        FrameWatch watch(&table);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QCoreApplication::processEvents();
        table.resize(720, 300);
        QCoreApplication::processEvents();
        QVERIFY(watch.frames > 0);
        QVERIFY2(watch.unfitted.isEmpty(), qPrintable(watch.unfitted.join(QLatin1Char('\n'))));

        // A frame forced at once after a resize, before any event is handled: the window fits the columns before
        // it draws, not the viewport while it paints (the watch sees each paint before anyone else does).
        table.resize(600, 300);
        const int frames = watch.frames;
        table.viewport()->repaint();
        QVERIFY(watch.frames > frames);
        QVERIFY2(watch.unfitted.isEmpty(), qPrintable(watch.unfitted.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestColumnFitter)
#include "test_column_fitter.moc"
