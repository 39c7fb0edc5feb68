/*
 * Checks CSV reading, delimiter detection and writing against exact text and cells. The
 * table-driven tests take their cases from the slot of the same name ending in _data, which Qt
 * Test runs first, and QFETCH finds each value by its column name and type. The last test joins
 * both directions: rows go through the writer, and its text must read back as the same rows.
 */
#include "services/csv_reader.h"
#include "services/csv_writer.h"

#include <QtTest>

using namespace vonnel;

using Rows = std::vector<QStringList>;
// QFETCH and addColumn carry Rows through Qt's meta-type system; the macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Rows)

namespace {
// R({}) is a record with no cells, while R({""}) has one empty cell; the tests rely on that
// difference.
QStringList R(std::initializer_list<const char*> cells) {
    QStringList out;
    for (const char* c : cells)
        out << QString::fromUtf8(c);
    return out;
}
} // namespace

class TestCsvReader : public QObject {
    Q_OBJECT

private slots:
    void readsRecords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<Rows>("rows");
        const QChar comma = QLatin1Char(',');
        // The comma after x opens a third, empty cell, but the final CR LF adds no further record.
        QTest::newRow("quoted delimiter, quote and line break")
            << QStringLiteral("a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"multi\nline\",x,\r\n") << comma
            << Rows{R({"a", "b,c", "say \"hi\""}), R({"multi\nline", "x", ""})};
        // CR LF counts as one line end, so only the doubled LF after b gives an empty record; d is
        // kept without a line end.
        QTest::newRow("CR, LF and CR LF end records; blank line has no cells")
            << QStringLiteral("a\rb\n\nc\r\nd") << comma << Rows{R({"a"}), R({"b"}), R({}), R({"c"}), R({"d"})};
        QTest::newRow("semicolon") << QStringLiteral("e;n\r\nx@y.org;\"A;B\"\r\n") << QChar(QLatin1Char(';'))
                                   << Rows{R({"e", "n"}), R({"x@y.org", "A;B"})};
        // A quote inside an unquoted cell is plain text, and text after a closing quote joins the
        // cell: "d"e reads as de.
        QTest::newRow("lenient quotes") << QStringLiteral("ab\"c,\"d\"e,f") << comma << Rows{R({"ab\"c", "de", "f"})};
        QTest::newRow("empty fields") << QStringLiteral(",,\n") << comma << Rows{R({"", "", ""})};
    }
    void readsRecords() {
        QFETCH(QString, text);
        QFETCH(QChar, delimiter);
        QFETCH(Rows, rows);
        CsvDialect d;
        d.delimiter = delimiter;
        QCOMPARE(CsvReader::read_all(text, d), rows);
    }

    void reportsUnterminatedQuoteAndLines() {
        CsvReader r(QStringLiteral("h\n\"a\nb\"\nc\n\"open\nrest"));
        QStringList row;
        QVERIFY(r.next(row));
        QVERIFY(r.next(row));
        QCOMPARE(row, QStringList{QStringLiteral("a\nb")});
        QCOMPARE(r.record_line(), 2);
        QVERIFY(r.next(row));
        QCOMPARE(r.record_line(), 4);
        QVERIFY(r.next(row));
        QVERIFY(r.unterminated_quote());
        QCOMPARE(r.record_line(), 5);
        QVERIFY(!r.next(row));
    }

    void sniffsDelimiter_data() {
        QTest::addColumn<QString>("sample");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("expected"); // empty: none found
        QTest::addColumn<bool>("skipSpace");
        QTest::newRow("comma") << QStringLiteral("email,name\na@b.org,A\n") << false << QStringLiteral(",") << false;
        // Semicolons split all three lines in two; the header has no comma at all.
        QTest::newRow("semicolon with commas inside names")
            << QStringLiteral("email;name\na@b.org;\"Doe, J\"\nc@d.org;Roe, K\n") << false << QStringLiteral(";")
            << false;
        QTest::newRow("tab") << QStringLiteral("email\tname\na@b.org\tA\n") << false << QStringLiteral("\t") << false;
        QTest::newRow("equal fit prefers comma, then tab")
            << QStringLiteral("a,b;c\td\n1,2;3\t4\n") << false << QStringLiteral(",") << false;
        QTest::newRow("tab before semicolon")
            << QStringLiteral("a;b\tc\n1;2\t3\n") << false << QStringLiteral("\t") << false;
        QTest::newRow("one column") << QStringLiteral("email\na@b.org\n") << false << QString() << false;
        QTest::newRow("space after every delimiter")
            << QStringLiteral("email, name, tags\na@b.org, A, x\n") << false << QStringLiteral(",") << true;
        // The lone 7 would be one column against three.
        QTest::newRow("cut last line does not count")
            << QStringLiteral("a;b;c\n1;2;3\n4;5;6\n7") << true << QStringLiteral(";") << false;
    }
    void sniffsDelimiter() {
        QFETCH(QString, sample);
        QFETCH(bool, truncated);
        QFETCH(QString, expected);
        QFETCH(bool, skipSpace);
        const auto d = CsvReader::sniff(sample, QStringLiteral(",\t;"), truncated);
        if (expected.isEmpty()) {
            QVERIFY(!d.has_value());
            return;
        }
        // QVERIFY leaves the function on failure, so the dereferences below never meet an empty
        // result.
        QVERIFY(d.has_value());
        QCOMPARE(QString(d->delimiter), expected);
        QCOMPARE(d->skip_initial_space, skipSpace);
    }

    void writerRoundTrips() {
        // A single empty cell is written as "" because a blank line would read back as no cells;
        // two empty cells need only the comma.
        const Rows rows{R({"plain", "with,comma", "with \"quote\"", "line\r\nbreak"}), R({""}), R({"", ""})};
        CsvWriter w;
        QString text;
        for (const auto& r : rows)
            text += w.format_row(r);
        QCOMPARE(text,
                 QStringLiteral("plain,\"with,comma\",\"with \"\"quote\"\"\",\"line\r\nbreak\"\r\n\"\"\r\n,\r\n"));
        QCOMPARE(CsvReader::read_all(text), rows);
        QCOMPARE(CsvWriter(QLatin1Char(';')).format_row({QStringLiteral("a,b"), QStringLiteral("c;d")}),
                 QStringLiteral("a,b;\"c;d\"\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestCsvReader)
#include "test_csv_reader.moc"
