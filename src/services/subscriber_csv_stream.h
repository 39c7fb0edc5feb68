#pragma once

#include "services/csv_reader.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <memory>

namespace vonnel {

// A subscriber CSV file read record by record, a piece of about a megabyte at a time, so that a file of a million
// rows is never held whole. Opening checks what SubscriberCsvFile::load checks, in the same order and with the same
// reasons (size, encoding, empty text, delimiter), and reads the header.
class SubscriberCsvStream {
public:
    // encoding: the one the user chose; empty, the one the file's bytes show. Throws CsvLoadError.
    explicit SubscriberCsvStream(const QString& path, const QString& encoding = QString());

    qint64 size_bytes() const { return m_sizeBytes; }
    const QString& encoding() const { return m_encoding; }
    // False where neither the user nor the file's bytes said which encoding: it is only the likeliest one.
    bool encoding_told() const { return m_encodingTold; }
    QChar delimiter() const { return m_dialect.delimiter; }
    const QStringList& headers() const { return m_headers; }

    // The next record, exactly as long as the header: extra cells dropped, missing ones empty. Blank lines are
    // passed over. Throws CsvLoadError for a quoted field that is never closed.
    bool next(QStringList& record);
    // Records read so far that had fewer cells than the header, and those that had more (the cells beyond the
    // header are left out).
    int short_records() const { return m_shortRecords; }
    int long_records() const { return m_longRecords; }
    int widest_record() const { return m_widest; }
    // Characters of the text read so far that the encoding could not read (each shown as U+FFFD), and the first
    // line holding one (0: none).
    qint64 unreadable_characters() const { return m_unreadable; }
    qint64 first_unreadable_line() const { return m_firstUnreadableLine; }

private:
    // Appends the next piece of decoded text to m_text; false at the end of the file.
    bool readPiece();
    bool nextRaw(QStringList& row);

    QFile m_file;
    qint64 m_sizeBytes = 0;
    QString m_encoding;
    QString m_pieceEncoding;
    bool m_encodingTold = true;
    QByteArray m_pending; // bytes read but not yet decoded: the part of a line beyond the last line end
    bool m_atEnd = false;
    QString m_text; // decoded text not yet given to m_reader
    CsvDialect m_dialect;
    std::unique_ptr<CsvReader> m_reader;
    qint64 m_line = 1;
    QStringList m_headers;
    int m_shortRecords = 0;
    int m_longRecords = 0;
    int m_widest = 0;
    qint64 m_unreadable = 0;
    qint64 m_firstUnreadableLine = 0;
    qint64 m_decodedLines = 0; // line ends in the text decoded so far
};

} // namespace vonnel
