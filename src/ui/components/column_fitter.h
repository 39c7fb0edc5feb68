#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <vector>

class QFontMetrics;
class QTableView;

namespace vonnel {

// text shortened to width by leaving out its middle, as the view does; where that leaves it reading like one of
// its neighbours (the rows above and below: addresses that share their start and their domain), what tells it
// apart is kept with as much of the end as fits ("ale…n.12@community-garden-example.org").
QString distinguishing_elide(const QString& text, const QStringList& neighbours, const QFontMetrics& metrics,
                             int width);

// Sizes a table's columns to their texts. Every column is whole on one line where the table has room, the stretch
// columns sharing what is left. Where it has not, the columns wrap (rows grow instead), titles too, each down to
// its title's and its cells' longest word, the room beyond that shared by what each still lacks. Below that (large
// fonts, a narrow page) each gives way further by what it has above its floor: a long word is cut with "…" rather
// than the table hiding whole columns out of view. Only below the floors does the table scroll sideways.
// A column named as shortened (an address) never wraps: where it lacks room its texts lose their middle, whole in
// their tooltips, keeping what tells each from the rows beside it.
// Only the rows in view are measured and given their heights: a table of thousands of rows costs what a screenful
// does, and rows scrolled into view are measured as they come.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableView* table, QList<int> stretchColumns, QList<int> shortenedColumns = {});

    // Forgets what was measured and measures the rows in view again: the widths depend only on the rows and the
    // fonts, so this runs when the rows are new (a model reset or a sort) or the header's font or style changes.
    // A resize only shares the width out.
    void measure();
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ColumnWidths {
        int column;
        int least; // its title's and its cells' longest words; a shortened column: a short address whole
        int whole; // its longest text on one line
        int floor; // what it gives way down to before the table scrolls
    };
    struct Measured {
        int longestWord = 0;
        int longestText = 0;
        int widest = 0; // the delegate's own measure of a cell on one line: the text and the cell's margins
    };

    // The rows the viewport can show from its first row on, at the least row height.
    std::pair<int, int> rowsInView() const;
    // Measures the rows in view not measured yet; true when a column's widths grew.
    bool measureInView();
    QFont titleFont() const;
    // A title's width wrapped between its words: its longest word with the section's padding.
    int titleLeast(int column) const;
    void computeWidths();
    // The header as tall as its most wrapped title.
    void fitHeaderHeight();
    void fitRowHeights();
    void onScrolled();
    // Runs work, then fits again as long as what it did changed the viewport (within a few rounds).
    void run(const std::function<void()>& work);
    // Fits to the viewport's new size.
    void fitToViewport();
    // Fits the rows in view that are not fitted to the widths in force.
    void fitRowsInView();
    // Watches the window the table is in (it may have been put in one since) for the frames it draws.
    void watchWindow();

    QTableView* m_table;
    QList<int> m_stretch;
    QList<int> m_shortened;
    std::vector<bool> m_rowMeasured;
    std::vector<bool> m_rowFitted; // its height fitted to the widths in force
    QList<Measured> m_measured;    // by column
    QList<ColumnWidths> m_widths;
    bool m_fitting = false; // sizing sections and rows, which brings events of its own
    bool m_refit = false;   // the viewport changed during a fit
    int m_fittedWidth = -1; // the viewport's width at the last fit
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
};

} // namespace vonnel
