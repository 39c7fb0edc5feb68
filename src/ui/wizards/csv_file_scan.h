#pragma once

#include "services/import_file_profile.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <memory>

namespace vonnel {

// A subscriber CSV file read through on a thread of its own, as the import reads it, so that a large file never
// stops the window from answering. Only the read started last is reported: starting another, abandoning it or
// destroying the owner stops the one before, which then reports nothing. Destruction waits for the stopped reads,
// which end at their next record.
class CsvFileScan : public QObject {
    Q_OBJECT
public:
    // What reading the file found.
    struct Result {
        QString path;
        QString error; // why the import would refuse the file; empty when it reads
        QStringList headers;
        QList<QStringList> preview; // the first records, as many as asked for
        int count = 0;
        int short_records = 0;
        int long_records = 0; // records with more cells than the header: the cells beyond it are left out
        int widest_record = 0;
        QString encoding;     // the encoding the file was read in
        bool encoding_chosen = false; // the user's, not the detector's
        bool encoding_told = true;    // false: the bytes did not say which; it is only the likeliest
        qint64 unreadable_characters = 0; // characters the encoding could not read
        qint64 first_unreadable_line = 0;
        qint64 size_bytes = 0;
        ImportFileProfile profile; // what every column holds, for the mapping page
    };

    explicit CsvFileScan(int preview_rows, QObject* parent = nullptr);
    ~CsvFileScan() override;

    // encoding: the one the user chose; empty, the one the file's bytes show.
    void start(const QString& path, const QString& encoding = QString());
    void abandon();
    bool is_running() const { return m_running; }

    // The note a step shows while the file is being read.
    static QString reading_text(const QString& path);

signals:
    void finished(const vonnel::CsvFileScan::Result& result);

private:
    int m_previewRows;
    bool m_running = false;
    std::shared_ptr<std::atomic<bool>> m_stop; // of the read started last
};

} // namespace vonnel
