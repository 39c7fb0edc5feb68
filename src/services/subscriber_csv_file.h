#pragma once

#include "services/csv_file_size_limit.h"

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace vonnel {

// The file cannot be taken: the text says why, for "Error loading file: {reason}".
class CsvLoadError : public std::runtime_error {
public:
    explicit CsvLoadError(const QString& reason) : std::runtime_error(reason.toStdString()), m_reason(reason) {}
    const QString& reason() const noexcept { return m_reason; }

private:
    QString m_reason;
};

// A subscriber list read whole from a CSV file: the first record names the columns, every further
// non-blank record is one subscriber. The delimiter (comma, semicolon or tab) is sniffed from the first
// 4,096 characters. The text encoding is chosen (or the file refused) by CsvTextDecoder.
class SubscriberCsvFile {
public:
    static constexpr qint64 MAX_FILE_SIZE = CSV_IMPORT_MAX_FILE_SIZE;
    static constexpr qsizetype SNIFF_SAMPLE = 4096;

    // Throws CsvLoadError.
    static SubscriberCsvFile load(const QString& path);

    QString path;
    qint64 size_bytes = 0;
    QString encoding; // "utf-8", "utf-8-sig", "windows-1252" or "iso-8859-1"
    QChar delimiter;
    QStringList headers; // as written, not trimmed
    // One list per record, exactly as long as the header: extra cells dropped, missing ones empty.
    std::vector<QStringList> records;
    int short_records = 0; // records that had fewer cells than the header
};

} // namespace vonnel
