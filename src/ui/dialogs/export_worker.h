#pragma once

#include "models/subscriber.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>

namespace vonnel {

// Which subscribers an export writes.
enum class ExportFilter { ALL, CONSENTED, UNCONSENTED, SEGMENT };
// The columns an export can write; declaration order is the column order of the file.
enum class ExportField { EMAIL, NAME, TAGS, CONSENT_STATUS, CONSENT_DATE, CREATED_AT, UPDATED_AT };

QString toString(ExportFilter f);
QString toString(ExportField f);
const QList<ExportField>& all_export_fields();
// Check-box label and header name of each field.
QString field_label(ExportField f);
QString field_header(ExportField f);

// Writes the chosen subscribers to a CSV file on a thread of its own, reading through a session of
// its own. The file appears whole or not at all: it is written to a temporary file and moved into place,
// so a failure (or an export that finds nobody) leaves an earlier file at the destination as it was.
// Cannot be stopped once started.
class ExportWorker : public QThread {
    Q_OBJECT
public:
    ExportWorker(QString file_path, QList<ExportField> fields, ExportFilter filter_type, QChar delimiter,
                 QString encoding, bool include_header, std::optional<qint64> segment_id = std::nullopt,
                 QObject* parent = nullptr);

    QStringList _build_row(const Subscriber& subscriber) const;

signals:
    void progress(int current, int total);
    // Records written; 0 when nobody matched, and then no file was written.
    void finished(int count);
    void error(const QString& message);

protected:
    void run() override;

private:
    QString m_filePath;
    QList<ExportField> m_fields;
    ExportFilter m_filter;
    QChar m_delimiter;
    QString m_encoding;
    bool m_includeHeader;
    std::optional<qint64> m_segmentId;
};

} // namespace vonnel
