#pragma once

#include <QString>

namespace vonnel {

// The largest CSV file an import takes (50 MB), for the file check before the import and the reader alike.
inline constexpr qint64 CSV_IMPORT_MAX_FILE_SIZE = 52428800;

// Why a file of size_bytes is refused: "File size (62.3MB) exceeds maximum (50MB)".
QString csv_file_too_large_message(qint64 size_bytes);

} // namespace vonnel
