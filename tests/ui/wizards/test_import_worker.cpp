#include "support/temp_database.h"
#include "ui/wizards/import_worker.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <sqlite3.h>

using namespace vonnel;

namespace {

// The subscribers stored in the database file itself, read from a copy of that file alone: what is still only in
// the write-ahead log does not count.
qint64 rowsInTheFileItself(const QString& dbPath, const QString& copyPath) {
    QFile::remove(copyPath);
    if (!QFile::copy(dbPath, copyPath))
        return -1;
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(copyPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM subscribers", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

} // namespace

class TestImportWorker : public QObject {
    Q_OBJECT
private slots:
    // The summary comes once, and when the worker is done its rows are in the database file, not left in the log
    // for the next commit (often the GUI thread's) to copy.
    void rowsReachTheDatabaseFile() {
        test::TempDatabase db;
        const QString csv = db.dirPath() + QStringLiteral("/list.csv");
        {
            QFile f(csv);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("email,name\n");
            for (int i = 0; i < 3000; ++i)
                f.write("person" + QByteArray::number(i) + "@example.org,Person " + QByteArray::number(i) + "\n");
            f.write("person7@example.org,Again\nnot-an-address,Nobody\n");
        }
        ImportWorker worker(
            csv, 3002,
            {{0, QStringLiteral("email"), SubscriberField::EMAIL}, {1, QStringLiteral("name"), SubscriberField::NAME}},
            true);
        QSignalSpy finished(&worker, &ImportWorker::finished);
        QSignalSpy failed(&worker, &ImportWorker::error);
        worker.start();
        QVERIFY(worker.wait(60000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(finished.count(), 1);
        const auto result = finished.first().first().value<ImportResult>();
        QCOMPARE(result.imported, 3000);
        QCOMPARE(int(result.duplicates.size()), 1);
        QCOMPARE(int(result.errors.size()), 1);
        QCOMPARE(rowsInTheFileItself(db.path(), db.dirPath() + QStringLiteral("/copy.db")), qint64(3000));
    }
};

QTEST_GUILESS_MAIN(TestImportWorker)
#include "test_import_worker.moc"
