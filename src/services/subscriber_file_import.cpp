#include "services/subscriber_file_import.h"

#include "models/database.h"
#include "services/subscriber_csv_file.h"
#include "services/subscriber_csv_stream.h"
#include "utils/logging.h"

namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.services.subscriber_file_import");
    return l;
}
} // namespace

void SubscriberFileImport::run(const QString& path, int record_count, ImportSetup setup, const Progress& progress,
                               const Stored& stored) {
    std::unique_ptr<Session> session;
    try {
        session = get_session();
        // Its one write transaction lasts the whole import: a lock another road meets meanwhile is the import's.
        session->setWriterName(QStringLiteral("The import in progress"));
        // A lock held elsewhere is told as soon as the window's own writes tell it, not after the long wait: the
        // user may try again from the page, file and mapping kept. Once the import writes, it holds the lock.
        session->setBusyTimeout(GUI_THREAD_LOCK_WAIT_MS);
        int lastPercent = -1;
        // Progress goes out when the whole percentage moves (and at the end), not for every row:
        // a hundred thousand queued signals would swamp the GUI thread.
        auto report = [&](int current, int total) {
            const int percent = total > 0 ? int(qint64(current) * 100 / total) : 100;
            if (percent != lastPercent || current == total) {
                lastPercent = percent;
                progress(current, total);
            }
        };
        SubscriberCsvStream stream(path, setup.encoding);
        // The columns are mapped by position: a file changed since it was checked would put its values into the
        // wrong fields.
        for (const ColumnMapping& m : setup.mappings) {
            const QString now = stream.headers().value(m.column);
            if (now != m.header)
                throw CsvLoadError(QStringLiteral("The file has changed since it was checked: column %1 is now "
                                                  "\"%2\" instead of \"%3\". Close and import the file again.")
                                       .arg(m.column + 1)
                                       .arg(now, m.header));
        }
        setup.headers = stream.headers();
        ImportResult result = SubscriberImporter::import_stream(
            *session, [&stream](QStringList& record) { return stream.next(record); }, record_count, setup, report);
        // The commit would also copy the write-ahead log into the database file, which for a large file takes
        // about a tenth of the import: the summary goes out first and the copy follows on this thread (so that
        // no later commit on the GUI thread inherits it).
        session->execScript("PRAGMA wal_autocheckpoint=0");
        session->commit();
        logger()->info("Imported {} subscribers ({} skipped, {} errors)", result.imported, result.skipped,
                       result.errors.size());
        stored(result);
        try {
            session->execScript("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const std::exception& e) {
            // The rows are committed; a later commit copies them.
            logger()->warn("Copying the imported rows into the database file failed: {}", e.what());
        }
        session->close();
    } catch (...) {
        abandon_quietly(session.get());
        throw;
    }
}

} // namespace vonnel
