/*
 * Splits CSV text into records with a state machine that takes one character at a time, and
 * guesses a dialect by parsing a sample with each candidate. next() carries on from where the last
 * call stopped, keeping position and line number in step, so records come out in text order.
 * read_all and sniff each run readers of their own and leave other readers untouched.
 */
#include "services/csv_reader.h"

#include <map>

namespace vonnel {

CsvReader::CsvReader(QString text, CsvDialect dialect, qint64 first_line)
    : m_text(std::move(text)), m_dialect(dialect), m_line(first_line) {}

bool CsvReader::next(QStringList& row) {
    row.clear();
    // Cleared on every call, even one that returns false, so unterminated_quote() must be asked
    // right after the record it concerns.
    m_unterminated = false;
    const qsizetype n = m_text.size();
    if (m_pos >= n)
        return false;
    // Noted before anything is consumed, because a quoted field with line breaks moves m_line past
    // the record's first line.
    m_recordLine = m_line;
    m_recordStart = m_pos;

    enum State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted };
    State state = StartRecord;
    QString field;
    const QChar delim = m_dialect.delimiter;
    const QChar quote = m_dialect.quotechar;
    const QChar* data = m_text.constData();

    // Consumes the line end at data[m_pos - 1] (CR, LF or CR LF).
    auto endLine = [&](QChar c) {
        if (c == QLatin1Char('\r') && m_pos < n && data[m_pos] == QLatin1Char('\n'))
            ++m_pos;
        ++m_line;
    };

    while (m_pos < n) {
        const QChar c = data[m_pos++];
        const bool eol = c == QLatin1Char('\n') || c == QLatin1Char('\r');
        switch (state) {
        case StartRecord:
            if (eol) {
                endLine(c);
                return true; // a blank line: no cells
            }
            state = StartField;
            [[fallthrough]];
        case StartField:
            if (eol) {
                // A line end straight after a delimiter still closes a cell: "a," gives two cells,
                // the second empty.
                row << QString();
                endLine(c);
                return true;
            }
            // A quote opens a quoted field only here, at the field's start. Skipped spaces leave
            // the state unchanged, so a quote after them still opens one.
            if (c == quote)
                state = InQuoted;
            else if (c == QLatin1Char(' ') && m_dialect.skip_initial_space)
                ;
            else if (c == delim)
                row << QString();
            else {
                field += c;
                state = InField;
            }
            break;
        case InField:
            if (eol) {
                row << field;
                endLine(c);
                return true;
            }
            if (c == delim) {
                row << field;
                field.clear();
                state = StartField;
            } else {
                field += c;
            }
            break;
        case InQuoted:
            if (c == quote) {
                state = QuoteInQuoted;
            } else {
                field += c;
                // Counts a CR LF pair inside quotes once: the CR is passed over when an LF
                // follows, and the LF then counts.
                if (c == QLatin1Char('\n') ||
                    (c == QLatin1Char('\r') && !(m_pos < n && data[m_pos] == QLatin1Char('\n'))))
                    ++m_line;
            }
            break;
        case QuoteInQuoted:
            // A second quote means a literal one, so "a""b" in the text becomes a"b and the field
            // stays quoted.
            if (c == quote) {
                field += quote;
                state = InQuoted;
            } else if (c == delim) {
                row << field;
                field.clear();
                state = StartField;
            } else if (eol) {
                row << field;
                endLine(c);
                return true;
            } else {
                field += c;
                state = InField;
            }
            break;
        }
    }
    // End of text without a final line break.
    if (state == InQuoted)
        m_unterminated = true;
    // Adds the pending field even when it is empty, so "a," at the very end also gives two cells.
    row << field;
    return true;
}

std::vector<QStringList> CsvReader::read_all(const QString& text, CsvDialect dialect,
                                             std::optional<qsizetype> max_rows) {
    std::vector<QStringList> rows;
    CsvReader reader(text, dialect);
    QStringList row;
    // The count is tested before next(), so no record beyond max_rows is parsed and a limit of 0
    // gives none.
    while ((!max_rows || qsizetype(rows.size()) < *max_rows) && reader.next(row))
        rows.push_back(row);
    return rows;
}

std::optional<CsvDialect> CsvReader::sniff(const QString& sample, const QString& candidates, bool truncated) {
    std::optional<CsvDialect> best;
    double bestScore = 0.0;
    for (QChar d : candidates) {
        CsvDialect dialect;
        dialect.delimiter = d;
        CsvReader reader(sample, dialect);
        std::vector<qsizetype> counts;
        QStringList row;
        while (reader.next(row))
            if (!row.isEmpty())
                counts.push_back(row.size());
        // The last record may be cut short and would skew the counts, but it is kept when it is
        // the only one.
        if (truncated && counts.size() > 1)
            counts.pop_back();
        if (counts.empty())
            continue;
        std::map<qsizetype, int> frequency;
        for (qsizetype c : counts)
            ++frequency[c];
        qsizetype mode = 0;
        int modeCount = 0;
        // Finds the most frequent cell count, the larger one on a tie. Counts of 3, 3, 1 and 2
        // give mode 3, seen twice, and a score of 2 / 4 = 0.5.
        for (const auto& [cells, times] : frequency)
            if (times > modeCount || (times == modeCount && cells > mode)) {
                mode = cells;
                modeCount = times;
            }
        // Mostly single cells mean that this candidate does not split the text.
        if (mode < 2)
            continue;
        const double score = double(modeCount) / double(counts.size());
        if (!best || score > bestScore) {
            best = dialect;
            bestScore = score;
        }
    }
    if (best) {
        qsizetype end = 0;
        while (end < sample.size() && sample[end] != QLatin1Char('\n') && sample[end] != QLatin1Char('\r'))
            ++end;
        const QString first = sample.left(end);
        const QString spaced = QString(best->delimiter) + QLatin1Char(' ');
        const qsizetype count = first.count(best->delimiter);
        // "a, b, c" has two delimiters, both followed by a space, so spaces are skipped; "a, b,c"
        // has only one such and keeps them.
        best->skip_initial_space = count > 0 && first.count(spaced) == count;
    }
    return best;
}

} // namespace vonnel
