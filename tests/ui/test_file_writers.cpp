/*
 * Runs the program's file writers through one common signature and checks two promises: a full
 * disk is reported without harming the file already there, and formula-like cells are written in a
 * form a spreadsheet takes as text. `writers()` maps a display name to an adapter that turns that
 * writer's way of reporting failure into a string, empty on success. Tests pick the adapter by the
 * name in the data row, fill a temporary database, run it on a path and then read the file back.
 */
#include "analytics/report_exporter.h"
#include "models/database.h"
#include "models/subscriber.h"
#include "repositories/subscriber_repository.h"
#include "services/data_export.h"
#include "services/subscriber_csv_file.h"
#include "services/subscriber_export_service.h"
#include "support/small_disk.h"
#include "support/temp_database.h"
#include "ui/dialogs/export_worker.h"
#include "ui/help/help_dialog.h"

#include <QtTest>
#include <functional>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Every writer of a file the user chose, run on a path: the text it shows for a failure, empty when it succeeded.
using Writer = std::function<QString(Session& session, const QString& path)>;

// Fixed, so the name of the file that Export All Data makes is known before it runs.
const QString STAMP = u"20240601_120000"_s;

// That export takes a folder and a stamp and names its files itself. For `out.csv` this gives
// `subscribers_20240601_120000.csv` in the same folder.
QString dataExportFile(const QString& path) {
    return QFileInfo(path).dir().filePath(u"subscribers_%1.csv"_s.arg(STAMP));
}

QString runExportWorker(const QString& path) {
    ExportWorker worker(path, {ExportField::EMAIL, ExportField::NAME, ExportField::TAGS}, ExportFilter::ALL,
                        QLatin1Char(','), u"utf-8"_s, true);
    QString failure;
    // No receiver object is given, so the lambda runs in the thread that emits the signal.
    // `failure` is read after `wait()`, which allows the worker up to 30 seconds.
    QObject::connect(&worker, &ExportWorker::error, [&failure](const QString& e) { failure = e; });
    worker.start();
    worker.wait(30000);
    QCoreApplication::processEvents();
    return failure;
}

// Builds the rows for the export service, which is handed its records instead of reading them. A
// subscriber without a name gets an empty string.
std::vector<SubscriberRecord> exportRecords(Session& session) {
    std::vector<SubscriberRecord> records;
    for (const Subscriber& s : SubscriberRepository(session).get_all())
        records.push_back({s.email(), s.name().value_or(QString()), s.get_tags(), s.consent_given(), std::nullopt});
    return records;
}

// The adapters hide five ways to report failure: an output argument, an error field, an exception,
// a success flag with a message, and a signal. QMap sorts its keys, so test rows come in name
// order.
QMap<QString, Writer> writers() {
    return {
        {u"guide as PDF"_s,
         [](Session&, const QString& path) {
             QString error;
             HelpDialog dialog;
             return dialog.write_pdf(path, &error) ? QString() : error;
         }},
        {u"Export All Data"_s,
         [](Session&, const QString& path) { return DataExport::export_all(QFileInfo(path).path(), STAMP).error; }},
        {u"report exporter"_s,
         [](Session& session, const QString& path) {
             // A ReportWriteError becomes the returned text; another kind of exception passes
             // through and fails the test.
             try {
                 ReportExporter(session).export_dashboard_summary(path);
                 return QString();
             } catch (const ReportWriteError& e) {
                 return e.message();
             }
         }},
        {u"subscriber export service"_s,
         [](Session& session, const QString& path) {
             const ExportResult r = SubscriberExportService().export_to_csv(exportRecords(session), path);
             return r.success ? QString() : r.error_message;
         }},
        {u"export dialog"_s, [](Session&, const QString& path) { return runExportWorker(path); }},
    };
}

// A file that cannot be opened reads as empty, so a missing file fails the comparison that follows
// instead of stopping the run.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The recursive query counts from 1 up to the bound limit, giving `member1`, `member2` and so on,
// so addresses do not repeat. With a limit of 1 the step `i < 1` is false at once and one row
// remains.
void fillDatabase(Session& session, int subscribers, const QString& name) {
    session.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO subscribers (email, name, consent_given, created_at, updated_at) "
                 "SELECT 'member' || i || '@example.org', ?, 0, "
                 "'2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000' FROM n",
                 subscribers, name);
    // Campaigns stop at 100 however many subscribers are asked for. The text goes into both name
    // and subject, so it is present in campaigns as well as in subscribers.
    session.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                 "INSERT INTO campaigns (status, name, subject, body, created_at, updated_at) "
                 "SELECT 'draft', ?, ?, 'Body', '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000' FROM n",
                 std::min(subscribers, 100), name, name);
    // Some writers are not given this session; the commit makes the rows visible outside it.
    session.commit();
}

void addWriterRows() {
    QTest::addColumn<QString>("writer");
    for (const QString& name : writers().keys())
        QTest::newRow(qPrintable(name)) << name;
}

} // namespace

