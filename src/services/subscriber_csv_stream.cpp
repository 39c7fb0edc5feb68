#include "services/subscriber_csv_stream.h"

#include "services/csv_text_decoder.h"
#include "services/csv_writer.h"
#include "services/subscriber_csv_file.h"
#include "services/text_encoding.h"

#include <QFileInfo>

namespace vonnel {

namespace {

constexpr qint64 PIECE = 1 << 20;

bool allSpace(const QString& text) {
    for (QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

} // namespace

SubscriberCsvStream::SubscriberCsvStream(const QString& path, const QString& encoding) : m_file(path) {
    const QFileInfo fi(path);
    if (!fi.exists())
        throw CsvLoadError(QStringLiteral("File not found: %1").arg(path));
    if (!fi.isFile())
        throw CsvLoadError(QStringLiteral("Not a file: %1").arg(path));
    if (fi.size() > SubscriberCsvFile::MAX_FILE_SIZE)
        throw CsvLoadError(csv_file_too_large_message(fi.size()));
    if (!m_file.open(QIODevice::ReadOnly))
        throw CsvLoadError(m_file.errorString());
    m_sizeBytes = m_file.size();
    // The user's choice stands over the guess, and over a refusal the guess would make.
    const bool chosen = !encoding.isEmpty() && TextEncoding::is_known(encoding);
    try {
        m_encoding = CsvTextDecoder::detect_encoding(m_file, &m_encodingTold);
    } catch (const CsvLoadError&) {
        if (!chosen)
            throw;
    }
    if (chosen && !(m_encoding == QLatin1String("utf-8-sig") && encoding == QLatin1String("utf-8"))) {
        m_encoding = encoding;
        m_encodingTold = true;
    }
    if (!m_file.seek(0))
        throw CsvLoadError(m_file.errorString());
    // The mark is dropped from the first piece; the pieces after it are plain UTF-8.
    m_pieceEncoding = m_encoding == QLatin1String("utf-8-sig") ? QStringLiteral("utf-8") : m_encoding;
    if (m_encoding == QLatin1String("utf-8-sig"))
        m_file.read(3);

    // Enough text for the empty-file test and the delimiter sample.
    while ((allSpace(m_text) || m_text.size() <= SubscriberCsvFile::SNIFF_SAMPLE) && readPiece()) {
    }
    if (m_atEnd && allSpace(m_text))
        throw CsvLoadError(QStringLiteral("The file is empty"));
    const auto dialect =
        CsvReader::sniff(m_text.left(SubscriberCsvFile::SNIFF_SAMPLE), QStringLiteral(",\t;"),
                         m_text.size() > SubscriberCsvFile::SNIFF_SAMPLE || !m_atEnd);
    if (!dialect)
        throw CsvLoadError(QStringLiteral("Could not determine delimiter"));
    m_dialect = *dialect;

    QStringList row;
    while (nextRaw(row)) {
        if (m_reader->unterminated_quote())
            throw CsvLoadError(
                QStringLiteral("A quoted field that begins on line %1 is never closed").arg(m_reader->record_line()));
        if (!row.isEmpty()) {
            m_headers = row;
            break;
        }
    }
}

bool SubscriberCsvStream::readPiece() {
    if (m_atEnd)
        return false;
    // Read until the bytes hold a line end, then decode up to the last one: a line end byte is never inside a
    // multi-byte character, and a CR LF pair stays together.
    qsizetype cut = -1;
    while (cut < 0) {
        const QByteArray more = m_file.read(PIECE);
        if (m_file.error() != QFileDevice::NoError)
            throw CsvLoadError(m_file.errorString());
        m_pending += more;
        if (more.isEmpty() || m_file.atEnd()) {
            m_atEnd = true;
            cut = m_pending.size();
            break;
        }
        const qsizetype lf = m_pending.lastIndexOf('\n');
        // A lone CR ends a line too, once the byte after it is known.
        const qsizetype cr = m_pending.lastIndexOf('\r', m_pending.size() - 2);
        cut = std::max(lf, cr) + 1;
        if (cut == 0) {
            cut = -1;
            if (m_pending.size() > CSV_IMPORT_MAX_LINE_LENGTH)
                throw CsvLoadError(csv_line_too_long_message(m_text.isEmpty() && !m_reader && m_headers.isEmpty()
                                                                 ? 1
                                                                 : m_line + m_text.count(QLatin1Char('\n'))));
        }
    }
    const QString piece = TextEncoding::decode(m_pending.left(cut), m_pieceEncoding);
    // A character the encoding cannot read comes out as U+FFFD: counted, with the line of the first.
    if (const qsizetype bad = piece.count(QChar::ReplacementCharacter); bad > 0) {
        if (m_unreadable == 0)
            m_firstUnreadableLine =
                m_decodedLines + piece.left(piece.indexOf(QChar::ReplacementCharacter)).count(QLatin1Char('\n')) + 1;
        m_unreadable += bad;
    }
    m_decodedLines += piece.count(QLatin1Char('\n'));
    m_text += piece;
    m_pending.remove(0, cut);
    return true;
}

bool SubscriberCsvStream::nextRaw(QStringList& row) {
    for (;;) {
        if (!m_reader) {
            m_reader = std::make_unique<CsvReader>(std::move(m_text), m_dialect, m_line);
            m_text.clear();
        }
        if (m_reader->next(row)) {
            if (!m_reader->unterminated_quote() || m_atEnd)
                return true;
            // A quoted field runs on past this piece: read it again with the next piece joined on.
            m_line = m_reader->record_line();
            m_text = m_reader->rest_from(m_reader->record_start()) + m_text;
            m_reader.reset();
            readPiece();
            continue;
        }
        m_line = m_reader->line();
        m_reader.reset();
        if (m_text.isEmpty() && !readPiece())
            return false;
    }
}

bool SubscriberCsvStream::next(QStringList& record) {
    while (nextRaw(record)) {
        if (m_reader->unterminated_quote())
            throw CsvLoadError(
                QStringLiteral("A quoted field that begins on line %1 is never closed").arg(m_reader->record_line()));
        if (record.isEmpty())
            continue; // blank lines are not records
        // Cells our exports wrote in the spreadsheet-safe form read back as the text they were.
        for (QString& cell : record)
            cell = from_spreadsheet_safe_form(cell);
        if (record.size() < m_headers.size()) {
            ++m_shortRecords;
            while (record.size() < m_headers.size())
                record << QString();
        } else if (record.size() > m_headers.size()) {
            ++m_longRecords;
            m_widest = std::max(m_widest, int(record.size()));
            record.resize(m_headers.size());
        }
        return true;
    }
    return false;
}

} // namespace vonnel
