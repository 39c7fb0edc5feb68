/*
 * Declares a read-only inspector for CSV files and the records it hands back. get_file_info fills
 * a CsvFileInfo from the detection steps, and get_preview joins that record with headers and rows
 * in a CsvPreviewResult. The first throws on failure, while the second puts the failures it
 * catches into the result's error message. The service has no data members, so no call depends on
 * an earlier one.
 */
#pragma once

#include "services/csv_file_size_limit.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vonnel {

enum class CsvEncoding { UTF_8, UTF_8_SIG, ISO_8859_1, WINDOWS_1252, UTF_16 };
enum class CsvDelimiter { COMMA, SEMICOLON, TAB, PIPE };
QString toString(CsvEncoding e);
QChar toChar(CsvDelimiter d);

struct EncodingDetectionResult {
    QString encoding;
    double confidence = 0.0;
    std::optional<QString> language;
    // The bound is inclusive: 0.8 itself is confident.
    bool is_confident() const { return confidence >= 0.8; }
};

struct CsvFileInfo {
    QString path;
    qint64 size_bytes = 0;
    QString encoding;
    double encoding_confidence = 0.0;
    QChar delimiter = QLatin1Char(',');
    bool has_header = false;
    int column_count = 0;
    // Worked out from the byte size and a few sample rows, a header among them, so it is not an
    // exact count.
    qint64 estimated_row_count = 0;
    // Filled only when a header was detected; column_count holds the first row's width either way.
    QStringList columns;
    double size_kb() const { return double(size_bytes) / 1024.0; }
    double size_mb() const { return double(size_bytes) / 1048576.0; }
    // Strictly above the bound, so a file of exactly 10485760 bytes is not large.
    bool is_large() const { return size_mb() > 10.0; }
};

// One preview row: header to cell, in column order.
using CsvRowMap = QList<QPair<QString, QString>>;

struct CsvPreviewResult {
    CsvFileInfo file_info;
    std::vector<CsvRowMap> preview_rows;
    QStringList headers;
    // Its presence alone makes success() false.
    std::optional<QString> error_message;
    bool success() const { return !error_message.has_value(); }
};

struct CsvParseError {
    qint64 line_number = 0;
    QString message;
    std::optional<QString> raw_line;
};

// The path does not exist.
class FileNotFoundError : public std::runtime_error {
public:
    // Keeps the QString beside the base class's UTF-8 copy, so message() needs no conversion back
    // from what().
    explicit FileNotFoundError(const QString& m) : std::runtime_error(m.toStdString()), m_message(m) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The file exists but cannot be opened or read; the text is the system's.
class FileReadError : public std::runtime_error {
public:
    explicit FileReadError(const QString& m) : std::runtime_error(m.toStdString()), m_message(m) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Looks at a CSV file before an import: encoding, delimiter, header, size and a preview. Reads only.
class CsvImportService {
public:
    static constexpr qint64 DETECTION_SAMPLE_SIZE = 10240;
    static constexpr int PREVIEW_ROW_COUNT = 10;
    static constexpr qint64 MAX_FILE_SIZE = CSV_IMPORT_MAX_FILE_SIZE;
    static QStringList SUPPORTED_ENCODINGS();
    static QList<QChar> SUPPORTED_DELIMITERS();

    CsvImportService() = default;

    // Throws FileNotFoundError / FileReadError.
    EncodingDetectionResult detect_encoding(const QString& file_path) const;
    // The encoding should be the file's own, as delimiters are counted in the decoded text.
    QChar detect_delimiter(const QString& file_path, const QString& encoding = QStringLiteral("utf-8")) const;
    bool detect_header(const std::vector<QStringList>& rows) const;
    static bool _is_numeric(const QString& value);
    // Throws FileNotFoundError ("File not found: {path}"), InvalidArgument (too large), FileReadError,
    // and EncodingError for an encoding name that cannot be used.
    CsvFileInfo get_file_info(const QString& file_path, const std::optional<QString>& encoding = std::nullopt,
                              const std::optional<QChar>& delimiter = std::nullopt) const;
    // Returns at most max_rows records, and fewer if the text ends or a record holds a NUL.
    std::vector<QStringList> _read_sample_rows(const QString& file_path, const QString& encoding, QChar delimiter,
                                               int max_rows) const;
    static qint64 _estimate_row_count(const QString& file_path, qint64 size_bytes,
                                      const std::vector<QStringList>& sample_rows);
    CsvPreviewResult get_preview(const QString& file_path, const std::optional<QString>& encoding = std::nullopt,
                                 const std::optional<QChar>& delimiter = std::nullopt,
                                 std::optional<bool> has_header = std::nullopt,
                                 int row_count = PREVIEW_ROW_COUNT) const;
    // The text gives the reason for a refusal and is empty when the file passes. The content is
    // not read, so a later step can still fail.
    QPair<bool, QString> validate_file(const QString& file_path) const;
};

} // namespace vonnel
