#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace vonnel {

struct CsvDialect {
    QChar delimiter = QLatin1Char(',');
    QChar quotechar = QLatin1Char('"');
    // Drop spaces that follow a delimiter (outside quotes).
    bool skip_initial_space = false;
};

// RFC 4180 records from text: quoted fields may hold delimiters, doubled quotes and line breaks;
// CR, LF and CR LF all end a record. Lenient like the usual readers: a quote inside an unquoted
// field is kept, text after a closing quote joins the field, and a blank line is a record with no
// cells. An input that ends inside an open quote is read to the end and reported.
class CsvReader {
public:
    // first_line: the line number the text begins on, when it is a piece of a longer text.
    explicit CsvReader(QString text, CsvDialect dialect = {}, qint64 first_line = 1);

    // The next record; false at the end of the text.
    bool next(QStringList& row);
    // Line of the text (from 1) on which the last record read began.
    qint64 record_line() const { return m_recordLine; }
    // Position in the text at which the last record read began.
    qsizetype record_start() const { return m_recordStart; }
    // Line on which the next record begins.
    qint64 line() const { return m_line; }
    // The text from a position on, to read it again joined to more text.
    QString rest_from(qsizetype pos) const { return m_text.mid(pos); }
    // The text ended inside a quoted field that was never closed (it began on record_line()).
    bool unterminated_quote() const { return m_unterminated; }

    // Every record; max_rows bounds the count when given.
    static std::vector<QStringList> read_all(const QString& text, CsvDialect dialect = {},
                                             std::optional<qsizetype> max_rows = std::nullopt);

    // Guesses the delimiter among the candidates (given in order of preference) from a sample: the
    // candidate that splits the most records into the same number (two or more) of cells wins, the earlier
    // one on a tie. truncated: the sample was cut from a longer text, so its last record may be partial.
    // Sets skip_initial_space when every delimiter of the first line is followed by a space.
    static std::optional<CsvDialect> sniff(const QString& sample, const QString& candidates, bool truncated);

private:
    QString m_text;
    CsvDialect m_dialect;
    qsizetype m_pos = 0;
    qint64 m_line = 1;
    qint64 m_recordLine = 0;
    qsizetype m_recordStart = 0;
    bool m_unterminated = false;
};

} // namespace vonnel
