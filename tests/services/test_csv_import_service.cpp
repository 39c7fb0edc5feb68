/*
 * Checks what CsvImportService works out about a CSV file: encoding, delimiter, header row, size,
 * a preview and whether the file is acceptable. The input comes from fixtures and from small files
 * written into one temporary folder that the tests share. A missing file is reported in three
 * ways: get_file_info throws, get_preview puts the error into its result, and validate_file
 * returns a flag with a message.
 */
#include "services/csv_import_service.h"
#include "support/csv_files.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {
using test::csvFixture;
} // namespace

class TestCsvImportService : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // One service object serves all tests, so anything it carried over from one file to the next
    // would show up as a wrong result.
    CsvImportService m_service;

    QString write(const QString& name, const QByteArray& data) { return test::writeFile(m_dir, name, data); }

private slots:
    void detectsEncoding_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<double>("confidence");
        QTest::newRow("byte-order mark") << csvFixture("utf8_bom.csv") << QStringLiteral("utf-8-sig") << 1.0;
        // Pure ASCII is valid UTF-8 as well, so it is reported as utf-8 with full confidence.
        QTest::newRow("plain ASCII") << csvFixture("header_only.csv") << QStringLiteral("utf-8") << 1.0;
        // Printable Latin-1 text has the same bytes in Windows-1252, so the service reports the
        // wider of the two.
        QTest::newRow("Latin-1") << csvFixture("latin1.csv") << QStringLiteral("windows-1252") << 0.9;
        QTest::newRow("Windows-1252 quotes and euro")
            << csvFixture("windows1252.csv") << QStringLiteral("windows-1252") << 0.9;
        QTest::newRow("Shift_JIS") << csvFixture("shift_jis.csv") << QStringLiteral("shift_jis") << 0.9;
    }
    void detectsEncoding() {
        QFETCH(QString, path);
        QFETCH(QString, encoding);
        QFETCH(double, confidence);
        test::LogCapture log;
        const auto r = m_service.detect_encoding(path);
        QCOMPARE(r.encoding, encoding);
        QCOMPARE(r.confidence, confidence);
        // Only an uncertain result has to be logged. The text holds 90.0% because 0.9 is the only
        // lower confidence in the table; a row with another value would need another text.
        if (confidence < 1.0)
            QVERIFY(log.contains(QStringLiteral("Encoding detected: %1 (confidence: 90.0%)").arg(encoding)));
    }

    void detectsDelimiter() {
        // Three commas on every line beat a semicolon that comes and goes.
        const QString mixed = write(QStringLiteral("mixed.csv"), "a,b,c,d;\na,b,c,d\na,b,c,d;\na,b,c,d\na,b,c,d;\n");
        // Per line the semicolon counts 1, 0, 1, 0, 1 while the comma counts 3 each time.
        QCOMPARE(m_service.detect_delimiter(mixed), QLatin1Char(','));
        QCOMPARE(m_service.detect_delimiter(csvFixture("semicolon.csv")), QLatin1Char(';'));
        const QString piped = write(QStringLiteral("piped.csv"), "a|b|c\n1|2|3\n");
        QCOMPARE(m_service.detect_delimiter(piped), QLatin1Char('|'));
        test::LogCapture log;
        const QString empty = write(QStringLiteral("empty.csv"), "");
        // An empty file still gets a delimiter here, and it is the preview that reports it as an
        // error.
        QCOMPARE(m_service.detect_delimiter(empty), QLatin1Char(','));
        QVERIFY(log.contains(QStringLiteral("Empty file, using comma as default delimiter")));
        QCOMPARE(m_service.get_preview(empty).error_message.value_or(QString()), QStringLiteral("File is empty"));
    }

    void detectsHeader_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<bool>("header");
        QTest::newRow("words over numbers")
            << QStringList{u"alpha"_s, u"beta"_s} << QStringList{u"1,000"_s, u" 2.5 "_s} << true;
        // Equal cells, no numbers below and no known heading word: nothing speaks for a header.
        QTest::newRow("equal words over like row")
            << QStringList{u"x"_s, u"x"_s} << QStringList{u"y"_s, u"y"_s} << false;
        // Differs from the row above only in its first line, so the word itself must be what
        // decides.
        QTest::newRow("pattern word inside a longer word")
            << QStringList{u"paid"_s, u"paid"_s} << QStringList{u"y"_s, u"y"_s} << true;
        QTest::newRow("distinct cells") << QStringList{u"foo"_s, u"bar"_s} << QStringList{u"baz"_s, u"qux"_s} << true;
        // A single cell is always distinct from the others in its row, so that alone must not make
        // it a header.
        QTest::newRow("single cell") << QStringList{u"foo"_s} << QStringList{u"bar"_s} << false;
    }
    void detectsHeader() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(bool, header);
        QCOMPARE(m_service.detect_header({first, second}), header);
        // With one row there is nothing to compare against, so the answer is no even for words
        // that pass with a second row.
        QVERIFY(!m_service.detect_header({first}));
    }

    void describesFile() {
        const auto info = m_service.get_file_info(csvFixture("quoted_multiline.csv"));
        QCOMPARE(info.encoding, QStringLiteral("utf-8"));
        QCOMPARE(info.delimiter, QLatin1Char(','));
        QVERIFY(info.has_header);
        QCOMPARE(info.column_count, 3);
        QCOMPARE(info.columns, (QStringList{u"Email Address"_s, u"Full Name"_s, u"Notes"_s}));
        // 135 bytes over an average sample row of 124 / 3 bytes, the header counted as a row.
        QCOMPARE(info.estimated_row_count, 3);
        QVERIFY(!info.is_large());

        // Detection would find a semicolon in this file; the caller's comma wins, and an encoding
        // that was given counts as certain.
        const auto given =
            m_service.get_file_info(csvFixture("semicolon.csv"), QStringLiteral("utf-8"), QLatin1Char(','));
        QCOMPARE(given.encoding_confidence, 1.0);
        QCOMPARE(given.delimiter, QLatin1Char(','));

        try {
            m_service.get_file_info(m_dir.filePath(QStringLiteral("missing.csv")));
            // Reached only when nothing was thrown; it records the failure and leaves the test.
            QFAIL("no error for a missing file");
        } catch (const FileNotFoundError& e) {
            QCOMPARE(e.message(), QStringLiteral("File not found: ") + m_dir.filePath(QStringLiteral("missing.csv")));
        }
    }

    void previews() {
        const auto withHeader = m_service.get_preview(csvFixture("short_rows.csv"));
        QVERIFY(withHeader.success());
        QCOMPARE(withHeader.headers, (QStringList{u"email"_s, u"name"_s, u"tags"_s}));
        QCOMPARE(withHeader.preview_rows.size(), size_t(2));
        // The short row has no entry for tags at all, so code that reads a preview must not expect
        // every header in every row.
        QCOMPARE(withHeader.preview_rows[0], (CsvRowMap{{u"email"_s, u"jon@example.org"_s}, {u"name"_s, u"Jon"_s}}));

        const QString extra = write(QStringLiteral("extra.csv"), "1,2\n3,4,5\n");
        const auto noHeader = m_service.get_preview(extra, std::nullopt, std::nullopt, false, 1);
        // Without a header the names are numbered after the first row, which has two cells; the
        // last argument limits the preview to one row.
        QCOMPARE(noHeader.headers, (QStringList{u"Column 1"_s, u"Column 2"_s}));
        QCOMPARE(noHeader.preview_rows.size(), size_t(1));
        const auto second = m_service.get_preview(extra, std::nullopt, std::nullopt, false);
        // The longer second row gets a Column 3 that is not among the headers, so its extra cell
        // is kept.
        QCOMPARE(second.preview_rows[1],
                 (CsvRowMap{{u"Column 1"_s, u"3"_s}, {u"Column 2"_s, u"4"_s}, {u"Column 3"_s, u"5"_s}}));

        const auto latin = m_service.get_preview(csvFixture("latin1.csv"));
        // The expected name is spelled as UTF-8 bytes, so the comparison does not depend on how
        // this source file is encoded. Index 1 is the second cell, as a row keeps its cells in
        // order.
        QCOMPARE(latin.preview_rows[0].value(1).second, QString::fromUtf8("Ga\xc3\xabl L\xc3\xa9vy"));

        const auto missing = m_service.get_preview(m_dir.filePath(QStringLiteral("nope.csv")));
        QVERIFY(!missing.success());
        // The file details are still filled in after a failure, with placeholder values a caller
        // can display.
        QCOMPARE(missing.file_info.encoding, QStringLiteral("unknown"));
        QCOMPARE(missing.file_info.size_bytes, 0);
    }

    void refusesLargeFiles() {
        const QString path = m_dir.filePath(QStringLiteral("big.csv"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(60 * 1048576)); // sparse: costs no disk
        f.close();
        // 60 * 1048576 is 62914560 bytes, shown below as 60.0MB, so a megabyte here means 1048576
        // bytes. The two methods word the same limit differently.
        QCOMPARE(m_service.validate_file(path), (QPair<bool, QString>{false, u"File exceeds maximum size of 50MB"_s}));
        QCOMPARE(m_service.get_preview(path).error_message.value_or(QString()),
                 QStringLiteral("File size (60.0MB) exceeds maximum (50MB)"));
    }

    void validates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << QStringLiteral("missing.csv") << QStringLiteral("File not found");
        // The folder's name ends in .csv, so the extension rule cannot be what refuses it.
        QTest::newRow("folder") << QStringLiteral("folder.csv") << QStringLiteral("Path is not a file");
        QTest::newRow("extension") << QStringLiteral("list.txt") << QStringLiteral("File must have .csv extension");
        QTest::newRow("empty") << QStringLiteral("empty.csv") << QStringLiteral("File is empty");
        // An empty message stands for a valid file; the test derives the expected flag from it.
        QTest::newRow("fine, upper-case extension") << QStringLiteral("LIST.CSV") << QString();
    }
    void validates() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Runs again for each row; mkpath also succeeds when the folder is already there.
        QDir(m_dir.path()).mkpath(QStringLiteral("folder.csv"));
        write(QStringLiteral("list.txt"), "a\n");
        write(QStringLiteral("empty.csv"), "");
        write(QStringLiteral("LIST.CSV"), "a\n");
        const auto r = m_service.validate_file(m_dir.filePath(name));
        QCOMPARE(r.first, message.isEmpty());
        QCOMPARE(r.second, message);
    }
};

QTEST_GUILESS_MAIN(TestCsvImportService)
#include "test_csv_import_service.moc"
