#include "services/csv_writer.h"

namespace vonnel {

QString CsvWriter::format_field(const QString& field) const {
    bool quote = false;
    for (QChar c : field) {
        if (c == m_delimiter || c == QLatin1Char('"') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return field;
    QString out;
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
