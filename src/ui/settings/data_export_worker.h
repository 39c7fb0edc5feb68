#pragma once

#include "services/data_export.h"

#include <QObject>
#include <QString>

namespace vonnel {

// Runs DataExport on a thread of its own, so a large database does not freeze the window, and passes on its result.
class DataExportWorker : public QObject {
    Q_OBJECT
public:
    using Result = DataExport::Result;

    // timestamp: "%Y%m%d_%H%M%S" of the local time when the export started.
    DataExportWorker(QString folder, QString timestamp);

public slots:
    void run();

signals:
    void finished(const vonnel::DataExport::Result& result);

private:
    QString m_folder;
    QString m_timestamp;
};

} // namespace vonnel
