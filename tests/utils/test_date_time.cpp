/*
 * Checks conversion between DateTime values and their text forms. The parse test is data-driven:
 * each row feeds one text to DateTime::parse and compares the stored form only when the row
 * expects success. The other tests build values with fromParts and check the ISO text and the
 * ordering of stored texts.
 */
#include "utils/date_time.h"

#include <QtTest>

using namespace vonnel;

class TestDateTime : public QObject {
    Q_OBJECT
private slots:
    void parseAndStoredForm_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("stored");
        QTest::newRow("stored") << "2024-02-29 23:59:58.000123" << true << "2024-02-29 23:59:58.000123";
        QTest::newRow("no fraction") << "2024-02-29 23:59:58" << true << "2024-02-29 23:59:58.000000";
        // The T and the Z are accepted on input but dropped from the stored form.
        QTest::newRow("iso with T and Z") << "2024-03-01T00:00:00Z" << true << "2024-03-01 00:00:00.000000";
        // Fraction digits count from the left, so .5 is 500000 microseconds and not 5.
        QTest::newRow("short fraction") << "2024-03-01 10:00:00.5" << true << "2024-03-01 10:00:00.500000";
        QTest::newRow("no leap day") << "2023-02-29 10:00:00" << false << "";
        QTest::newRow("hour 24") << "2023-02-01 24:00:00.000000" << false << "";
        QTest::newRow("garbage") << "yesterday" << false << "";
    }
    void parseAndStoredForm() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, stored);
        const auto dt = DateTime::parse(text);
        QCOMPARE(dt.has_value(), valid);
        if (valid)
            QCOMPARE(dt->toDbString(), stored);
    }

    void isoFormShowsFractionOnlyWhenPresent() {
        QCOMPARE(DateTime::fromParts(2025, 1, 2, 3, 4, 5).toIsoString(), QStringLiteral("2025-01-02T03:04:05"));
        QCOMPARE(DateTime::fromParts(2025, 1, 2, 3, 4, 5, 7).toIsoString(), QStringLiteral("2025-01-02T03:04:05.000007"));
    }

    // Stored texts compare in time order, which the SQL date comparisons rely on.
    void storedTextsSortInTimeOrder() {
        // One microsecond before the new year, so adding 1 carries through every field up to the
        // year.
        const DateTime a = DateTime::fromParts(2025, 12, 31, 23, 59, 59, 999999);
        const DateTime b = a.addMicros(1);
        QVERIFY(a < b);
        QVERIFY(a.toDbString() < b.toDbString());
        QCOMPARE(b.toDbString(), QStringLiteral("2026-01-01 00:00:00.000000"));
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "test_date_time.moc"
