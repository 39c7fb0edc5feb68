/*
 * Checks JSON text going out through JsonWriter and coming in through OrderedJson::parse. Values
 * are built by hand or parsed, then dumped and compared as whole strings, so member order, spacing
 * and number format all count. Texts that are not JSON must give an empty result, and a last test
 * takes a parsed document through QJsonValue and back to text.
 */
#include "utils/json_writer.h"
#include "utils/ordered_json.h"

#include <QJsonObject>
#include <QtTest>
#include <limits>

using namespace vonnel;

class TestJsonWriter : public QObject {
    Q_OBJECT
private slots:
    void writesLikePythonJsonDumps() {
        OrderedJson inner = OrderedJson::object();
        inner.insert(QStringLiteral("z"), 1);
        inner.insert(QStringLiteral("a"), OrderedJson());
        OrderedJson doc = OrderedJson::object();
        // This value is replaced below before the dump; the same text is checked for escaping
        // through quote instead.
        doc.insert(QStringLiteral("name"), QStringLiteral("Zoë \"Z\" \\ \n\t\x01 😀 \x7f"));
        doc.insert(QStringLiteral("list"), OrderedJson::Array{true, false, 2.5, qint64(-3), inner});
        doc.insert(QStringLiteral("empty"), OrderedJson::object());
        doc.insert(QStringLiteral("name"), QStringLiteral("x")); // keeps its place
        QCOMPARE(JsonWriter::dumps(doc),
                 QStringLiteral(R"({"name": "x", "list": [true, false, 2.5, -3, {"z": 1, "a": null}], "empty": {}})"));
        QCOMPARE(JsonWriter::quote(QStringLiteral("Zoë \"Z\" \\ \n\t\x01 😀 \x7f")),
                 QStringLiteral(R"("Zo\u00eb \"Z\" \\ \n\t\u0001 \ud83d\ude00 )") + QChar(0x7f) + QLatin1Char('"'));
    }

    void floatsAsPythonRepr_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("tenth") << 0.1 << "0.1";
        QTest::newRow("large whole") << 123456789.0 << "123456789.0";
        QTest::newRow("1e15") << 1e15 << "1000000000000000.0";
        // Exponent form starts here: 1e15 is still written out in full. At the small end 0.0001
        // stays plain and 0.00001 becomes 1e-05, with at least two exponent digits.
        QTest::newRow("1e16") << 1e16 << "1e+16";
        QTest::newRow("small") << 0.0001 << "0.0001";
        QTest::newRow("smaller") << 0.00001 << "1e-05";
        QTest::newRow("negative exp") << -1.5e-7 << "-1.5e-07";
        QTest::newRow("negative zero") << -0.0 << "-0.0";
        QTest::newRow("huge") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "NaN";
        QTest::newRow("inf") << -std::numeric_limits<double>::infinity() << "-Infinity";
    }
    void floatsAsPythonRepr() {
        QFETCH(double, value);
        QFETCH(QString, text);
        // Comparing text rather than numbers lets the NaN row match and tells -0.0 from 0.0.
        QCOMPARE(JsonWriter::formatDouble(value), text);
    }

    void parsingKeepsMemberOrder() {
        // 2.5e1 is read as a floating-point number and comes out as 25.0, while -0 is read as an
        // integer and loses its sign.
        const QByteArray text =
            R"( {"b": [1, 2.5e1, "x\u00e9\ud83d\ude00\n"], "a": {"y": null, "x": true}, "b2": -0} )";
        const auto v = OrderedJson::parse(text);
        QVERIFY(v);
        QCOMPARE(JsonWriter::dumps(*v),
                 QStringLiteral(R"({"b": [1, 25.0, "x\u00e9\ud83d\ude00\n"], "a": {"y": null, "x": true}, "b2": 0})"));
        QCOMPARE(v->find(QStringLiteral("b"))->toArray().at(2).toString(), QStringLiteral("xé😀\n"));
        // A repeated name keeps its first place and its last value.
        QCOMPARE(JsonWriter::dumps(*OrderedJson::parse(R"({"a": 1, "b": 2, "a": 3})")),
                 QStringLiteral(R"({"a": 3, "b": 2})"));
    }

    void parsingRefusesWhatIsNotJson_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("html") << QByteArray("<html>");
        QTest::newRow("trailing") << QByteArray("{} x");
        QTest::newRow("unterminated") << QByteArray("{\"a\": \"b");
        QTest::newRow("raw control") << QByteArray("\"a\x01\"");
        QTest::newRow("bad escape") << QByteArray("\"\\q\"");
        QTest::newRow("leading zero") << QByteArray("01");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        // The brackets are never closed, so this is not JSON at any depth; the row also needs
        // parse to return instead of exhausting the stack.
        QTest::newRow("deep nesting") << QByteArray(100000, '[');
    }
    void parsingRefusesWhatIsNotJson() {
        QFETCH(QByteArray, text);
        QVERIFY(!OrderedJson::parse(text));
    }

    void convertsWithQJson() {
        const auto v = OrderedJson::parse(R"({"n": 3, "f": 0.5, "s": "t", "l": [null]})");
        const QJsonObject o = v->toQJsonValue().toObject();
        QCOMPARE(o.value(QLatin1String("n")).toInt(), 3);
        QCOMPARE(o.value(QLatin1String("f")).toDouble(), 0.5);
        // QJsonObject sorts its members; integers come back as integers.
        QCOMPARE(JsonWriter::dumps(QJsonValue(o)), QStringLiteral(R"({"f": 0.5, "l": [null], "n": 3, "s": "t"})"));
    }
};

QTEST_GUILESS_MAIN(TestJsonWriter)
#include "test_json_writer.moc"
