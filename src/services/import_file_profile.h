#pragma once

#include "services/import_date_reading.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

namespace vonnel {

// What the cells of each column of an import file hold, counted over every record: the values a consent, status or
// opt-out column may take, the cells holding addresses, the dates' order and the separators of tag lists. Filled on
// the thread that reads the file, before the mapping page is shown.
class ImportFileProfile {
public:
    // Distinct values kept per column (every answer of a form's free-text consent column); the rows of further
    // values are counted together.
    static constexpr int MAX_VALUES = 2000;

    struct Value {
        QString key;       // trimmed and case-folded: "SIM" and "sim" are one value
        QStringList spellings; // as written (trimmed), first seen first
        int rows = 0;
    };
    struct Column {
        std::vector<Value> values; // first seen first; an empty cell is the value ""
        int other_rows = 0;        // rows whose value is beyond the first MAX_VALUES
        int filled = 0;
        int address_cells = 0; // cells holding at least one address
        ImportDateReading::Evidence dates;
        std::array<int, 4> separator_cells{}; // cells holding each of ImportTagCells::SEPARATORS()
        int distinct() const { return int(values.size()) + (other_rows > 0 ? 1 : 0); }
        const Value* value(const QString& key) const;
        QHash<QString, int> index; // key to its place in values
    };

    ImportFileProfile() = default;
    explicit ImportFileProfile(int columns) : m_columns(size_t(std::max(columns, 0))) {}

    void add(const QStringList& record);
    int rows() const { return m_rows; }
    int column_count() const { return int(m_columns.size()); }
    // An empty column for a position the file does not have.
    const Column& column(int index) const;

    // The form a cell is compared in.
    static QString key(const QString& cell) { return cell.trimmed().toCaseFolded(); }
    // Whether the cell holds an address ("name@host.tld" somewhere in it).
    static bool holds_address(const QString& cell);
    // The addresses the cell holds, in order.
    static QStringList addresses_in(const QString& cell);
    // The column whose cells are addresses: the most of them, and at least half of its filled cells; -1 if none.
    int address_column() const;

private:
    std::vector<Column> m_columns;
    int m_rows = 0;
};

} // namespace vonnel
