/*
 * Builds CSV records from lists of strings and guards cells that a spreadsheet would run as
 * formulas. format_row hands the fields to format_field, which adds the guarding apostrophe first
 * and decides on quoting afterwards. The reading side takes that apostrophe off with the same scan
 * that put it on, so both directions must change together.
 */
#include "services/csv_writer.h"

namespace vonnel {

namespace {

bool startsFormula(QChar c) {
    return c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
           c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

// Leading apostrophes are passed over, so a field that already begins with one keeps it through a round trip.
bool formulaAfterApostrophes(const QString& text, qsizetype from) {
    qsizetype i = from;
    while (i < text.size() && text[i] == QLatin1Char('\''))
        ++i;
    return i < text.size() && startsFormula(text[i]);
}

} // namespace

bool needs_spreadsheet_safe_form(const QString& field) {
    // One sign alone ("-" for a date not set) is no formula.
    return field.size() > 1 && formulaAfterApostrophes(field, 0);
}

// The scan starts behind the first apostrophe: "'=1" gives "=1", while "'tis" comes back unchanged
// because "t" starts no formula.
QString from_spreadsheet_safe_form(const QString& cell) {
    if (cell.startsWith(QLatin1Char('\'')) && formulaAfterApostrophes(cell, 1))
        return cell.mid(1);
    return cell;
}

QString CsvWriter::format_field(const QString& given) const {
    const bool safeForm = needs_spreadsheet_safe_form(given);
    const QString field = safeForm ? QLatin1Char('\'') + given : given;
    bool quote = safeForm;
    for (QChar c : field) {
        if (c == m_delimiter || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return field;
    QString out;
    // The 2 covers the outer quotes; doubled inner quotes can grow the string further, as a"b (3
    // characters) becomes "a""b" (6).
    out.reserve(field.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : field) {
        if (c == QLatin1Char('"'))
            out += QLatin1Char('"');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString CsvWriter::format_row(const QStringList& fields) const {
    // A list of no fields passes this test by and gives a bare CR LF.
    if (fields.size() == 1 && fields.first().isEmpty())
        return QStringLiteral("\"\"\r\n");
    QString out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i)
            out += m_delimiter;
        out += format_field(fields[i]);
    }
    out += QStringLiteral("\r\n");
    return out;
}

} // namespace vonnel
