/*
 * Builds campaign, recipient and dashboard reports as text in memory and writes them to disk in
 * one go, or returns a short one as a string. The campaign-based exports first load the campaign,
 * which throws for an unknown id, and then gather their figures or rows. Rows are collected in a
 * CsvText, and writeFile puts the finished text in place, so an exception during gathering leaves
 * the target file alone. Campaign figures come from the aggregator's run metrics, and the small
 * helpers at the top fix how rates, counts and times look in the reports.
 */
#include "analytics/report_exporter.h"

#include "models/database.h"
#include "services/csv_writer.h"
#include "services/run_recipients.h"
#include "utils/file_writing.h"
#include "utils/invalid_argument.h"
#include "utils/number_format.h"

#include <QFileInfo>
#include <QStringList>
#include <vector>

namespace vonnel {

namespace {

// Collects rows in memory so that a report is complete before a file is opened. Quoting and line
// ends are left to the CsvWriter; nothing is added here.
class CsvText {
public:
    // Called without fields, it produces the separator row between report sections.
    void row(const QStringList& fields = {}) { m_text += m_writer.format_row(fields); }
    const QString& text() const { return m_text; }

private:
    CsvWriter m_writer;
    QString m_text;
};

// "{rate:.2f}%": 0.125 is written 0.12.
QString rate(double value) {
    // The value must already be a percentage, as nothing is multiplied by 100 here: 12.5 becomes
    // "12.50%".
    return fixed_point(value, 2) + QLatin1Char('%');
}
QString count(qint64 value) {
    return QString::number(value);
}
// Nineteen characters hold "YYYY-MM-DD HH:MM:SS"; a fraction of a second after that is cut off,
// not rounded.
QString dateTimeText(const DateTime& t) {
    return t.toDbString().left(19);
}
// Ten characters hold the date alone, as in "2024-05-01".
QString dateText(const DateTime& t) {
    return t.toDbString().left(10);
}

// Whole file or nothing: a failed write leaves the old file (or no file) in place.
void writeFile(const QString& path, const QString& text) {
    // The conditions run left to right and stop at the first failure, so commit is not tried after
    // a failed write, and the reason reported belongs to the step that failed.
    WholeFileWriter file(path);
    if (!file.open() || !file.write(text.toUtf8()) || !file.commit())
        throw ReportWriteError(QStringLiteral("Could not write the report to %1: %2").arg(path, file.reason()));
}

// The part of a campaign that reports print; sent_at is empty for a campaign without a send time.
struct CampaignRow {
    qint64 id = 0;
    QString name;
    QString status;
    OptDateTime sent_at;
};

// The column order of the SELECT must match the order of the struct's members, because the row is
// built by position.
CampaignRow loadCampaign(Session& s, qint64 id) {
    auto q = s.query("SELECT id, name, status, sent_at FROM campaigns WHERE id = ?", id);
    if (!q.next())
        throw InvalidArgument(QStringLiteral("Campaign %1 not found").arg(id));
    return {q.toInt(0), q.toText(1), q.toText(2), q.toDateTime(3)};
}

// The last extension becomes ".txt"; a name without one (or only a leading dot) gets ".txt" appended.
QString textPath(const QString& path) {
    // The slash position keeps a dot in a folder name from being taken for an extension.
    // "out/report.pdf" becomes "out/report.txt" and "v1.2/report" becomes "v1.2/report.txt". With
    // no slash the position is -1, so ".report" has its dot at 0, which is not greater than 0, and
    // becomes ".report.txt".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > slash + 1)
        return path.left(dot) + QStringLiteral(".txt");
    return path + QStringLiteral(".txt");
}

} // namespace

// Whatever is not CSV is named "pdf", matching the branch in export_campaign_summary that treats
// every other format alike.
QString toString(ReportExporter::ExportFormat format) {
    return format == ReportExporter::ExportFormat::CSV ? QStringLiteral("csv") : QStringLiteral("pdf");
}

ReportExporter::ReportExporter(Session& session)
    : m_session(session), m_aggregator(session), m_log(get_logger("vonnel_app.analytics.report_exporter")) {}

QString ReportExporter::export_campaign_summary(qint64 campaign_id, const QString& file_path,
                                                ExportFormat export_format) {
    // Comes first so that an unknown id throws before metrics are computed or a file is written.
    const CampaignRow campaign = loadCampaign(m_session, campaign_id);
    ExportMetadata meta;
    meta.export_date = DateTime::now();
    meta.campaign_name = campaign.name;
    meta.campaign_id = campaign.id;
    // The run the Analytics pages tell: its own rows and the events since it began.
    const CampaignMetrics m = m_aggregator.get_run_metrics(campaign_id).metrics;
    m_log->info("Exporting campaign {} summary to {}", campaign_id, file_path);

    if (export_format != ExportFormat::CSV) {
        m_log->warn("PDF export not fully implemented, creating text file");
        const QString path = textPath(file_path);
        QStringList lines;
        lines << QStringLiteral("Campaign Report: %1").arg(campaign.name)
              << QStringLiteral("Generated: %1").arg(dateTimeText(meta.export_date)) << QString(50, QLatin1Char('='))
              << QString() << QStringLiteral("Status: %1").arg(campaign.status);
        if (campaign.sent_at)
            lines << QStringLiteral("Sent At: %1").arg(dateTimeText(*campaign.sent_at));
        lines << QString() << QStringLiteral("Delivery Metrics:") << QStringLiteral("  Processed: %1").arg(m.processed)
              << QStringLiteral("  Delivered: %1").arg(m.delivered) << QStringLiteral("  Bounces: %1").arg(m.bounces)
              << QString() << QStringLiteral("Engagement Metrics:")
              << QStringLiteral("  Opens: %1 (%2)").arg(m.opens).arg(rate(m.open_rate()))
              << QStringLiteral("  Clicks: %1 (%2)").arg(m.clicks).arg(rate(m.click_rate()))
              << QStringLiteral("  Bounce Rate: %1").arg(rate(m.bounce_rate()));
        // The join puts breaks only between lines, so the last line needs its own.
        writeFile(path, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        return path;
    }

    CsvText csv;
    csv.row({QStringLiteral("Campaign Report")});
    csv.row({QStringLiteral("Generated"), dateTimeText(meta.export_date)});
    csv.row({QStringLiteral("Campaign Name"), campaign.name});
    csv.row({QStringLiteral("Campaign ID"), count(campaign.id)});
    csv.row({QStringLiteral("Status"), campaign.status});
    // The row is left out when there is no send time, which moves the rows below up by one; a
    // reader of the file should go by labels rather than row numbers.
    if (campaign.sent_at)
        csv.row({QStringLiteral("Sent At"), dateTimeText(*campaign.sent_at)});
    // Sections are parted by an empty row, and each metric section repeats its own "Metric, Value"
    // header, so rows in one file differ in width and meaning.
    csv.row();
    csv.row({QStringLiteral("Delivery Metrics")});
    csv.row({QStringLiteral("Metric"), QStringLiteral("Value")});
    csv.row({QStringLiteral("Processed"), count(m.processed)});
    csv.row({QStringLiteral("Delivered"), count(m.delivered)});
    csv.row({QStringLiteral("Bounces"), count(m.bounces)});
    csv.row({QStringLiteral("Dropped"), count(m.dropped)});
    csv.row({QStringLiteral("Deferred"), count(m.deferred)});
    csv.row();
    csv.row({QStringLiteral("Engagement Metrics")});
    csv.row({QStringLiteral("Metric"), QStringLiteral("Value")});
    csv.row({QStringLiteral("Opens"), count(m.opens)});
    csv.row({QStringLiteral("Unique Opens"), count(m.unique_opens)});
    csv.row({QStringLiteral("Clicks"), count(m.clicks)});
    csv.row({QStringLiteral("Unique Clicks"), count(m.unique_clicks)});
    csv.row({QStringLiteral("Spam Reports"), count(m.spam_reports)});
    csv.row({QStringLiteral("Unsubscribes"), count(m.unsubscribes)});
    csv.row();
    csv.row({QStringLiteral("Rate Metrics")});
    csv.row({QStringLiteral("Metric"), QStringLiteral("Value")});
    // Rates come from the metrics object and not from the printed counts, which keeps their
    // formulas in one place, shared with the text report and the dashboard export.
    csv.row({QStringLiteral("Delivery Rate"), rate(m.delivery_rate())});
    csv.row({QStringLiteral("Open Rate"), rate(m.open_rate())});
    csv.row({QStringLiteral("Click Rate"), rate(m.click_rate())});
    csv.row({QStringLiteral("Bounce Rate"), rate(m.bounce_rate())});
    csv.row({QStringLiteral("Spam Rate"), rate(m.spam_rate())});
    csv.row({QStringLiteral("Unsubscribe Rate"), rate(m.unsubscribe_rate())});
    // Throws ReportWriteError on failure, so the log line and the returned path below are reached
    // only for a written file.
    writeFile(file_path, csv.text());
    m_log->info("Campaign summary exported to {}", file_path);
    return file_path;
}

// Writes one row for each recipient of the run, with two columns or five depending on
// include_status.
QString ReportExporter::export_recipient_list(qint64 campaign_id, const QString& file_path, bool include_status) {
    // Called just for its exception; the row it returns is not needed.
    loadCampaign(m_session, campaign_id);
    m_log->info("Exporting recipient list for campaign {}", campaign_id);
    CsvText csv;
    // The header chosen here and the rows in the loop below must branch on the same flag and keep
    // the same column order, or values would land under the wrong heading.
    if (include_status)
        csv.row({QStringLiteral("Email"), QStringLiteral("Name"), QStringLiteral("Status"), QStringLiteral("Timestamp"),
                 QStringLiteral("Error")});
    else
        csv.row({QStringLiteral("Email"), QStringLiteral("Name")});
    // The rows of the run that the pages count, newest first.
    for (const RunRecipients::Row& row : RunRecipients::page(m_session, campaign_id)) {
        // A recipient without a name gets an empty cell, not a shorter row, so the later columns
        // stay aligned.
        const QString name = row.name.value_or(QString());
        if (!include_status) {
            csv.row({row.email, name});
            continue;
        }
        // A missing time or error is likewise written as an empty cell to keep five columns.
        csv.row({row.email, name, row.status, row.timestamp ? dateTimeText(*row.timestamp) : QString(),
                 row.error_message.value_or(QString())});
    }
    writeFile(file_path, csv.text());
    m_log->info("Recipient list exported to {}", file_path);
    return file_path;
}

QString ReportExporter::export_dashboard_summary(const QString& file_path, const OptDateTime& start_date,
                                                 const OptDateTime& end_date) {
    m_log->info("Exporting dashboard summary");
    ExportMetadata meta;
    meta.export_date = DateTime::now();
    meta.date_range_start = start_date;
    meta.date_range_end = end_date;
    // The totals cover the whole tables, while the list further down stops at 100: with 250
    // campaigns the report says 250 and shows 100 rows.
    const qint64 subscribers = m_session.scalarInt("SELECT count(*) FROM subscribers").value_or(0);
    const qint64 campaigns = m_session.scalarInt("SELECT count(*) FROM campaigns").value_or(0);

    std::vector<CampaignRow> listed;
    {
        // "sent_at IS NULL" is 0 for sent campaigns and 1 for the rest, so sent ones come first,
        // newest at the top, and unsent ones fill what remains of the 100. The enclosing block
        // ends the query before the aggregator uses the same session.
        auto q = m_session.query("SELECT id, name, status, sent_at FROM campaigns "
                                 "ORDER BY sent_at IS NULL, sent_at DESC LIMIT 100");
        while (q.next())
            listed.push_back({q.toInt(0), q.toText(1), q.toText(2), q.toDateTime(3)});
    }
    // The ids are gathered so that the metrics of all listed campaigns come from one call instead
    // of one call per row.
    std::vector<qint64> ids;
    for (const auto& c : listed)
        ids.push_back(c.id);
    const auto metrics = m_aggregator.get_run_metrics(ids);

    CsvText csv;
    csv.row({QStringLiteral("Dashboard Summary Report")});
    csv.row({QStringLiteral("Generated"), dateTimeText(meta.export_date)});
    if (start_date)
        csv.row({QStringLiteral("Date Range Start"), dateText(*start_date)});
    if (end_date)
        csv.row({QStringLiteral("Date Range End"), dateText(*end_date)});
    csv.row();
    csv.row({QStringLiteral("Summary Statistics")});
    csv.row({QStringLiteral("Metric"), QStringLiteral("Value")});
    csv.row({QStringLiteral("Total Subscribers"), count(subscribers)});
    csv.row({QStringLiteral("Total Campaigns"), count(campaigns)});
    csv.row();
    csv.row({QStringLiteral("Campaigns")});
    csv.row({QStringLiteral("Name"), QStringLiteral("Status"), QStringLiteral("Sent At"), QStringLiteral("Delivered"),
             QStringLiteral("Open Rate"), QStringLiteral("Click Rate")});
    for (const auto& c : listed) {
        // Relies on get_run_metrics returning an entry for every id it was given.
        const CampaignMetrics& m = metrics.at(c.id).metrics;
        // The date alone is shown here, unlike the single-campaign report, and a dash stands for a
        // campaign not sent.
        csv.row({c.name, c.status, c.sent_at ? dateText(*c.sent_at) : QStringLiteral("-"), count(m.delivered),
                 rate(m.open_rate()), rate(m.click_rate())});
    }
    writeFile(file_path, csv.text());
    m_log->info("Dashboard summary exported to {}", file_path);
    return file_path;
}

// Returns the CSV text without touching the disk, so it can fail on an unknown campaign but not
// with ReportWriteError.
QString ReportExporter::export_to_string(qint64 campaign_id) {
    const CampaignRow campaign = loadCampaign(m_session, campaign_id);
    // The run the Analytics pages tell: its own rows and the events since it began.
    const CampaignMetrics m = m_aggregator.get_run_metrics(campaign_id).metrics;
    CsvText csv;
    csv.row({QStringLiteral("Campaign Report")});
    csv.row({QStringLiteral("Campaign"), campaign.name});
    csv.row({QStringLiteral("Delivered"), count(m.delivered)});
    csv.row({QStringLiteral("Open Rate"), rate(m.open_rate())});
    csv.row({QStringLiteral("Click Rate"), rate(m.click_rate())});
    return csv.text();
}

} // namespace vonnel
