/*
 * Runs SubscriberExportService against a temporary directory and reads the written file back as
 * raw bytes, so the byte-order mark, quoting and line ends are part of what is checked. Records
 * are passed as a vector or pulled one at a time from a function. Progress callbacks are collected
 * and compared, and one of them cancels the export while it runs. File errors and cancelling come
 * back in the result, while an exception from the record source passes through to the caller.
 */
#include "services/subscriber_export_service.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Addresses run from s0 to s(n-1), so the hundredth record is s99; consent alternates, starting
// with yes.
std::vector<SubscriberRecord> records(int n) {
    std::vector<SubscriberRecord> out;
    for (int i = 0; i < n; ++i)
        out.push_back({u"s%1@example.org"_s.arg(i), u"S %1"_s.arg(i), {}, i % 2 == 0, std::nullopt});
    return out;
}

// Opened without the Text flag, so CR LF is not turned into LF before comparing.
QByteArray readAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

class TestSubscriberExportService : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void writesTheFixedLayout() {
        const QString path = m_dir.filePath(u"out.csv"_s);
        SubscriberExportService service;
        // The first record fills every field; the second has only an address, to show what empty
        // fields look like.
        std::vector<SubscriberRecord> input{{u"a@example.org"_s,
                                             u"Ann \"Nan\" Lee"_s,
                                             {u"a"_s, u"b"_s},
                                             true,
                                             DateTime::fromParts(2025, 3, 4, 5, 6, 7, 890)},
                                            {u"b@example.org"_s, QString(), {}, false, std::nullopt}};
        const auto r = service.export_to_csv(input, path, 2);
        QVERIFY(r.success);
        QCOMPARE(r.record_count, 2);
        QCOMPARE(r.file_path.value_or(QString()), path);
        // Quotes in the name are doubled, the two tags are joined by ", " and therefore quoted,
        // and the 890 milliseconds are dropped. A missing date leaves the line ending in a comma.
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF"
                                           "Email,Name,Tags,Consent Status,Opt-in Date\r\n"
                                           "a@example.org,\"Ann \"\"Nan\"\" Lee\",\"a, b\",Yes,2025-03-04 05:06:07\r\n"
                                           "b@example.org,,,No,\r\n"));

        // No records is still a success: the earlier content is replaced by the header alone.
        QVERIFY(service.export_to_csv(std::vector<SubscriberRecord>{}, path).success);
        QCOMPARE(readAll(path), QByteArray("\xEF\xBB\xBF"
                                           "Email,Name,Tags,Consent Status,Opt-in Date\r\n"));
    }

    // A report comes after every 100 records and once more at the end.
    void reportsProgress_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QList<qint64>>("reports");
        QTest::addColumn<double>("lastPercentage");
        QTest::newRow("250") << 250 << qint64(250) << QList<qint64>{100, 200, 250} << 100.0;
        // The closing report is sent even when the last record has just caused one, hence 100
        // twice.
        QTest::newRow("exactly 100") << 100 << qint64(100) << QList<qint64>{100, 100} << 100.0;
        // An unknown total gives 0 percent instead of a division by zero.
        QTest::newRow("no total announced") << 150 << qint64(0) << QList<qint64>{100, 150} << 0.0;
        // 150 of 100 is reported as 150 percent; the value is not capped.
        QTest::newRow("total too low") << 150 << qint64(100) << QList<qint64>{100, 150} << 150.0;
    }
    void reportsProgress() {
        QFETCH(int, count);
        QFETCH(qint64, total);
        QFETCH(QList<qint64>, reports);
        QFETCH(double, lastPercentage);
        QList<ExportProgress> seen;
        SubscriberExportService service([&](const ExportProgress& p) { seen << p; });
        QVERIFY(service.export_to_csv(records(count), m_dir.filePath(u"p.csv"_s), total).success);
        QList<qint64> processed;
        for (const auto& p : seen)
            processed << p.processed;
        QCOMPARE(processed, reports);
        QCOMPARE(seen.last().percentage(), lastPercentage);
        QVERIFY(!seen.last().cancelled);
        // Each report carries the address of the record just written; the first comes at record
        // 100, index 99.
        QCOMPARE(seen.first().current_email, u"s99@example.org"_s);
    }

    void cancels() {
        const QString path = m_dir.filePath(u"c.csv"_s);
        QList<ExportProgress> seen;
        // The callback needs the service that is still being constructed with it, so it goes
        // through a pointer that is set before the export starts.
        SubscriberExportService* self = nullptr;
        SubscriberExportService service([&](const ExportProgress& p) {
            seen << p;
            if (p.processed == 100)
                self->cancel();
        });
        self = &service;
        const auto r = service.export_to_csv(records(250), path, 250);
        QVERIFY(!r.success);
        QCOMPARE(r.error_message, u"Export cancelled by user"_s);
        // The cancel takes effect before record 101.
        QCOMPARE(r.record_count, 100);
        QCOMPARE(r.file_path.value_or(QString()), path);
        QVERIFY(seen.last().cancelled);
        // One line end for the header and 100 for the records: a cancelled export keeps what it
        // wrote.
        QCOMPARE(readAll(path).count("\r\n"), 101);

        // A cancel asked for before the export starts is forgotten.
        SubscriberExportService early;
        early.cancel();
        QVERIFY(early.export_to_csv(records(3), path).success);
        // Starting an export clears the flag, and it stays clear afterwards.
        QVERIFY(!early.is_cancelled());
    }

    void failuresLeaveTheEarlierFile() {
        // The parent directories do not exist, so the file cannot be opened; the result then has
        // no path and no records.
        const auto missing = SubscriberExportService().export_to_csv(records(1), m_dir.filePath(u"no/such/x.csv"_s));
        QVERIFY(!missing.success);
        QVERIFY2(missing.error_message.startsWith(u"File error: "_s), qPrintable(missing.error_message));
        QVERIFY(!missing.file_path.has_value());
        QCOMPARE(missing.record_count, 0);

        const QString path = m_dir.filePath(u"keep.csv"_s);
        QVERIFY(SubscriberExportService().export_to_csv(records(2), path).success);
        const QByteArray before = readAll(path);
        int n = 0;
        SubscriberExportService service;
        // The source throws on call 151, after 150 records were handed over. Unlike a cancelled
        // export, this one must leave the file already at the path byte for byte as it was.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, service.export_to_csv(
                                                         [&]() -> std::optional<SubscriberRecord> {
                                                             if (++n > 150)
                                                                 throw std::runtime_error("source failed");
                                                             return SubscriberRecord{u"x%1@example.org"_s.arg(n)};
                                                         },
                                                         path));
        QCOMPARE(readAll(path), before);
    }

    void proposesDatedName() {
        const QString today = QDate::currentDate().toString(u"yyyy-MM-dd"_s);
        QCOMPARE(SubscriberExportService::generate_default_filename(u"members"_s), u"members_"_s + today + u".csv"_s);
        QCOMPARE(SubscriberExportService::generate_default_filename(), u"subscribers_"_s + today + u".csv"_s);
    }
};

QTEST_GUILESS_MAIN(TestSubscriberExportService)
#include "test_subscriber_export_service.moc"
