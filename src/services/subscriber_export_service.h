#pragma once

#include "utils/date_time.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace vonnel {

enum class ExportFormat { CSV };
QString toString(ExportFormat f);

// A plain subscriber as the export takes it; no database row.
struct SubscriberRecord {
    QString email;
    QString name;
    QStringList tags;
    bool consent_given = false;
    OptDateTime consent_date;
};

struct ExportProgress {
    qint64 total = 0;
    qint64 processed = 0;
    QString current_email;
    bool cancelled = false;
    // Not capped at 100: a low announced total gives more.
    double percentage() const { return total == 0 ? 0.0 : double(processed) / double(total) * 100.0; }
};

struct ExportResult {
    bool success = false;
    std::optional<QString> file_path;
    qint64 record_count = 0;
    QString error_message;
    double duration_seconds = 0.0;
};

// Writes subscriber records to a UTF-8 CSV file (with byte-order mark) of five fixed columns.
// The file appears only when complete (or cut short by a cancel); a failure leaves any earlier file as it was.
class SubscriberExportService {
public:
    using ProgressCallback = std::function<void(const ExportProgress&)>;
    // Hands out the next record, nullopt at the end; walked once, so rows can stream from a query.
    using RecordSource = std::function<std::optional<SubscriberRecord>()>;

    static const QStringList& CSV_HEADERS();
    static constexpr const char* DATE_FORMAT = "%Y-%m-%d %H:%M:%S";
    static constexpr int PROGRESS_UPDATE_INTERVAL = 100;

    explicit SubscriberExportService(ProgressCallback progress_callback = {});

    ExportResult export_to_csv(const RecordSource& subscribers, const QString& file_path, qint64 total_count = 0);
    ExportResult export_to_csv(const std::vector<SubscriberRecord>& subscribers, const QString& file_path,
                               qint64 total_count = 0);
    QStringList _format_row(const SubscriberRecord& record) const;
    // Safe from any thread; takes effect before the next record.
    void cancel();
    bool is_cancelled() const { return m_cancelled.load(); }
    static QString generate_default_filename(const QString& prefix = QStringLiteral("subscribers"));

private:
    qint64 _write_csv(const RecordSource& subscribers, const QString& file_path, qint64 total_count);

    ProgressCallback m_progress;
    std::atomic<bool> m_cancelled{false};
};

} // namespace vonnel
