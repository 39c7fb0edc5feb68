#include "services/csv_file_size_limit.h"

namespace vonnel {

QString csv_file_too_large_message(qint64 size_bytes) {
    return QStringLiteral("File size (%1MB) exceeds maximum (%2MB)")
        .arg(double(size_bytes) / 1048576.0, 0, 'f', 1)
        .arg(CSV_IMPORT_MAX_FILE_SIZE / 1048576);
}

} // namespace vonnel