class TestFileWriters : public QObject {
    Q_OBJECT

private slots:
    // A disk that runs full: every writer names the full disk and leaves the file that was there as it was, with
    // nothing beside it.
    void fullDiskIsNamedAndTheOldFileKept_data() { addWriterRows(); }
    void fullDiskIsNamedAndTheOldFileKept() {
        QFETCH(QString, writer);
        test::TempDatabase db;
        // Declared after `db`, so it is destroyed first and the session is gone before its
        // database.
        auto session = db.session();
        test::SmallDisk disk(32);
        QVERIFY2(disk.mounted(), qPrintable(disk.error()));
        QString path = disk.filePath(u"out.csv"_s);
        // The old file must lie exactly where the writer will put its own, or nothing would be at
        // risk of being overwritten.
        if (writer == u"Export All Data"_s)
            path = dataExportFile(path);
        {
            // The block closes the file, which flushes its text to disk before the writer starts.
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("the file from before\n");
        }
        // Far more than the disk holds, whatever the format.
        fillDatabase(*session, 3000, QString(400, QLatin1Char('n')));
        const QString failure = writers().value(writer)(*session, path);
        QVERIFY2(failure.contains(u"the disk is full (No space left on device)"_s), qPrintable(failure));
        QVERIFY2(failure.contains(path), qPrintable(failure));
        QCOMPARE(readAll(path), QByteArray("the file from before\n"));
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // is also caught.
        QCOMPARE(QFileInfo(path).dir().entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // Cells a spreadsheet would run as formulas are written in the safe form by every CSV writer, and the import
    // reads the subscriber files back to the text they held.
    void formulaCellsAreWrittenSafely_data() {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");
        // Listed by hand, unlike the disk test's rows: a new CSV writer has to be added here as
        // well. The names must match the keys of `writers()`, since an unknown key yields an empty
        // function that throws when called.
        const QStringList csvWriters = {u"Export All Data"_s, u"report exporter"_s, u"subscriber export service"_s,
                                        u"export dialog"_s};
        // Pairs the text held with the bytes expected: an apostrophe in front, the cell in quotes,
        // inner quotes doubled. `@SUM(A1)` becomes `"'@SUM(A1)"`.
        const QList<QPair<QString, QString>> cells = {
            {u"=HYPERLINK(\"http://x.example\",\"y\")"_s, u"\"'=HYPERLINK(\"\"http://x.example\"\",\"\"y\"\")\""_s},
            {u"=cmd|' /C calc'!A0"_s, u"\"'=cmd|' /C calc'!A0\""_s},
            {u"@SUM(A1)"_s, u"\"'@SUM(A1)\""_s},
            {u"+1 555"_s, u"\"'+1 555\""_s},
            {u"-2+3"_s, u"\"'-2+3\""_s},
            {u"\tTab"_s, u"\"'\tTab\""_s},
            // An apostrophe of its own stays: the safe form adds one more, and the import takes only that.
            {u"'=already"_s, u"\"''=already\""_s},
        };
        // Four writers times seven cells make 28 rows; the plain one below is the 29th.
        for (const QString& w : csvWriters)
            for (const auto& [text, written] : cells)
                QTest::addRow("%s: %s", qPrintable(w), qPrintable(written)) << w << text << written;
        // An apostrophe inside a name is no trigger, so this cell gets neither quotes nor a
        // prefix.
        QTest::addRow("plain text is left alone")
            << u"subscriber export service"_s << u"Ann O'Neil"_s << u"Ann O'Neil"_s;
    }
    void formulaCellsAreWrittenSafely() {
        QFETCH(QString, writer);
        QFETCH(QString, text);
        QFETCH(QString, written);
        test::TempDatabase db;
        auto session = db.session();
        fillDatabase(*session, 1, text);
        QTemporaryDir dir;
        QString path = dir.filePath(u"out.csv"_s);
        if (writer == u"Export All Data"_s)
            path = dataExportFile(path);
        QCOMPARE(writers().value(writer)(*session, path), QString());
        const QString bytes = QString::fromUtf8(readAll(path));
        // The comma or line break in front ties the match to the start of a cell, so a stray
        // character before the quote would fail.
        QVERIFY2(bytes.contains(u","_s + written) || bytes.contains(u"\n"_s + written), qPrintable(bytes));
        // The report is not a subscriber file, so it is not read back through the import.
        if (writer == u"report exporter"_s)
            return;
        const SubscriberCsvFile file = SubscriberCsvFile::load(path);
        QCOMPARE(file.records.size(), size_t(1));
        // Looks for a whole cell equal to the text, not a part of one. `''=already` in the file
        // must come back as `'=already`, with one apostrophe removed and the other kept.
        QVERIFY2(file.records[0].contains(text), qPrintable(file.records[0].join(u'|')));
    }
};

QTEST_MAIN(TestFileWriters)
#include "test_file_writers.moc"
