#pragma once

#include "services/subscriber_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>

namespace vonnel {

// Runs a SubscriberExport on a thread of its own and passes on what it tells. Cannot be stopped once started.
class ExportWorker : public QThread {
    Q_OBJECT
public:
    ExportWorker(QString file_path, QList<ExportField> fields, ExportFilter filter_type, QChar delimiter,
                 QString encoding, bool include_header, std::optional<qint64> segment_id = std::nullopt,
                 QObject* parent = nullptr);

    QStringList _build_row(const Subscriber& subscriber) const { return m_export.build_row(subscriber); }

signals:
    void progress(int current, int total);
    // Records written; 0 when nobody matched, and then no file was written.
    void finished(int count);
    void error(const QString& message);

protected:
    void run() override;

private:
    SubscriberExport m_export;
};

} // namespace vonnel
