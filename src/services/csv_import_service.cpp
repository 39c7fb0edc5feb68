/*
 * Inspects a CSV file ahead of an import and reports its encoding, delimiter, header, columns, a
 * row estimate and a preview. get_preview builds on get_file_info, which settles the encoding
 * first, because the delimiter search and the sample rows need decoded text, and the header last,
 * because it is judged from those rows. Each reading step opens the file again by its path, so no
 * file stays open between calls. Decoded text comes from a prefix that grows only until the step
 * has enough. Failures travel as exceptions, and get_preview turns three kinds of them into an
 * error message.
 */
#include "services/csv_import_service.h"

#include "services/csv_reader.h"
#include "services/encoding_detector.h"
#include "services/ordered_string_map.h"
#include "services/text_encoding.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cmath>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.csv_import_service");
    return l;
}

// Opens a file for reading or throws the system's failure.
void openForReading(QFile& file) {
    if (!file.exists())
        throw FileNotFoundError(QStringLiteral("No such file or directory: '%1'").arg(file.fileName()));
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(file.errorString());
}

// Reads the file's beginning, growing the prefix until enough(text, atEnd) is satisfied.
QString readPrefix(const QString& path, const QString& encoding, const std::function<bool(const QString&)>& enough) {
    QFile file(path);
    openForReading(file);
    QByteArray bytes;
    // The prefix doubles from 65536 to 131072, 262144 and so on. Each pass decodes all the bytes
    // again from the start, so a character cut at the end of one pass is completed by the next.
    qint64 want = 65536;
    for (;;) {
        // Asks only for the bytes still missing from the wanted size, as the file position stays
        // where the last pass ended.
        const QByteArray more = file.read(want - bytes.size());
        if (file.error() != QFileDevice::NoError)
            throw FileReadError(file.errorString());
        bytes += more;
        // An empty read also counts as the end; otherwise a source that delivers nothing more
        // without reporting its end would keep the loop running.
        const bool atEnd = file.atEnd() || more.isEmpty();
        // A file that runs on without a line end is refused before it is read (and decoded) whole.
        if (bytes.size() > CSV_IMPORT_MAX_LINE_LENGTH && !bytes.contains('\n') && !bytes.contains('\r'))
            throw FileReadError(csv_line_too_long_message(1));
        QString text = TextEncoding::decode(bytes, encoding);
        // At the end of the file the text is returned even if enough() was never satisfied, so
        // callers must cope with less than they asked for, down to an empty string.
        if (atEnd || enough(text))
            return text;
        want *= 2;
    }
}

QString delimiterText(QChar d) {
    return QStringLiteral("'") + d + QStringLiteral("'");
}

} // namespace

