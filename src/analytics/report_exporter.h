#pragma once

#include "analytics/event_aggregator.h"
#include "utils/date_time.h"
#include "utils/logging.h"

#include <QString>
#include <optional>
#include <stdexcept>

namespace vonnel {

class Session;

struct ExportMetadata {
    DateTime export_date;
    std::optional<QString> campaign_name;
    std::optional<qint64> campaign_id;
    OptDateTime date_range_start;
    OptDateTime date_range_end;
    QString generated_by = QStringLiteral("Vonnel App Analytics");
};

// A report file that could not be written; nothing is left at the path (the old file, if any, stays).
class ReportWriteError : public std::runtime_error {
public:
    explicit ReportWriteError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// Campaign and all-campaign reports as CSV (or plain text for the PDF choice). Files are written whole or not
// at all. A missing campaign throws InvalidArgument "Campaign {id} not found" before any file is touched.
class ReportExporter {
public:
    // The exporter's own formats; the subscriber export has an ExportFormat of its own in this namespace.
    enum class ExportFormat { CSV, PDF };

    explicit ReportExporter(Session& session);

    // Returns the path written: file_path for CSV, file_path with a ".txt" extension otherwise.
    QString export_campaign_summary(qint64 campaign_id, const QString& file_path,
                                    ExportFormat export_format = ExportFormat::CSV);
    QString export_recipient_list(qint64 campaign_id, const QString& file_path, bool include_status = true);
    QString export_dashboard_summary(const QString& file_path, const OptDateTime& start_date = std::nullopt,
                                     const OptDateTime& end_date = std::nullopt);
    QString export_to_string(qint64 campaign_id);

private:
    Session& m_session;
    EventAggregator m_aggregator;
    Logger m_log;
};

QString toString(ReportExporter::ExportFormat format);

} // namespace vonnel
