#pragma once

#include <QString>

namespace vonnel {

// The largest CSV file an import takes (50 MB), for the file check before the import and the reader alike.
inline constexpr qint64 CSV_IMPORT_MAX_FILE_SIZE = 52428800;

// Why a file of size_bytes is refused: "File size (62.3MB) exceeds maximum (50MB)".
QString csv_file_too_large_message(qint64 size_bytes);

// The longest line a subscriber CSV file may have (1 MB): a file that runs on further without a line end (one
// line of 45 MB, say) is no list of subscribers, and is refused before it is read whole.
inline constexpr qint64 CSV_IMPORT_MAX_LINE_LENGTH = 1048576;

// Why such a file is refused: "The first line is longer than 1 MB: this is not a CSV list of subscribers (one
// record per line)", or "Line {n} is ..." for a later one.
QString csv_line_too_long_message(qint64 line);

} // namespace vonnel
