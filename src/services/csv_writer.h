#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// Formats CSV records: a field is quoted only when it holds the delimiter, a double quote, CR or LF
// (inner quotes doubled); a record of one empty field is written as "" so it never reads as a blank line.
// Every record ends with CR LF.
class CsvWriter {
public:
    explicit CsvWriter(QChar delimiter = QLatin1Char(',')) : m_delimiter(delimiter) {}

    QString format_row(const QStringList& fields) const;
    QString format_field(const QString& field) const;

private:
    QChar m_delimiter;
};

} // namespace vonnel
