/*
 * Runs one export on the thread that calls run() and emits its result, whose type the constructor
 * registers for queued connections.
 */
#include "ui/settings/data_export_worker.h"

#include <utility>

namespace vonnel {

DataExportWorker::DataExportWorker(QString folder, QString timestamp)
    : m_folder(std::move(folder)), m_timestamp(std::move(timestamp)) {
    // The static makes the registration happen once per process; without it a queued signal could
    // not carry the result to another thread.
    static const int id = qRegisterMetaType<vonnel::DataExport::Result>();
    Q_UNUSED(id);
}

void DataExportWorker::run() {
    emit finished(DataExport::export_all(m_folder, m_timestamp));
}

} // namespace vonnel
