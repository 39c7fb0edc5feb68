/*
 * Exports subscribers and then campaigns as CSV, each table collected in memory as rows of
 * strings, formatted by CsvWriter and written in one call. Both reads share one session, and both
 * file names carry the same timestamp. A failure in a helper travels as an exception up to
 * export_all, which turns it into the error text of the result.
 */
#include "services/data_export.h"

#include "models/database.h"
#include "repositories/campaign_repository.h"
#include "repositories/subscriber_repository.h"
#include "services/csv_writer.h"
#include "utils/file_writing.h"
#include "utils/logging.h"

#include <QDir>
#include <stdexcept>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.services.data_export");
    return l;
}

// A date that is not set becomes an empty field, so the columns after it keep their places.
QString dateField(const OptDateTime& t) {
    return t ? t->toIsoString() : QString();
}

// The order of the header and of the values in each row is matched by position alone; a column
// added to one must be added at the same place in the other. Throws when the write reports an
// error, so the caller's lines after it run only for a file that was written.
void writeFile(const QString& path, const QStringList& header, const std::vector<QStringList>& rows) {
    const CsvWriter writer;
    QByteArray data = writer.format_row(header).toUtf8();
    for (const QStringList& row : rows)
        data += writer.format_row(row).toUtf8();
    if (const auto error = write_whole_file(path, data))
        throw std::runtime_error(error->toStdString());
}

} // namespace

DataExport::Result DataExport::export_all(const QString& folder, const QString& timestamp) {
    Result result;
    const QDir dir(folder);
    try {
        // An exception inside the lambda skips what is left of it, so a failure with the
        // subscribers means the campaigns are not tried.
        session_scope([&](Session& session) {
            std::vector<QStringList> rows;
            for (const Subscriber& s : SubscriberRepository(session).get_all())
                rows.push_back({QString::number(s.id.value_or(0)), s.email(), s.name().value_or(QString()),
                                // As the list shows it: a flag without its date is no consent, and read back
                                // as consent it would make the row a recipient.
                                s.has_consent() ? QStringLiteral("True") : QStringLiteral("False"),
                                dateField(s.consent_date()), dateField(s.created_at), dateField(s.updated_at)});
            // An empty table gets no file, not even one with a header. With both tables empty the
            // export still succeeds, with an empty list of files.
            if (!rows.empty()) {
                const QString name = QStringLiteral("subscribers_%1.csv").arg(timestamp);
                writeFile(dir.filePath(name),
                          {QStringLiteral("id"), QStringLiteral("email"), QStringLiteral("name"),
                           QStringLiteral("consent_given"), QStringLiteral("consent_date"),
                           QStringLiteral("created_at"), QStringLiteral("updated_at")},
                          rows);
                logger()->info("Exported {} subscribers to {}", rows.size(), dir.filePath(name));
                // Added only after the write, so when the campaigns fail later, files still names
                // the subscriber file although ok stays false.
                result.files << QStringLiteral("%1 (%2 records)").arg(name).arg(rows.size());
            }

            // The vector is shared by both tables; without this the subscriber rows would land in
            // the campaign file.
            rows.clear();
            for (const Campaign& c : CampaignRepository(session).get_all())
                rows.push_back({QString::number(c.id.value_or(0)), c.name(), c.subject(), c.status(),
                                c.from_email().value_or(QString()), c.from_name().value_or(QString()),
                                dateField(c.scheduled_for()), dateField(c.sent_at()), dateField(c.created_at),
                                dateField(c.updated_at)});
            if (!rows.empty()) {
                const QString name = QStringLiteral("campaigns_%1.csv").arg(timestamp);
                writeFile(dir.filePath(name),
                          {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("subject"),
                           QStringLiteral("status"), QStringLiteral("from_email"), QStringLiteral("from_name"),
                           QStringLiteral("scheduled_for"), QStringLiteral("sent_at"), QStringLiteral("created_at"),
                           QStringLiteral("updated_at")},
                          rows);
                logger()->info("Exported {} campaigns to {}", rows.size(), dir.filePath(name));
                result.files << QStringLiteral("%1 (%2 records)").arg(name).arg(rows.size());
            }
        });
        // Reached only once session_scope has returned without throwing.
        result.ok = true;
    } catch (const std::exception& e) {
        // writeFile made this text with toStdString, which gives UTF-8, so reading it as UTF-8
        // keeps non-ASCII paths intact.
        result.error = QString::fromUtf8(e.what());
        logger()->error("Data export failed: {}", result.error);
    } catch (...) {
        // Something not derived from std::exception carries no text to show, so a fixed one stands
        // in and error is not left empty.
        result.error = QStringLiteral("unexpected error");
        logger()->error("Data export failed: {}", result.error);
    }
    return result;
}

} // namespace vonnel
