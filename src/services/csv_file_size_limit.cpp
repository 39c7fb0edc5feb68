/*
 * Builds the two refusal texts for oversized CSV input. Limits are divided by 1048576, so 52428800
 * reads as 50, and a line number of 1 or less reads as "The first line".
 */
#include "services/csv_file_size_limit.h"

namespace vonnel {

QString csv_file_too_large_message(qint64 size_bytes) {
    return QStringLiteral("File size (%1MB) exceeds maximum (%2MB)")
        .arg(double(size_bytes) / 1048576.0, 0, 'f', 1)
        .arg(CSV_IMPORT_MAX_FILE_SIZE / 1048576);
}

QString csv_line_too_long_message(qint64 line) {
    return QStringLiteral("%1 is longer than %2 MB: this is not a CSV list of subscribers (one record per line)")
        .arg(line <= 1 ? QStringLiteral("The first line") : QStringLiteral("Line %1").arg(line))
        .arg(CSV_IMPORT_MAX_LINE_LENGTH / 1048576);
}

} // namespace vonnel
