#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace vonnel {

// Writes every subscriber and every campaign to two CSV files in a folder, reading through a session of its
// own; run on a thread of its own so a large database does not freeze the window. Each file appears whole
// or not at all.
class DataExportWorker : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QStringList files; // "subscribers_{timestamp}.csv ({count} records)", subscribers first
        QString error;
    };

    // timestamp: "%Y%m%d_%H%M%S" of the local time when the export started.
    DataExportWorker(QString folder, QString timestamp);

    // The work itself, on the calling thread.
    static Result export_all(const QString& folder, const QString& timestamp);

public slots:
    void run();

signals:
    void finished(const vonnel::DataExportWorker::Result& result);

private:
    QString m_folder;
    QString m_timestamp;
};

} // namespace vonnel

Q_DECLARE_METATYPE(vonnel::DataExportWorker::Result)
