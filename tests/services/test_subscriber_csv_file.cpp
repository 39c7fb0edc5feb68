/*
 * Checks what SubscriberCsvFile::load makes of a file on disk: the encoding, delimiter, headers
 * and records it reports, or the reason in the CsvLoadError it throws. Qt Test runs each slot once
 * per row of the _data slot of the same name, so expectations live in the tables and the bodies
 * stay general. Input comes from stored fixtures or is written byte by byte into one temporary
 * directory that all slots share. Small files cover formats and refusals; files over a megabyte
 * check that reading in pieces changes neither the cells nor the line numbers in messages.
 */
#include "services/subscriber_csv_file.h"
#include "services/csv_reader.h"
#include "support/csv_files.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {
using test::csvFixture;
} // namespace

class TestSubscriberCsvFile : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Returns the path to hand to load. Data is raw bytes so that a test fixes the encoding
    // itself; a plain string literal converts only up to its first NUL, so data holding one needs
    // a QByteArray with an explicit length.
    QString write(const QString& name, const QByteArray& data) { return test::writeFile(m_dir, name, data); }

private slots:
    // Only the last record is compared cell by cell. A QString() in it stands for an empty cell,
    // and QCOMPARE treats a null and an empty string as equal.
    void readsTheFormsListsComeIn_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QStringList>("headers");
        QTest::addColumn<int>("records");
        QTest::addColumn<QStringList>("lastRecord");
        // The mark shows up only in the encoding name: the first header must be "Email" without
        // it.
        QTest::newRow("UTF-8 with byte-order mark") << csvFixture("utf8_bom.csv") << u"utf-8-sig"_s << QChar(u',')
                                                    << QStringList{u"Email"_s, u"Name"_s, u"Tags"_s} << 2
                                                    << QStringList{u"ben@example.org"_s, u"Ben"_s, QString()};
        QTest::newRow("semicolon") << csvFixture("semicolon.csv") << u"utf-8"_s << QChar(u';')
                                   << QStringList{u"email"_s, u"first_name"_s, u"last_name"_s, u"consent"_s} << 2
                                   << QStringList{u"dan@example.org"_s, u"Dan"_s, QString(), u"no"_s};
        QTest::newRow("quoted fields with delimiters, quotes and line breaks")
            << csvFixture("quoted_multiline.csv") << u"utf-8"_s << QChar(u',')
            << QStringList{u"Email Address"_s, u"Full Name"_s, u"Notes"_s} << 2
            << QStringList{u"frank@example.org"_s, u"Frank"_s, u"plain"_s};
        // Latin-1 letters read the same in Windows-1252, the page named for both.
        QTest::newRow("Latin-1") << csvFixture("latin1.csv") << u"windows-1252"_s << QChar(u',')
                                 << QStringList{u"email"_s, u"name"_s} << 2
                                 << QStringList{u"helene@example.fr"_s, u"H\u00e9l\u00e8ne"_s};
        // The curly quotes and the euro sign sit at bytes 0x80 to 0x9F, which are control
        // characters in Latin-1, so this row passes only if the file is really decoded as
        // Windows-1252.
        QTest::newRow("Windows-1252") << csvFixture("windows1252.csv") << u"windows-1252"_s << QChar(u',')
                                      << QStringList{u"email"_s, u"name"_s} << 1
                                      << QStringList{u"ivan@example.org"_s, u"Ivan \u201cthe great\u201d \u20ac"_s};
        QTest::newRow("Shift_JIS") << csvFixture("shift_jis.csv") << u"shift_jis"_s << QChar(u',')
                                   << QStringList{u"メール"_s, u"氏名"_s, u"備考"_s} << 2
                                   << QStringList{u"taro@example.jp"_s, u"佐藤 太郎"_s,
                                                  u"大阪支部のボランティア"_s};
        QTest::newRow("Windows-1251") << csvFixture("windows1251.csv") << u"windows-1251"_s << QChar(u',')
                                      << QStringList{u"Email"_s, u"Имя"_s, u"Город"_s}
                                      << 2
                                      << QStringList{u"olga@example.ru"_s,
                                                     u"Ольга Смирнова"_s,
                                                     u"Санкт-Петербург"_s};
        // With no records there is no last one, so the empty list here is not compared.
        QTest::newRow("header only") << csvFixture("header_only.csv") << u"utf-8"_s << QChar(u',')
                                     << QStringList{u"email"_s, u"name"_s, u"tags"_s} << 0 << QStringList{};
        // The last row holds just an address and is filled up to the three header columns.
        QTest::newRow("short rows read as empty cells") << csvFixture("short_rows.csv") << u"utf-8"_s << QChar(u',')
                                                        << QStringList{u"email"_s, u"name"_s, u"tags"_s} << 2
                                                        << QStringList{u"kim@example.org"_s, QString(), QString()};
    }
    void readsTheFormsListsComeIn() {
        QFETCH(QString, path);
        QFETCH(QString, encoding);
        QFETCH(QChar, delimiter);
        QFETCH(QStringList, headers);
        QFETCH(int, records);
        QFETCH(QStringList, lastRecord);
        const auto file = SubscriberCsvFile::load(path);
        QCOMPARE(file.encoding, encoding);
        QCOMPARE(file.delimiter, delimiter);
        QCOMPARE(file.headers, headers);
        QCOMPARE(int(file.records.size()), records);
        // back() on an empty vector is undefined, so the header-only row must not get here.
        if (records)
            QCOMPARE(file.records.back(), lastRecord);
    }

    void keepsCellsIntact() {
        const auto quoted = SubscriberCsvFile::load(csvFixture("quoted_multiline.csv"));
        // Inside quotes a doubled quote becomes one, while the comma and the CR LF stay part of
        // the cell.
        QCOMPARE(quoted.records[0],
                 (QStringList{u"eve@example.org"_s, u"Eve \"Evie\" Stone"_s, u"line one\r\nline two, with comma"_s}));
        const auto bom = SubscriberCsvFile::load(csvFixture("utf8_bom.csv"));
        QCOMPARE(bom.records[0][1], u"Anna \u00c5berg"_s);
        QCOMPARE(bom.records[0][2], u"donor,volunteer"_s);
        // Padding does not hide the gap: both records of this file are counted as short.
        QCOMPARE(SubscriberCsvFile::load(csvFixture("short_rows.csv")).short_records, 2);

        // Spaces after the delimiter are trimmed in headers and cells, blank lines give no record,
        // and "extra" is dropped because it lies beyond the two headers.
        const auto loose = SubscriberCsvFile::load(
            write(u"loose.csv"_s, "email, name\n\na@example.org, Ann, extra\n\n\nb@example.org, Bo\n"));
        QCOMPARE(loose.headers, (QStringList{u"email"_s, u"name"_s}));
        QCOMPARE(loose.records.size(), size_t(2));
        QCOMPARE(loose.records[0], (QStringList{u"a@example.org"_s, u"Ann"_s}));
    }

    // A bare file name is looked up in the temporary directory, where the body writes it; an
    // absolute path is used as it stands. The reason is a fragment that the message must contain,
    // not the whole message.
    void refusesWhatCannotBeRead_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("binary") << csvFixture("binary.csv") << u"binary data"_s;
        // The file has five bytes, a byte-order mark and a line end, and still counts as empty.
        QTest::newRow("empty") << u"empty.csv"_s << u"The file is empty"_s;
        QTest::newRow("one column") << u"one.csv"_s << u"Could not determine delimiter"_s;
        // The body never creates this name.
        QTest::newRow("missing") << u"missing.csv"_s << u"File not found"_s;
        // The message names the line where the quote opens, although the search for its end runs
        // on to the end of the file.
        QTest::newRow("never-closed quote") << u"open.csv"_s << u"line 3 is never closed"_s;
        // 60 * 1048576 bytes divided by 1048576 gives the 60.0 in the message.
        QTest::newRow("too large") << u"big.csv"_s << u"File size (60.0MB) exceeds maximum (50MB)"_s;
        // One line pasted in from a Windows-1252 file would turn "Zoë" into "ZoÃ«" on every other line.
        QTest::newRow("UTF-8 with one Windows-1252 line")
            << u"mixed.csv"_s << u"Line 3 is not valid UTF-8, while the rest of the file is"_s;
        QTest::newRow("byte-order mark, then Latin-1") << u"bom_mixed.csv"_s << u"Line 2 is not valid UTF-8"_s;
        QTest::newRow("UTF-16 with byte-order mark")
            << u"utf16.csv"_s << u"saved as UTF-16, which is not supported. Save it as UTF-8"_s;
        QTest::newRow("UTF-16 big-endian without mark") << u"utf16be.csv"_s << u"UTF-16, which is not supported"_s;
    }
    // Every row writes all the files again and loads one of them, so no row depends on another
    // having run.
    void refusesWhatCannotBeRead() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        write(u"empty.csv"_s, "\xEF\xBB\xBF\r\n");
        write(u"one.csv"_s, "email\na@example.org\n");
        write(u"open.csv"_s, "email,name\na@example.org,A\n\"b@example.org,B\nc@example.org,C\n");
        // The literal is split after \xE9 because a hex escape swallows every hex digit that
        // follows: with the "e" attached it would be one value too large for a char.
        write(u"mixed.csv"_s, "email,name\nzoe@example.org,Zo\xC3\xAB\nren@example.org,Ren\xE9"
                              "e\nal@example.org,Al\n");
        write(u"bom_mixed.csv"_s, "\xEF\xBB\xBF"
                                  "email,name\nren@example.org,Ren\xE9"
                                  "e\n");
        const QString utf16 = u"email,name\r\nzoe@example.org,Zo\u00eb\r\n"_s;
        // utf16() hands out the units in the machine's byte order, so the FF FE mark fits on a
        // little-endian one. The length is given in bytes, two per unit, because the zero half of
        // each ASCII letter would otherwise end the data.
        write(u"utf16.csv"_s,
              QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2));
        QByteArray be;
        // The high byte goes first and no mark is added: "e" becomes 00 65.
        for (const QChar ch : utf16)
            be.append(char(ch.unicode() >> 8)).append(char(ch.unicode() & 0xFF));
        write(u"utf16be.csv"_s, be);
        {
            // The inner block closes the file before load opens it, and resize gives it its size
            // without building 60 MB in memory.
            QFile big(m_dir.filePath(u"big.csv"_s));
            big.open(QIODevice::WriteOnly);
            big.resize(60 * 1048576);
        }
        const QString full = QFileInfo(path).isAbsolute() ? path : m_dir.filePath(path);
        try {
            SubscriberCsvFile::load(full);
            // Reached only when load returns normally.
            QFAIL("the file was taken");
        } catch (const CsvLoadError& e) {
            QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
        }
    }

    // The file is read a megabyte at a time: a quoted field with line breaks, a two-byte letter and a CR LF pair
    // that fall across the cut between two pieces read as they would from the whole text.
    void readsAcrossPieces_data() {
        QTest::addColumn<int>("shift");
        for (int shift : {0, 1, 2, 3, 7, 40})
            QTest::newRow(qPrintable(u"shift %1"_s.arg(shift))) << shift;
    }

    void readsAcrossPieces() {
        QFETCH(int, shift);
        const qint64 PIECE = 1 << 20;
        QByteArray data = "email,name,note\r\n";
        // Filler rows of 37 bytes at this point stop at the first row end at or past the target,
        // which leaves the megabyte mark inside the row added next. With shift 40 that row starts
        // 73 bytes before the mark; 56 bytes lead up to the run of two-byte letters, so the mark
        // splits the ninth of them.
        for (int i = 0; data.size() < PIECE - 60 - shift; ++i)
            data += "u" + QByteArray::number(i) + "@example.org,Zo\xC3\xAB " + QByteArray::number(i) + ",plain\r\n";
        data += "cut@example.org,\"Ren\xC3\xA9\xC3\xA9\xC3\xA9\",\"one\r\ntwo, \"\"three\"\"\r\n\r\nfour\xC3\xAB\xC3\xAB\xC3\xAB"
                "\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB"
                "\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\xC3\xAB\"\r\n";
        // The special row must end beyond the mark, or no cut would fall inside it.
        QVERIFY(data.size() > PIECE);
        // These rows have two cells and one cell under three headers, so both kinds need padding
        // after the cut as well.
        for (int i = 0; data.size() < PIECE + PIECE / 4; ++i)
            data += "after" + QByteArray::number(i) + "@example.org,Al\r\nshort" + QByteArray::number(i) + "@example.org\r\n";
        const QString path = write(u"pieces.csv"_s, data);

        const auto file = SubscriberCsvFile::load(path);
        // The expected rows come from parsing the whole text in one go, with blank lines left out
        // as load leaves them out.
        std::vector<QStringList> whole;
        for (const QStringList& row : CsvReader::read_all(QString::fromUtf8(data)))
            if (!row.isEmpty())
                whole.push_back(row);
        QCOMPARE(file.encoding, u"utf-8"_s);
        QCOMPARE(file.headers, whole.front());
        QCOMPARE(file.records.size(), whole.size() - 1);
        int shortRows = 0;
        for (size_t i = 1; i < whole.size(); ++i) {
            // The plain reader returns rows as long as they are, so they are padded here, and
            // counted, before they can match.
            QStringList expected = whole[i];
            if (expected.size() < 3)
                ++shortRows;
            while (expected.size() < 3)
                expected << QString();
            QCOMPARE(file.records[i - 1], expected);
        }
        QCOMPARE(file.short_records, shortRows);
        // Looked up and checked against fixed text too, since the comparison above would also hold
        // if both ways of reading made the same mistake.
        const auto cut = std::find_if(file.records.begin(), file.records.end(),
                                      [](const QStringList& r) { return r[0] == u"cut@example.org"_s; });
        QVERIFY(cut != file.records.end());
        QVERIFY((*cut)[2].startsWith(u"one\r\ntwo, \"three\"\r\n\r\nfour\u00eb"_s));
    }

    // Far into a large file, a line in another encoding, a NUL or an unclosed quote is still found and named by
    // its line, as when the file was read whole.
    void refusesFarIntoALargeFile_data() {
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("reason");
        QTest::newRow("latin-1 line") << QByteArray("ren@example.org,Ren\xE9\n") << u"Line 40004 is not valid UTF-8"_s;
        // The length of 20 keeps the NUL and what follows it in the array.
        QTest::newRow("NUL") << QByteArray("ren@example.org,R\0n\n", 20) << u"binary data"_s;
        QTest::newRow("unclosed quote") << QByteArray("ren@example.org,\"Ren\n") << u"begins on line 40004"_s;
    }

    void refusesFarIntoALargeFile() {
        QFETCH(QByteArray, tail);
        QFETCH(QString, reason);
        QByteArray data = "email,name\n";
        for (int i = 0; i < 40000; ++i)
            data += "person" + QByteArray::number(i) + "@example.org,Zo\xC3\xAB\n";
        data += "\nlast@example.org,Last\n" + tail;
        // Ensures that the tail, at the very end, lies past the first megabyte.
        QVERIFY(data.size() > 1 << 20);
        const QString path = write(u"far.csv"_s, data);
        try {
            SubscriberCsvFile::load(path);
            QFAIL("the file was taken");
        } catch (const CsvLoadError& e) {
            QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
        }
    }

    // A file that runs on without a line end is refused with its reason once a line passes 1 MB, not read whole.
    void refusesALineThatRunsOn_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        const QByteArray endless = QByteArray(3 << 20, 'x');
        QTest::newRow("one line") << QByteArray("email,") + endless << u"The first line is longer than 1 MB"_s;
        QTest::newRow("one line with a line end") << QByteArray("email,") + endless + "\n"
                                                  << u"The first line is longer than 1 MB"_s;
        // The short lines before it are well formed, so the limit has to apply to each line and
        // not just to the first.
        QTest::newRow("a later line") << QByteArray("email,name\na@example.org,A\n") + endless
                                      << u"is longer than 1 MB: this is not a CSV list of subscribers"_s;
    }
    void refusesALineThatRunsOn() {
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        const QString path = write(u"long.csv"_s, data);
        QElapsedTimer clock;
        clock.start();
        try {
            SubscriberCsvFile::load(path);
            QFAIL("the file was taken");
        } catch (const CsvLoadError& e) {
            QVERIFY2(e.reason().contains(reason), qPrintable(e.reason()));
        }
        // Refusing must also be quick: five seconds or more fails, and the message shows the time
        // taken.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSubscriberCsvFile)
#include "test_subscriber_csv_file.moc"
