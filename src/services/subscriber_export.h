#pragma once

#include "models/subscriber.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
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

// Writes the chosen subscribers to a CSV file, reading through a session of its own. The file appears whole or not at
// all: it is written to a temporary file and moved into place, so a failure (or an export that finds nobody) leaves
// an earlier file at the destination as it was.
class SubscriberExport {
public:
    SubscriberExport(QString file_path, QList<ExportField> fields, ExportFilter filter_type, QChar delimiter,
                     QString encoding, bool include_header, std::optional<qint64> segment_id = std::nullopt);

    // The subscriber's values for the chosen fields, in their order.
    QStringList build_row(const Subscriber& subscriber) const;

    struct Result {
        int count = 0; // records written; 0 when nobody matched, and then no file was written
        std::optional<QString> error;
    };
    // On the calling thread; progress(current, total) about a hundred times whatever the size. Never throws.
    Result run(const std::function<void(int current, int total)>& progress = {}) const;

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
