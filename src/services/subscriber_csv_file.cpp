#include "services/subscriber_csv_file.h"

#include "services/csv_reader.h"
#include "services/csv_text_decoder.h"

#include <QFile>
#include <QFileInfo>

namespace vonnel {

SubscriberCsvFile SubscriberCsvFile::load(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists())
        throw CsvLoadError(QStringLiteral("File not found: %1").arg(path));
    if (!fi.isFile())
        throw CsvLoadError(QStringLiteral("Not a file: %1").arg(path));
    if (fi.size() > MAX_FILE_SIZE)
        throw CsvLoadError(QStringLiteral("File size (%1MB) exceeds maximum (%2MB)")
                               .arg(double(fi.size()) / 1048576.0, 0, 'f', 1)
                               .arg(MAX_FILE_SIZE / 1048576));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CsvLoadError(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw CsvLoadError(file.errorString());

    SubscriberCsvFile out;
    out.path = path;
    out.size_bytes = bytes.size();
    CsvTextDecoder::Decoded decoded = CsvTextDecoder::decode(bytes);
    out.encoding = decoded.encoding;
    const QString text = std::move(decoded.text);
    if (text.trimmed().isEmpty())
        throw CsvLoadError(QStringLiteral("The file is empty"));

    const auto dialect = CsvReader::sniff(text.left(SNIFF_SAMPLE), QStringLiteral(",\t;"), text.size() > SNIFF_SAMPLE);
    if (!dialect)
        throw CsvLoadError(QStringLiteral("Could not determine delimiter"));
    out.delimiter = dialect->delimiter;

    CsvReader reader(text, *dialect);
    QStringList row;
    bool haveHeader = false;
    while (reader.next(row)) {
        if (reader.unterminated_quote())
            throw CsvLoadError(
                QStringLiteral("A quoted field that begins on line %1 is never closed").arg(reader.record_line()));
        if (row.isEmpty())
            continue; // blank lines are not records
        if (!haveHeader) {
            out.headers = row;
            haveHeader = true;
            continue;
        }
        if (row.size() < out.headers.size()) {
            ++out.short_records;
            while (row.size() < out.headers.size())
                row << QString();
        } else if (row.size() > out.headers.size()) {
            row.resize(out.headers.size());
        }
        out.records.push_back(row);
    }
    return out;
}

} // namespace vonnel
