/*
 * Reads a CSV file on a pool thread and hands the outcome back through a signal. start() gives
 * each read its own stop flag, shared by the worker, the watcher's handler and, for the newest
 * read, m_stop. The worker fills a Result from copied arguments and never touches the object; the
 * handler then drops it or emits it.
 */
#include "ui/wizards/csv_file_scan.h"

#include "services/subscriber_csv_file.h"
#include "services/subscriber_csv_stream.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vonnel {

namespace {

using Watcher = QFutureWatcher<CsvFileScan::Result>;

// The whole file is read to check it, count its records and what its columns hold, but only the preview rows are
// kept.
CsvFileScan::Result readFile(const QString& path, const QString& encoding, int previewRows,
                             const std::atomic<bool>& stop) {
    CsvFileScan::Result scan;
    scan.path = path;
    // Errors become text in the result. Fields filled before the throw stay filled, so error is
    // what tells a failed read.
    try {
        SubscriberCsvStream stream(path, encoding);
        scan.encoding = stream.encoding();
        scan.encoding_chosen = !encoding.isEmpty();
        scan.encoding_told = stream.encoding_told();
        scan.headers = stream.headers();
        scan.size_bytes = stream.size_bytes();
        scan.profile = ImportFileProfile(int(scan.headers.size()));
        QStringList record;
        // Relaxed order is enough, as the flag guards no other data. A stopped read returns
        // partial counts, which the handler in start() discards.
        while (!stop.load(std::memory_order_relaxed) && stream.next(record)) {
            if (scan.preview.size() < previewRows)
                scan.preview << record;
            scan.profile.add(record);
            ++scan.count;
        }
        scan.short_records = stream.short_records();
        scan.long_records = stream.long_records();
        scan.widest_record = stream.widest_record();
        scan.unreadable_characters = stream.unreadable_characters();
        scan.first_unreadable_line = stream.first_unreadable_line();
    } catch (const CsvLoadError& e) {
        scan.error = e.reason();
    } catch (const std::exception& e) {
        scan.error = QString::fromUtf8(e.what());
    }
    return scan;
}

} // namespace

CsvFileScan::CsvFileScan(int preview_rows, QObject* parent) : QObject(parent), m_previewRows(preview_rows) {}

// abandon() flags the newest read; older ones were flagged when they were replaced. Their watchers
// are still children until deleted, so all of them are waited for.
CsvFileScan::~CsvFileScan() {
    abandon();
    for (Watcher* watcher : findChildren<Watcher*>(Qt::FindDirectChildrenOnly))
        watcher->waitForFinished();
}

void CsvFileScan::start(const QString& path, const QString& encoding) {
    abandon();
    m_running = true;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    m_stop = stop;
    auto* watcher = new Watcher(this);
    // The handler tests its own read's flag, not m_stop, which may already belong to a newer read.
    // It is connected before setFuture so that a quick finish is not missed.
    connect(watcher, &Watcher::finished, this, [this, watcher, stop] {
        watcher->deleteLater();
        if (stop->load())
            return;
        // Cleared before the signal, so a slot sees is_running() as false and may start another
        // read.
        m_running = false;
        emit finished(watcher->result());
    });
    const int rows = m_previewRows;
    watcher->setFuture(
        QtConcurrent::run([path, encoding, rows, stop] { return readFile(path, encoding, rows, *stop); }));
}

// Dropping m_stop does not free the flag under a running worker, which holds its own reference.
void CsvFileScan::abandon() {
    if (m_stop)
        m_stop->store(true);
    m_stop.reset();
    m_running = false;
}

QString CsvFileScan::reading_text(const QString& path) {
    return QStringLiteral("Reading %1...").arg(QFileInfo(path).fileName());
}

} // namespace vonnel
