#include "services/import_file_profile.h"

#include "services/import_tag_cells.h"

#include <QRegularExpression>

namespace vonnel {

const ImportFileProfile::Value* ImportFileProfile::Column::value(const QString& key) const {
    for (const Value& v : values)
        if (v.key == key)
            return &v;
    return nullptr;
}

void ImportFileProfile::add(const QStringList& record) {
    ++m_rows;
    if (m_columns.size() < size_t(record.size()))
        m_columns.resize(size_t(record.size()));
    for (qsizetype i = 0; i < record.size(); ++i) {
        Column& c = m_columns[size_t(i)];
        const QString& cell = record[i];
        const QString written = cell.trimmed();
        const QString k = written.toCaseFolded(); // key(cell)
        bool counted = false;
        for (Value& v : c.values)
            if (v.key == k) {
                ++v.rows;
                if (!v.spellings.contains(written))
                    v.spellings << written;
                counted = true;
                break;
            }
        if (!counted) {
            if (int(c.values.size()) < MAX_VALUES)
                c.values.push_back({k, {written}, 1});
            else
                ++c.other_rows;
        }
        if (k.isEmpty())
            continue;
        ++c.filled;
        if (holds_address(cell))
            ++c.address_cells;
        ImportDateReading::note(c.dates, cell);
        // A cell holds a separator only if it holds its middle character, which most cells lack: the search for the
        // whole is left to the cells that have it.
        const QStringList& separators = ImportTagCells::SEPARATORS();
        for (qsizetype s = 0; s < separators.size() && s < qsizetype(c.separator_cells.size()); ++s) {
            const QString& separator = separators[s];
            if (cell.contains(separator[separator.size() / 2]) && cell.contains(separator))
                ++c.separator_cells[size_t(s)];
        }
    }
}

const ImportFileProfile::Column& ImportFileProfile::column(int index) const {
    static const Column none;
    return index >= 0 && size_t(index) < m_columns.size() ? m_columns[size_t(index)] : none;
}

bool ImportFileProfile::holds_address(const QString& cell) {
    static const QRegularExpression re(QStringLiteral("[^\\s@,;<>\"]+@[^\\s@,;<>\"]+\\.[^\\s@,;<>\"]+"));
    return cell.contains(QLatin1Char('@')) && re.match(cell).hasMatch();
}

int ImportFileProfile::address_column() const {
    int best = -1;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Column& c = m_columns[i];
        if (c.address_cells == 0 || c.address_cells * 2 < c.filled)
            continue;
        if (best < 0 || c.address_cells > m_columns[size_t(best)].address_cells)
            best = int(i);
    }
    return best;
}

} // namespace vonnel
