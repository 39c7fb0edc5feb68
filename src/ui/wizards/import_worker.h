#pragma once

#include "services/subscriber_importer.h"

#include <QStringList>
#include <QThread>
#include <vector>

namespace vonnel {

// Runs one import on a thread of its own with a session of its own, and commits once at the end.
// finished (the import's own result signal, not the thread's end) comes once after the commit;
// error comes instead when nothing could be stored. Cannot be cancelled.
class ImportWorker : public QThread {
    Q_OBJECT
public:
    ImportWorker(std::vector<QStringList> records, std::vector<ColumnMapping> mappings, bool assume_consent);

signals:
    void progress(int current, int total);
    void finished(const vonnel::ImportResult& result);
    void error(const QString& message);

protected:
    void run() override;

private:
    std::vector<QStringList> m_records;
    std::vector<ColumnMapping> m_mappings;
    bool m_assumeConsent;
};

} // namespace vonnel
