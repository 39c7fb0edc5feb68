// The column fitter works from the rows in view: it reads a screenful of cells however many rows the table holds,
// and rows scrolled into view are measured and given their heights as they come.
#include "ui/components/column_fitter.h"
#include "ui/components/sorted_column_header.h"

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

// Campaign names beside the times they are booked for, each time naming its zone.
class ZonedTimesModel : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 4; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        if (index.column() == 0)
            return QStringLiteral("Fundraising Appeal %1").arg(index.row());
        return QStringLiteral("2028-05-0%1 09:00 EDT (America/New_York) (weekly)").arg(index.row() + 1);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return {};
        return QStringList{QStringLiteral("Name"), QStringLiteral("Next")}.value(section);
    }
};

// Whether the cell's text, wrapped at its width, fits its height.
bool whole(const QTableView& table, const QModelIndex& index) {
    const QRect cell = table.visualRect(index);
    const QRect needed = table.fontMetrics().boundingRect(QRect(0, 0, cell.width() - 6, 10000), Qt::TextWordWrap,
                                                          index.data().toString());
    return needed.height() <= cell.height();
}

// A table that notes every section sized while its viewport draws a frame: a frame is drawn at the sizes in force
// when it was asked for, never at sizes changed in the middle of drawing it.
class WatchedTable : public QTableView {
public:
    // After the fitter's: this filter is asked first.
    void watch() {
        viewport()->installEventFilter(this);
        for (QHeaderView* header : {horizontalHeader(), verticalHeader()})
            connect(header, &QHeaderView::sectionResized, this, [this] {
                if (m_painting)
                    ++sizedWhilePainting;
            });
    }
    int sizedWhilePainting = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == viewport() && event->type() == QEvent::Paint)
            m_painting = true;
        return QTableView::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent* event) override {
        QTableView::paintEvent(event);
        m_painting = false;
    }

private:
    bool m_painting = false;
};

} // namespace

