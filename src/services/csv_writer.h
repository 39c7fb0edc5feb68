#pragma once

#include <QString>
#include <QStringList>

namespace vonnel {

// Formats CSV records: a field is quoted only when it holds the delimiter, a double quote, CR or LF
// (inner quotes doubled); a record of one empty field is written as "" so it never reads as a blank line.
// Every record ends with CR LF. A field that a spreadsheet would run as a formula (it begins with "=", "+", "-",
// "@", tab or CR, after any apostrophes, and is more than that one sign) is written in the safe form: quoted, with
// an apostrophe put before it.
// Every CSV file the program writes goes through here.
class CsvWriter {
public:
    explicit CsvWriter(QChar delimiter = QLatin1Char(',')) : m_delimiter(delimiter) {}

    QString format_row(const QStringList& fields) const;
    QString format_field(const QString& field) const;

private:
    QChar m_delimiter;
};

// Whether a field is written in the spreadsheet-safe form.
bool needs_spreadsheet_safe_form(const QString& field);
// A cell as read back from a file: the apostrophe of the safe form comes off again, so an export imported
// restores the text exactly.
QString from_spreadsheet_safe_form(const QString& cell);

} // namespace vonnel