QString toString(CsvEncoding e) {
    switch (e) {
    case CsvEncoding::UTF_8:
        return QStringLiteral("utf-8");
    case CsvEncoding::UTF_8_SIG:
        return QStringLiteral("utf-8-sig");
    case CsvEncoding::ISO_8859_1:
        return QStringLiteral("iso-8859-1");
    case CsvEncoding::WINDOWS_1252:
        return QStringLiteral("windows-1252");
    case CsvEncoding::UTF_16:
        return QStringLiteral("utf-16");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QChar toChar(CsvDelimiter d) {
    switch (d) {
    case CsvDelimiter::COMMA:
        return QLatin1Char(',');
    case CsvDelimiter::SEMICOLON:
        return QLatin1Char(';');
    case CsvDelimiter::TAB:
        return QLatin1Char('\t');
    case CsvDelimiter::PIPE:
        return QLatin1Char('|');
    }
    return QLatin1Char(',');
}

QStringList CsvImportService::SUPPORTED_ENCODINGS() {
    return {toString(CsvEncoding::UTF_8), toString(CsvEncoding::UTF_8_SIG), toString(CsvEncoding::ISO_8859_1),
            toString(CsvEncoding::WINDOWS_1252), toString(CsvEncoding::UTF_16)};
}

// The order matters: detect_delimiter tries the candidates in this sequence and keeps the earlier
// one on a tie.
QList<QChar> CsvImportService::SUPPORTED_DELIMITERS() {
    return {toChar(CsvDelimiter::COMMA), toChar(CsvDelimiter::SEMICOLON), toChar(CsvDelimiter::TAB),
            toChar(CsvDelimiter::PIPE)};
}

EncodingDetectionResult CsvImportService::detect_encoding(const QString& file_path) const {
    QFile file(file_path);
    openForReading(file);
    const QByteArray sample = file.read(DETECTION_SAMPLE_SIZE);
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(file.errorString());

    // A byte-order mark settles the matter with full confidence, so these two branches return
    // before the detector runs. The UTF-16 branch accepts both byte orders under one name.
    EncodingDetectionResult result;
    if (sample.startsWith("\xEF\xBB\xBF")) {
        result.encoding = toString(CsvEncoding::UTF_8_SIG);
        result.confidence = 1.0;
        return result;
    }
    if (sample.startsWith("\xFF\xFE") || sample.startsWith("\xFE\xFF")) {
        result.encoding = toString(CsvEncoding::UTF_16);
        result.confidence = 1.0;
        return result;
    }
    const auto guess = EncodingDetector::detect(sample);
    // With no name from the detector the file is taken as UTF-8, and a missing confidence becomes
    // 0.0, so is_confident() then answers false.
    QString name = guess.encoding.value_or(QStringLiteral("utf-8"));
    // Folds aliases into the names SUPPORTED_ENCODINGS uses, for example "cp1252" into
    // "windows-1252". ASCII becomes UTF-8, which contains it. Other names pass through unchanged,
    // so the result can lie outside that list.
    const QString lower = name.toLower();
    if (lower == QLatin1String("ascii") || lower == QLatin1String("utf-8"))
        name = QStringLiteral("utf-8");
    else if (lower == QLatin1String("iso-8859-1") || lower == QLatin1String("latin-1") ||
             lower == QLatin1String("latin1"))
        name = QStringLiteral("iso-8859-1");
    else if (lower == QLatin1String("windows-1252") || lower == QLatin1String("cp1252"))
        name = QStringLiteral("windows-1252");
    result.encoding = name;
    result.confidence = guess.confidence.value_or(0.0);
    result.language = guess.language;
    logger()->info("Encoding detected: {} (confidence: {:.1f}%)", result.encoding, result.confidence * 100.0);
    return result;
}

QChar CsvImportService::detect_delimiter(const QString& file_path, const QString& encoding) const {
    auto lineEnds = [](const QString& t) {
        // A CR LF pair is counted once as LF and once as CR, so the pairs are taken off again:
        // "a\r\nb\n" gives 2 + 1 - 1 = 2 line ends.
        return t.count(QLatin1Char('\n')) + t.count(QLatin1Char('\r')) - t.count(QStringLiteral("\r\n"));
    };
    const QString text = readPrefix(file_path, encoding, [&](const QString& t) { return lineEnds(t) >= 5; });
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size() && lines.size() < 5; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines << text.mid(start, i - start);
            // Steps over the LF of a CR LF pair, which would otherwise add an empty line and pull
            // the averages down.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A last line without a line end still counts, but only while fewer than five lines were
    // found.
    if (lines.size() < 5 && start < text.size())
        lines << text.mid(start);
    if (lines.isEmpty()) {
        logger()->warn("Empty file, using comma as default delimiter");
        return QLatin1Char(',');
    }

    QChar best = QLatin1Char(',');
    // Starts below the lowest possible score, so the first candidate that occurs at all is taken.
    // If none occurs, as in a file with one column, the comma stays.
    double bestScore = -1.0;
    for (QChar candidate : SUPPORTED_DELIMITERS()) {
        std::vector<double> counts;
        bool anywhere = false;
        for (const QString& line : lines) {
            counts.push_back(double(line.count(candidate)));
            anywhere = anywhere || counts.back() > 0;
        }
        if (!anywhere)
            continue;
        // The score is the mean count per line, damped by how much the count varies. Counts of 3,
        // 3 and 3 have variance 0 and score 3. Counts of 0, 6 and 3 have the same mean but
        // variance 6, so they score 3 / 7, about 0.43.
        double mean = 0.0;
        for (double c : counts)
            mean += c;
        mean /= double(counts.size());
        double variance = 0.0;
        for (double c : counts)
            variance += (c - mean) * (c - mean);
        variance /= double(counts.size());
        const double consistency = variance > 0 ? 1.0 / (1.0 + variance) : 1.0;
        const double score = mean * consistency;
        // A strict comparison, so an equal score later in the list does not replace an earlier
        // candidate.
        if (score > bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    logger()->info("Delimiter detected: {}", delimiterText(best));
    return best;
}

bool CsvImportService::_is_numeric(const QString& value) {
    QString v = value;
    // Removes commas first so that "1,234" parses as 1234. An empty cell does not parse and so is
    // not numeric.
    v.remove(QLatin1Char(','));
    bool ok = false;
    v.trimmed().toDouble(&ok);
    return ok;
}

// Applies three tests from the strongest sign to the weakest, and the first that holds decides.
// With fewer than two rows there is nothing to compare, so the answer is no header.
bool CsvImportService::detect_header(const std::vector<QStringList>& rows) const {
    if (rows.size() < 2)
        return false;
    auto numeric = [](const QStringList& row) {
        int n = 0;
        for (const QString& cell : row)
            n += _is_numeric(cell) ? 1 : 0;
        return n;
    };
    const QStringList& first = rows[0];
    // A header tends to hold fewer numbers than the data: "name,age" above "Ann,30" gives 0
    // against 1.
    if (numeric(first) < numeric(rows[1]))
        return true;
    QStringList lower;
    for (const QString& cell : first)
        lower << cell.toLower();
    const QString joined = lower.join(QLatin1Char(' '));
    // Looks for each word anywhere in the joined lower-case cells, so "E-Mail Address" matches
    // through "address".
    for (const char* word : {"email", "name", "date", "id", "status", "address"})
        if (joined.contains(QLatin1String(word)))
            return true;
    // Otherwise a first row whose cells all differ is taken as a header. The test is exact, so "A"
    // and "a" are different. A single cell is left out because it could never repeat.
    if (first.size() > 1) {
        const QSet<QString> distinct(first.begin(), first.end());
        if (distinct.size() == first.size())
            return true;
    }
    return false;
}

std::vector<QStringList> CsvImportService::_read_sample_rows(const QString& file_path, const QString& encoding,
                                                             QChar delimiter, int max_rows) const {
    CsvDialect dialect;
    dialect.delimiter = delimiter;
    // Enough text once one record more than wanted is complete, so the last one kept is not cut.
    std::vector<QStringList> rows;
    const QString text = readPrefix(file_path, encoding, [&](const QString& t) {
        // Bounding the trial parse at max_rows + 1 keeps it from reading the whole prefix: for 20
        // rows it stops at the 21st record.
        return qsizetype(CsvReader::read_all(t, dialect, max_rows + 1).size()) > max_rows;
    });
    // The trial parses only counted records, so the final text is parsed once more to collect
    // them. A file with fewer records gives a shorter result.
    CsvReader reader(text, dialect);
    QStringList row;
    while (int(rows.size()) < max_rows && reader.next(row)) {
        // The first record with a NUL ends the sample. The rows before it are kept, while that
        // record and what follows are dropped and only logged.
        bool nul = false;
        for (const QString& cell : row)
            nul = nul || cell.contains(QChar(0));
        if (nul) {
            logger()->warn("CSV parsing error: {}",
                           QStringLiteral("line contains NUL (line %1)").arg(reader.record_line()));
            break;
        }
        rows.push_back(row);
    }
    return rows;
}

qint64 CsvImportService::_estimate_row_count(const QString&, qint64 size_bytes,
                                             const std::vector<QStringList>& sample_rows) {
    if (sample_rows.empty())
        return 0;
    QStringList lines;
    for (const QStringList& row : sample_rows)
        lines << row.join(QLatin1Char(','));
    // Rebuilds the sample as text to measure it in UTF-8 bytes. Rows "a,b" and "1,2" give 7 bytes
    // with the line break, 3.5 a row, so a file of 70 bytes is estimated at 20 rows. Quotes are
    // not counted, so this is approximate.
    const double total = double(lines.join(QLatin1Char('\n')).toUtf8().size());
    const double average = total / double(sample_rows.size());
    // Happens when the sample is a single row without any text; dividing by it is not possible, so
    // the sample's own count is returned.
    if (average == 0.0)
        return qint64(sample_rows.size());
    return qint64(std::trunc(double(size_bytes) / average));
}

CsvFileInfo CsvImportService::get_file_info(const QString& file_path, const std::optional<QString>& encoding,
                                            const std::optional<QChar>& delimiter) const {
    const QFileInfo fi(file_path);
    if (!fi.exists())
        throw FileNotFoundError(QStringLiteral("File not found: %1").arg(file_path));
    const qint64 size = fi.size();
    // Checked before the file is opened, so an oversized file costs no reading. Exactly 52428800
    // bytes still passes.
    if (size > MAX_FILE_SIZE)
        throw InvalidArgument(csv_file_too_large_message(size));
    CsvFileInfo info;
    info.path = file_path;
    info.size_bytes = size;
    if (encoding) {
        // A caller's encoding is taken as given, with full confidence and no detection.
        info.encoding = *encoding;
        info.encoding_confidence = 1.0;
    } else {
        const auto detected = detect_encoding(file_path);
        info.encoding = detected.encoding;
        info.encoding_confidence = detected.confidence;
    }
    info.delimiter = delimiter ? *delimiter : detect_delimiter(file_path, info.encoding);
    const auto rows = _read_sample_rows(file_path, info.encoding, info.delimiter, 20);
    info.has_header = !rows.empty() && detect_header(rows);
    // The width comes from the first row alone; later rows may be longer or shorter.
    info.column_count = rows.empty() ? 0 : int(rows[0].size());
    if (info.has_header)
        info.columns = rows[0];
    info.estimated_row_count = _estimate_row_count(file_path, size, rows);
    return info;
}

CsvPreviewResult CsvImportService::get_preview(const QString& file_path, const std::optional<QString>& encoding,
                                               const std::optional<QChar>& delimiter, std::optional<bool> has_header,
                                               int row_count) const {
    CsvPreviewResult result;
    try {
        result.file_info = get_file_info(file_path, encoding, delimiter);
    } catch (const FileNotFoundError& e) {
        result.error_message = e.message();
    } catch (const InvalidArgument& e) {
        result.error_message = e.message();
    } catch (const FileReadError& e) {
        result.error_message = e.message();
    }
    if (result.error_message) {
        // On failure file_info still carries the path, with the encoding marked "unknown" and the
        // other fields at their defaults.
        CsvFileInfo standby;
        standby.path = file_path;
        standby.encoding = QStringLiteral("unknown");
        result.file_info = standby;
        return result;
    }
    CsvFileInfo& info = result.file_info;
    // The caller's choice replaces the detected flag, and must do so before the sample is read,
    // since the number of rows to read depends on it.
    if (has_header)
        info.has_header = *has_header;

    // A header takes one extra row: a row_count of 10 needs 11 records to leave 10 for the
    // preview.
    const auto rows =
        _read_sample_rows(file_path, info.encoding, info.delimiter, row_count + (info.has_header ? 1 : 0));
    if (rows.empty()) {
        result.error_message = QStringLiteral("File is empty");
        return result;
    }
    size_t firstData = 0;
    if (info.has_header) {
        result.headers = rows[0];
        firstData = 1;
    } else {
        // Without a header the names run from "Column 1" up to the width of the first row, which
        // is then shown as data as well.
        for (qsizetype i = 0; i < rows[0].size(); ++i)
            result.headers << QStringLiteral("Column %1").arg(i + 1);
    }
    for (size_t r = firstData; r < rows.size() && int(result.preview_rows.size()) < row_count; ++r) {
        // A repeated header keeps its first place and takes the later cell, as a dictionary would.
        OrderedStringMap map;
        // Cells beyond the headers are named by position, so with three headers a fourth cell goes
        // under "Column 4". A short row just has fewer entries.
        for (qsizetype i = 0; i < rows[r].size(); ++i)
            map.insert(i < result.headers.size() ? result.headers[i] : QStringLiteral("Column %1").arg(i + 1),
                       rows[r][i]);
        result.preview_rows.push_back(map.entries());
    }
    logger()->info("Preview generated: {} rows, {} columns", result.preview_rows.size(), result.headers.size());
    return result;
}

// Looks only at the file's metadata and returns the first reason that applies, so the order of the
// checks decides which message the user sees.
QPair<bool, QString> CsvImportService::validate_file(const QString& file_path) const {
    const QFileInfo fi(file_path);
    if (!fi.exists())
        return {false, QStringLiteral("File not found")};
    if (!fi.isFile())
        return {false, QStringLiteral("Path is not a file")};
    // The suffix is what follows the last dot, compared in lower case: "LIST.CSV" passes and
    // "list.csv.txt" does not.
    if (QLatin1Char('.') + fi.suffix().toLower() != QLatin1String(".csv"))
        return {false, QStringLiteral("File must have .csv extension")};
    const qint64 size = fi.size();
    if (size < 0)
        return {false, QStringLiteral("Cannot read file: %1").arg(QStringLiteral("size unavailable"))};
    if (size == 0)
        return {false, QStringLiteral("File is empty")};
    if (size > MAX_FILE_SIZE)
        return {false, QStringLiteral("File exceeds maximum size of %1MB").arg(MAX_FILE_SIZE / 1048576)};
    return {true, QString()};
}

} // namespace vonnel
