/*
 * Passes the export's settings to a SubscriberExport when built, then does the work in run() once
 * the thread starts, and turns progress and outcome into signals.
 */
#include "ui/dialogs/export_worker.h"

#include <utility>

namespace vonnel {

ExportWorker::ExportWorker(QString file_path, QList<ExportField> fields, ExportFilter filter_type, QChar delimiter,
                           QString encoding, bool include_header, std::optional<qint64> segment_id, QObject* parent)
    : QThread(parent), m_export(std::move(file_path), std::move(fields), filter_type, delimiter, std::move(encoding),
                                include_header, segment_id) {}

void ExportWorker::run() {
    // The callback runs on this worker thread, so with default connections a receiver living on
    // the window's thread gets the signal through its event queue.
    const SubscriberExport::Result result =
        m_export.run([this](int current, int total) { emit progress(current, total); });
    if (result.error)
        emit error(*result.error);
    else
        emit finished(result.count);
}

} // namespace vonnel
