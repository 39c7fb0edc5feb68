#include "services/import_file_profile.h"

#include "services/import_tag_cells.h"

#include <QRegularExpression>

namespace vonnel {

const ImportFileProfile::Value* ImportFileProfile::Column::value(const QString& key) const {
    const auto it = index.constFind(key);
    return it == index.constEnd() ? nullptr : &values[size_t(*it)];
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
        if (const auto it = c.index.constFind(k); it != c.index.constEnd()) {
            Value& v = c.values[size_t(*it)];
            ++v.rows;
            if (v.spellings.size() < 4 && !v.spellings.contains(written))
                v.spellings << written;
        } else if (int(c.values.size()) < MAX_VALUES) {
            c.index.insert(k, int(c.values.size()));
            c.values.push_back({k, {written}, 1});
        } else {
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

namespace {

// The pattern below, read by hand on an ASCII cell (every cell of an address column, where the pattern is most of
// the file check's time): a character that may stand in an address, before an "@", and after it a run of such
// characters with a "." that has one on either side.
bool asciiHoldsAddress(const QString& cell) {
    const auto inAddress = [](QChar q) {
        const char16_t c = q.unicode();
        return !(c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'@' || c == u',' || c == u';' || c == u'<' ||
                 c == u'>' || c == u'"');
    };
    const QChar* text = cell.constData();
    const qsizetype n = cell.size();
    for (qsizetype at = 1; at < n; ++at) {
        if (text[at] != u'@' || !inAddress(text[at - 1]))
            continue;
        qsizetype end = at + 1;
        while (end < n && inAddress(text[end]))
            ++end;
        for (qsizetype dot = at + 2; dot + 1 < end; ++dot)
            if (text[dot] == u'.')
                return true;
    }
    return false;
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

} // namespace

bool ImportFileProfile::holds_address(const QString& cell) {
    static const QRegularExpression re(QStringLiteral("[^\\s@,;<>\"]+@[^\\s@,;<>\"]+\\.[^\\s@,;<>\"]+"));
    if (!cell.contains(QLatin1Char('@')))
        return false;
    return isAscii(cell) ? asciiHoldsAddress(cell) : re.match(cell).hasMatch();
}

QStringList ImportFileProfile::addresses_in(const QString& cell) {
    static const QRegularExpression re(QStringLiteral("[^\\s@,;<>\"]+@[^\\s@,;<>\"]+\\.[^\\s@,;<>\"]+"));
    QStringList out;
    if (!cell.contains(QLatin1Char('@')))
        return out;
    for (auto it = re.globalMatch(cell); it.hasNext();)
        out << it.next().captured(0);
    return out;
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
