/*
 * Writes records pulled one at a time from a source to a CSV file and sums up the outcome in an
 * ExportResult. The vector overload wraps its list as such a source; the other resets the cancel
 * flag, times the work and calls _write_csv. That method throws one of two private types when the
 * file cannot be written, and export_to_csv turns them into messages. The atomic m_cancelled is
 * the state shared with cancel: it ends the loop early, yet the rows written so far are still
 * committed.
 */
#include "services/subscriber_export_service.h"

#include "models/subscriber.h"
#include "services/csv_writer.h"
#include "services/text_encoding.h"
#include "utils/file_writing.h"
#include "utils/logging.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.subscriber_export_service");
    return l;
}

// Kept apart from FileFailure because the user's message differs: this one names the path and
// leaves the detail to the log, the other shows the detail.
struct PermissionDenied {
    QString detail;
};
struct FileFailure {
    QString detail;
};

// Asked only after an open or commit has failed, to choose the message. The folder counts as well
// as the file, since a file that does not exist yet has no permissions of its own to check. A
// missing folder gives false and so ends as a FileFailure.
bool lacksPermission(const QString& path) {
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (folder.exists() && !folder.isWritable())
        return true;
    return target.exists() && !target.isWritable();
}

} // namespace

QString toString(ExportFormat) {
    return QStringLiteral("csv");
}

const QStringList& SubscriberExportService::CSV_HEADERS() {
    static const QStringList headers{QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Tags"),
                                     QStringLiteral("Consent Status"), QStringLiteral("Opt-in Date")};
    return headers;
}

SubscriberExportService::SubscriberExportService(ProgressCallback progress_callback)
    : m_progress(std::move(progress_callback)) {
    logger()->debug("SubscriberExportService initialized");
}

void SubscriberExportService::cancel() {
    m_cancelled = true;
    logger()->debug("Export cancellation requested");
}

// Year, month and day are zero-padded, so names with the same prefix sort by day; two calls on one
// day give the same name.
QString SubscriberExportService::generate_default_filename(const QString& prefix) {
    return prefix + QLatin1Char('_') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(".csv");
}

// The cells must stay in the order of CSV_HEADERS. Tags share one cell: a and b become "a, b".
// Consent is judged from the flag and the date together, while the date is written whatever the
// answer.
QStringList SubscriberExportService::_format_row(const SubscriberRecord& record) const {
    return {record.email, record.name, record.tags.join(QStringLiteral(", ")),
            Subscriber::has_valid_consent(record.consent_given, record.consent_date) ? QStringLiteral("Yes")
                                                                                     : QStringLiteral("No"),
            record.consent_date ? record.consent_date->toDbString().left(19) : QString()};
}

ExportResult SubscriberExportService::export_to_csv(const std::vector<SubscriberRecord>& subscribers,
                                                    const QString& file_path, qint64 total_count) {
    // The lambda holds this position by reference, which works because the other overload is done
    // with it before returning.
    size_t next = 0;
    return export_to_csv(
        [&]() -> std::optional<SubscriberRecord> {
            if (next >= subscribers.size())
                return std::nullopt;
            return subscribers[next++];
        },
        file_path, total_count);
}

ExportResult SubscriberExportService::export_to_csv(const RecordSource& subscribers, const QString& file_path,
                                                    qint64 total_count) {
    // Cleared at each start, so the same object can export again after a cancel.
    m_cancelled = false;
    QElapsedTimer clock;
    clock.start();
    logger()->info("Starting CSV export to: {}", file_path);
    ExportResult result;
    try {
        const qint64 count = _write_csv(subscribers, file_path, total_count);
        result.duration_seconds = double(clock.nsecsElapsed()) / 1e9;
        result.file_path = file_path;
        result.record_count = count;
        // Read after the commit: path and count are already set and describe the shortened file,
        // while success stays false.
        if (m_cancelled) {
            logger()->warn("CSV export cancelled after {} records", count);
            result.error_message = QStringLiteral("Export cancelled by user");
            return result;
        }
        logger()->info("CSV export completed: {} records in {:.2f} seconds", count, result.duration_seconds);
        result.success = true;
    } catch (const PermissionDenied& e) {
        logger()->error("Permission denied writing to {}: {}", file_path, e.detail);
        result.error_message = QStringLiteral("Permission denied: %1").arg(file_path);
        result.duration_seconds = double(clock.nsecsElapsed()) / 1e9;
    } catch (const FileFailure& e) {
        logger()->error("OS error writing to {}: {}", file_path, e.detail);
        result.error_message = QStringLiteral("File error: %1").arg(e.detail);
        result.duration_seconds = double(clock.nsecsElapsed()) / 1e9;
    }
    return result;
}

qint64 SubscriberExportService::_write_csv(const RecordSource& subscribers, const QString& file_path,
                                           qint64 total_count) {
    ExportProgress progress;
    progress.total = total_count;
    WholeFileWriter file(file_path);
    if (!file.open()) {
        if (lacksPermission(file_path))
            throw PermissionDenied{file.reason()};
        throw FileFailure{file.error()};
    }
    const CsvWriter writer;
    auto put = [&](const QByteArray& bytes) {
        if (!file.write(bytes))
            throw FileFailure{file.error()};
    };
    // The mark is joined to the header here and the rows are encoded as plain utf-8. An empty
    // source still yields a file with this header line.
    put(QByteArray("\xEF\xBB\xBF") + writer.format_row(CSV_HEADERS()).toUtf8());
    qint64 count = 0;
    while (!m_cancelled) {
        const auto record = subscribers();
        if (!record)
            break;
        // Not caught here: a record that cannot be written reaches the caller, and no file appears.
        put(TextEncoding::encode(writer.format_row(_format_row(*record)), QStringLiteral("utf-8")));
        ++count;
        // With 250 records the callback runs at 100 and 200, and the report after the commit
        // brings 250. It runs on the exporting thread, so a slow callback slows the export.
        if (count % PROGRESS_UPDATE_INTERVAL == 0 && m_progress) {
            progress.processed = count;
            progress.current_email = record->email;
            m_progress(progress);
        }
    }
    if (!file.commit()) {
        const QString detail = file.error();
        if (lacksPermission(file_path))
            throw PermissionDenied{detail};
        throw FileFailure{detail};
    }
    // Sent after a cancel too, with the flag set. The progress object is reused, so current_email
    // is still the one from the last periodic report.
    if (m_progress) {
        progress.processed = count;
        progress.cancelled = m_cancelled;
        m_progress(progress);
    }
    return count;
}

} // namespace vonnel