class TestColumnFitter : public QObject {
    Q_OBJECT
private slots:
    // An address too long for its cell loses its middle; where its neighbours share its start and its domain, the
    // part that tells it from them stays, with as much of its end as fits, and never reads like a neighbour.
    void shortened_addresses_stay_told_apart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("neighbours");
        QTest::addColumn<int>("characters");
        const QString a = QStringLiteral("alexander.montgomery-wellington.%1@community-garden-example.org");
        QTest::newRow("a number before the domain") << a.arg(1) << QStringList{a.arg(0), a.arg(2)} << 13;
        QTest::newRow("a wider cell") << a.arg(12) << QStringList{a.arg(11), a.arg(13)} << 24;
        QTest::newRow("the first rows") << a.arg(0) << QStringList{a.arg(1)} << 13;
        QTest::newRow("differing names") << QStringLiteral("alexandra.montgomery@example.org")
                                         << QStringList{QStringLiteral("alexander.montgomery@example.org")} << 12;
        QTest::newRow("differing domains") << QStringLiteral("info@north-garden-example.org")
                                           << QStringList{QStringLiteral("info@south-garden-example.org")} << 12;
    }
    void shortened_addresses_stay_told_apart() {
        QFETCH(QString, text);
        QFETCH(QStringList, neighbours);
        QFETCH(int, characters);
        const QFontMetrics metrics(QApplication::font());
        const int width = characters * metrics.averageCharWidth();
        const QString shown = distinguishing_elide(text, neighbours, metrics, width);
        QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
        QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
        for (const QString& other : neighbours) {
            const QStringList around =
                neighbours.filter(QRegularExpression(QStringLiteral("^(?!") + QRegularExpression::escape(other) +
                                                     QStringLiteral("$)")))
                << text;
            const QString otherShown = distinguishing_elide(other, around, metrics, width);
            QVERIFY2(shown != otherShown, qPrintable(shown + QStringLiteral(" reads as ") + other));
        }
        // An address with room stays whole.
        QCOMPARE(distinguishing_elide(text, neighbours, metrics, metrics.horizontalAdvance(text)), text);
    }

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

    // Narrowed or widened, the table has its columns fitted to the new width as soon as it has it, before any frame
    // is drawn at it; drawing frames sizes nothing.
    void columns_follow_the_viewport_before_any_frame_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("narrowed") << 900 << 420;
        QTest::newRow("widened") << 420 << 900;
    }
    void columns_follow_the_viewport_before_any_frame() {
        QFETCH(int, from);
        QFETCH(int, to);
        CountingModel model(40, 3);
        WatchedTable table;
        table.setModel(&model);
        table.resize(from, 300);
        new ColumnFitter(&table, {1});
        table.watch();
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        QCoreApplication::processEvents();
        table.resize(to, 300);
        const QModelIndex name = model.index(3, 1);
        const auto fitted = [&] {
            return QStringLiteral("%1 of %2 wide, name %3x%4")
                .arg(table.horizontalHeader()->length())
                .arg(table.viewport()->width())
                .arg(table.columnWidth(1))
                .arg(table.rowHeight(3));
        };
        QVERIFY2(table.horizontalHeader()->length() == table.viewport()->width(), qPrintable(fitted()));
        QVERIFY2(whole(table, name), qPrintable(fitted()));
        table.viewport()->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(table.sizedWhilePainting, 0);
        QVERIFY2(table.horizontalHeader()->length() == table.viewport()->width(), qPrintable(fitted()));
    }
    // A zone's name wraps after its slash ("(America/" over "New_York)"), as Qt breaks the line: where the table
    // has room for every column's longest part, no column is made narrower than its own, the name's words whole.
    void zone_names_wrap_after_the_slash() {
        ZonedTimesModel model;
        QTableView table;
        QFont large = table.font();
        large.setPointSize(20);
        table.setFont(large);
        table.setModel(&model);
        new ColumnFitter(&table, {0});
        table.resize(900, 500);
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        const QFontMetrics metrics(large);
        const int name = metrics.horizontalAdvance(QStringLiteral("Fundraising")) + 6;
        int zone = 0;
        for (const char* part : {"2028-05-01", "(America/", "New_York)", "(weekly)"})
            zone = std::max(zone, metrics.horizontalAdvance(QString::fromLatin1(part)));
        zone += 6;
        QVERIFY(zone < metrics.horizontalAdvance(QStringLiteral("(America/New_York)")));
        // Room for both columns' longest parts, with a few characters to spare for the cells' margins.
        const int room = name + zone + 4 * metrics.averageCharWidth();
        table.resize(room + table.width() - table.viewport()->width(), 500);
        QCoreApplication::processEvents();
        QVERIFY2(table.columnWidth(0) >= name && table.columnWidth(1) >= zone,
                 qPrintable(QStringLiteral("%1 and %2 px for %3 and %4")
                                .arg(table.columnWidth(0))
                                .arg(table.columnWidth(1))
                                .arg(name)
                                .arg(zone)));
        QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
        for (int row = 0; row < model.rowCount(); ++row)
            if (table.viewport()->rect().intersects(table.visualRect(model.index(row, 1))))
                QVERIFY2(whole(table, model.index(row, 1)), qPrintable(QString::number(row)));
    }

    // Only the sorted column keeps room for the sort arrow, the one column the style draws it in; the others ask
    // for their titles alone, and the room follows the sort.
    void only_the_sorted_column_keeps_room_for_the_arrow() {
        ZonedTimesModel model;
        QTableView plain;
        plain.setModel(&model);
        plain.setSortingEnabled(true);
        QTableView table;
        table.setHorizontalHeader(new SortedColumnHeader(&table));
        table.setModel(&model);
        table.setSortingEnabled(true);
        for (QTableView* view : {&plain, &table})
            view->sortByColumn(0, Qt::AscendingOrder);
        QHeaderView* ours = table.horizontalHeader();
        QHeaderView* qts = plain.horizontalHeader();
        QCOMPARE(ours->sectionSizeHint(0), qts->sectionSizeHint(0));
        QVERIFY2(
            ours->sectionSizeHint(1) < qts->sectionSizeHint(1),
            qPrintable(QStringLiteral("%1 against %2").arg(ours->sectionSizeHint(1)).arg(qts->sectionSizeHint(1))));
        table.sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(ours->sectionSizeHint(1), qts->sectionSizeHint(1));
        QVERIFY(ours->sectionSizeHint(0) < qts->sectionSizeHint(0));
        QVERIFY(ours->sectionsClickable());
    }
};

QTEST_MAIN(TestColumnFitter)
#include "test_column_fitter.moc"
