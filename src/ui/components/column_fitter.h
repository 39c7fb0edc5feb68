#pragma once

#include <QList>
#include <QObject>

class QTableView;

namespace vonnel {

// Sizes a table's columns to their texts. Every column is whole on one line where the table has room, the stretch
// columns sharing what is left. Where it has not, the columns wrap (rows grow instead), each down to its title and
// its longest word, the room beyond that shared by what each still lacks. Only below that (large fonts, a narrow
// window) does the table scroll sideways: a word broken inside, or an address cut short, reads worse.
class ColumnFitter : public QObject {
public:
    ColumnFitter(QTableView* table, QList<int> stretchColumns);

    // Measures every cell's text again: the widths depend only on the rows and the fonts, so this runs when the
    // rows are new (a model reset) or the header's font or style changes. A resize only shares the width out.
    void measure();
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ColumnWidths {
        int column;
        int least; // its title and its longest word
        int whole; // its longest text on one line
    };

    QTableView* m_table;
    QList<int> m_stretch;
    QList<ColumnWidths> m_widths;
};

} // namespace vonnel
