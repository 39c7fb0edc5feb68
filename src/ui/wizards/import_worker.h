#pragma once

#include "services/subscriber_importer.h"

#include <QStringList>
#include <QThread>
#include <vector>

namespace vonnel {

// Runs one import on a thread of its own with a session of its own, and commits once at the end. What the import
// reads and how is the importer's alone: this only runs it and passes its signals on. The file is
// read again record by record, so that it is never held whole.
// finished (the import's own result signal, not the thread's end) comes once after the commit;
// error comes instead when nothing could be stored. Cannot be cancelled.
class ImportWorker : public QThread {
    Q_OBJECT
public:
    // The setup's headers are the file's own, read again here.
    ImportWorker(QString path, int record_count, ImportSetup setup);
    ImportWorker(QString path, int record_count, std::vector<ColumnMapping> mappings, bool assume_consent);

signals:
    void progress(int current, int total);
    void finished(const vonnel::ImportResult& result);
    void error(const QString& message);

protected:
    void run() override;

private:
    QString m_path;
    int m_recordCount;
    ImportSetup m_setup;
};

} // namespace vonnel
