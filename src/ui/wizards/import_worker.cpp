/*
 * Runs the file import on its own thread and turns its callbacks into signals. A run that succeeds
 * reports through progress and finished; an exception becomes one error signal with a text for the
 * user.
 */
#include "ui/wizards/import_worker.h"

#include "services/subscriber_file_import.h"
#include "models/database_error_text.h"
#include "services/subscriber_csv_file.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"


namespace vonnel {

namespace {
Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.wizards.csv_import_wizard");
    return l;
}
} // namespace

ImportWorker::ImportWorker(QString path, int record_count, ImportSetup setup)
    : m_path(std::move(path)), m_recordCount(record_count), m_setup(std::move(setup)) {
    // finished is delivered queued, which stores a copy of the result, so its type must be
    // registered before the first emit.
    qRegisterMetaType<vonnel::ImportResult>();
}

ImportWorker::ImportWorker(QString path, int record_count, std::vector<ColumnMapping> mappings, bool assume_consent)
    : ImportWorker(std::move(path), record_count, ImportSetup{{}, std::move(mappings), assume_consent}) {}

void ImportWorker::run() {
    // No exception may leave run(), as that would end the program. The general handler stands
    // last, or it would take the specific errors and call them database errors.
    try {
        SubscriberFileImport::run(
            m_path, m_recordCount, m_setup, [this](int current, int total) { emit progress(current, total); },
            [this](const ImportResult& result) { emit finished(result); });
    } catch (const CsvLoadError& e) {
        // The file changed or went away after it was checked.
        emit error(QStringLiteral("Error loading file: %1").arg(e.reason()));
    } catch (const InvalidArgument& e) {
        emit error(e.message());
    } catch (const std::exception& e) {
        logger()->error("Import failed: {}", e.what());
        emit error(QStringLiteral("Database error: %1").arg(database_error_text(e)));
    }
}

} // namespace vonnel
