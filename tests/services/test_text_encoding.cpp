/*
 * Checks that text survives encoding and decoding in three character sets, and that encoding
 * throws where a character has no byte form. Each _data slot fills a table, and Qt Test runs the
 * slot of the same name once per row, with QFETCH reading the columns by name. Encoding is strict
 * while decoding is lenient: a bad byte becomes a replacement character rather than an error,
 * though an unknown encoding name still throws.
 */
#include "services/text_encoding.h"

#include <QtTest>

using namespace vonnel;

class TestTextEncoding : public QObject {
    Q_OBJECT

private slots:
    void encodes_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("utf-8") << QStringLiteral("utf-8") << QString::fromUtf8("\xe2\x82\xac\xc3\xa9")
                               << QByteArray("\xe2\x82\xac\xc3\xa9");
        QTest::newRow("latin-1") << QStringLiteral("latin-1") << QString::fromUtf8("caf\xc3\xa9")
                                 << QByteArray("caf\xe9");
        // The euro and the curly quotes sit in 0x80 to 0x9F, the range where cp1252 differs from
        // latin-1: U+20AC becomes 0x80, while U+00E9 keeps its latin-1 byte 0xE9.
        QTest::newRow("cp1252 euro and quotes")
            << QStringLiteral("cp1252") << QString::fromUtf8("\xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc3\xa9")
            << QByteArray("\x80 \x93x\x94 \xe9");
    }
    void encodes() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(TextEncoding::encode(text, encoding), bytes);
        QCOMPARE(TextEncoding::decode(bytes, encoding), text);
    }

    void refusesWhatItCannotHold_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::newRow("euro in latin-1") << QStringLiteral("latin-1") << QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac")
                                         << QStringLiteral("U+20AC");
        QTest::newRow("C1 control in cp1252")
            << QStringLiteral("cp1252") << QString(QChar(0x81)) << QStringLiteral("U+0081");
        // QString holds this character as two surrogates, so the error has to name the joined code
        // point, not either half.
        QTest::newRow("emoji in cp1252") << QStringLiteral("cp1252") << QString::fromUtf8("\xf0\x9f\x98\x80")
                                         << QStringLiteral("U+1F600");
        QTest::newRow("lone surrogate in utf-8")
            << QStringLiteral("utf-8") << QString(QChar(0xD800)) << QStringLiteral("U+D800");
    }
    void refusesWhatItCannotHold() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QString, named);
        try {
            TextEncoding::encode(text, encoding);
            QFAIL("encoded without complaint");
        } catch (const EncodingError& e) {
            QVERIFY2(e.message().contains(named), qPrintable(e.message()));
            QVERIFY2(e.message().contains(encoding), qPrintable(e.message()));
        }
    }

    void decodesLeniently() {
        // The literal is split because a hex escape takes every hex digit after it, and the a
        // would be read as part of it.
        QCOMPARE(TextEncoding::decode(QByteArray("\xEF\xBB\xBF"
                                                 "a"),
                                      QStringLiteral("utf-8-sig")),
                 QStringLiteral("a"));
        // The length is given because the constructor would otherwise stop at the zero byte: FF FE
        // marks little-endian, then 61 00 is the a.
        QCOMPARE(TextEncoding::decode(QByteArray("\xff\xfe"
                                                 "a\0",
                                                 4),
                                      QStringLiteral("utf-16")),
                 QStringLiteral("a"));
        QCOMPARE(TextEncoding::decode(QByteArray("a\xff"), QStringLiteral("utf-8")), QStringLiteral("a\uFFFD"));
        QVERIFY(!TextEncoding::is_valid_utf8(QByteArray("caf\xe9")));
        QVERIFY(TextEncoding::is_valid_utf8(QByteArray("caf\xc3\xa9")));
        QVERIFY_THROWS_EXCEPTION(EncodingError, TextEncoding::decode("x", QStringLiteral("klingon")));
    }
};

QTEST_GUILESS_MAIN(TestTextEncoding)
#include "test_text_encoding.moc"
