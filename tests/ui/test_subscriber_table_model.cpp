/*
 * Checks the table model on its own: page arithmetic, cell texts and tooltips, sorting, selection
 * and clearing. Tests hand it small pages through set_subscribers, giving the rows, the total over
 * all pages and a zero-based page number, then read back through data(), headerData() and the row
 * lookups. The model sorts rows as they arrive by its current column and order, so a row index in
 * a check means the sorted position, not the delivered one.
 */
#include "ui/models/subscriber_table_model.h"

#include "support/log_capture.h"

#include <QItemSelectionModel>
#include <QTableView>
#include <QTextDocument>
#include <QtTest>

using namespace vonnel;

namespace {
// Builds a record with a missing name (nullopt) kept apart from an empty one. By default consent
// is given but has no date, which the model shows as no consent.
SubscriberData row(qint64 id, const QString& email, std::optional<QString> name, bool consent = true,
                   OptDateTime date = std::nullopt) {
    SubscriberData d;
    d.id = id;
    d.email = email;
    d.name = std::move(name);
    d.consent_given = consent;
    d.consent_date = date;
    return d;
}

// Ids in displayed order, which is how the sort tests see the result. The dereference is fine
// because r stays below rowCount().
QList<qint64> ids(const SubscriberTableModel& m) {
    QList<qint64> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << *m.get_subscriber_id_at_row(r);
    return out;
}
} // namespace

class TestSubscriberTableModel : public QObject {
    Q_OBJECT
private slots:
    void totalPages_data() {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<int>("pages");
        QTest::newRow("empty") << qint64(0) << 50 << 1;
        QTest::newRow("exactly one page") << qint64(50) << 50 << 1;
        QTest::newRow("one over") << qint64(51) << 50 << 2;
        QTest::newRow("1234 at 50") << qint64(1234) << 50 << 25;
        // A size of 5 is raised to 10, so 95 rows need 10 pages; unclamped it would be 19.
        QTest::newRow("clamped size 10") << qint64(95) << 5 << 10;
        // A size of 500 is lowered to 200, so 401 rows need 3 pages; unclamped it would be 1.
        QTest::newRow("clamped size 200") << qint64(401) << 500 << 3;
    }
    void totalPages() {
        QFETCH(qint64, total);
        QFETCH(int, pageSize);
        QFETCH(int, pages);
        SubscriberTableModel m;
        m.set_page_size(pageSize);
        // No rows but a nonzero total: the page count has to come from the total alone.
        m.set_subscribers({}, total, 0);
        QCOMPARE(m.total_pages(), pages);
    }

    // A tool tip shows outside text as written: what would render as markup (bold, a picture) comes out
    // literally, the way the tip's label would show it.
    void tooltipsShowNamesAsPlainText_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("bold") << QStringLiteral("<b>Bold</b> Bea");
        QTest::newRow("picture") << QStringLiteral("<img src=\"https://tracker.example/x.png\">Ann");
        // Double spaces and a literal entity are both changed by HTML rendering unless they are
        // escaped, so they must survive the round trip.
        QTest::newRow("entity and spaces") << QStringLiteral("<i>A</i>  &amp;  B");
        QTest::newRow("plain") << QStringLiteral("Zo\u00eb O'Brien & Sons");
    }
    void tooltipsShowNamesAsPlainText() {
        QFETCH(QString, name);
        SubscriberTableModel m;
        // The e-mail carries markup too, so both text columns are put to the test.
        m.set_subscribers({row(1, QStringLiteral("<u>a</u>@x.org"), name)}, 1);
        for (int column : {0, 1}) {
            const QString tip = m.data(m.index(0, column), Qt::ToolTipRole).toString();
            const QString expected = column == 0 ? QStringLiteral("<u>a</u>@x.org") : name;
            QString shown = tip;
            // A tip that looks like rich text is rendered first and its visible text compared; any
            // other tip is compared as it stands.
            if (Qt::mightBeRichText(tip)) {
                QTextDocument doc;
                doc.setHtml(tip);
                shown = doc.toPlainText();
                QVERIFY(!doc.toHtml().contains(QLatin1String("<img")));
            }
            QCOMPARE(shown, expected);
            QCOMPARE(m.data(m.index(0, column)).toString(), expected); // the cell itself is untouched
        }
    }

    void cellsShowPlaceholdersAndTooltips() {
        SubscriberTableModel m;
        // The two rows are opposites: consent without a date, and a date without consent. Both
        // must show the cross, with different tooltips.
        m.set_subscribers({row(1, QStringLiteral("a@x.org"), QString(), true, std::nullopt),
                           row(2, QStringLiteral("b@x.org"), QStringLiteral("Bea"), false,
                               DateTime::fromParts(2025, 1, 31, 9, 5, 7))},
                          2);
        // Row order is by e-mail ascending.
        QCOMPARE(m.data(m.index(0, 1)).toString(), QString::fromUtf8("\u2014"));
        QCOMPARE(m.data(m.index(0, 1), Qt::ToolTipRole).toString(), QStringLiteral("No name"));
        // Consent without a date is no consent, as the filters, the counts and the send have it.
        QCOMPARE(m.data(m.index(0, 2)).toString(), QString::fromUtf8("\u2717"));
        QCOMPARE(m.data(m.index(0, 2), Qt::ToolTipRole).toString(),
                 QStringLiteral("No consent: consent was recorded without a date"));
        QCOMPARE(m.data(m.index(0, 3)).toString(), QString::fromUtf8("\u2014"));
        QCOMPARE(m.data(m.index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("No consent date"));
        QCOMPARE(m.data(m.index(1, 2)).toString(), QString::fromUtf8("\u2717"));
        QCOMPARE(m.data(m.index(1, 2), Qt::ToolTipRole).toString(), QStringLiteral("No consent"));
        QCOMPARE(m.data(m.index(1, 3)).toString(), QStringLiteral("2025-01-31"));
        // The tip drops the seconds. It names UTC only when the process runs in that zone, since
        // the tip follows the computer's zone.
        QCOMPARE(m.data(m.index(1, 3), Qt::ToolTipRole).toString(), QStringLiteral("2025-01-31 09:05 UTC"));
        QCOMPARE(m.data(m.index(1, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
        QCOMPARE(m.data(m.index(1, 0), Qt::UserRole).toLongLong(), 2);
        // Row 5 is past the two rows, so the result is an invalid variant.
        QVERIFY(!m.data(m.index(5, 0)).isValid());
        // The vertical header numbers rows across pages.
        m.set_subscribers({row(1, QStringLiteral("a@x.org"), QString())}, 120, 2);
        // Page 2 at the default size of 50 starts at 2 * 50 + 1 = 101.
        QCOMPARE(m.headerData(0, Qt::Vertical).toString(), QStringLiteral("101"));
        QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Opt-in Date"));
        QVERIFY(!m.headerData(4, Qt::Horizontal).isValid());
    }

    // The opt-in day is the day in the zone the program shows its times in (the computer's), not the UTC day; its
    // tooltip names that zone.
    void optInDayIsTheComputersDay_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QString>("utc");
        QTest::addColumn<QString>("day");
        QTest::addColumn<QString>("tip");
        // Sydney is 11 hours ahead in January, so 13:00 UTC is exactly midnight of the next day.
        // The row below is one minute earlier and keeps the old day.
        QTest::newRow("sydney, after its midnight") << QByteArray("Australia/Sydney") << "2025-01-30 13:00:00"
                                                    << "2025-01-31"
                                                    << "2025-01-31 00:00 AEDT (Australia/Sydney)";
        QTest::newRow("sydney, before its midnight") << QByteArray("Australia/Sydney") << "2025-01-30 12:59:00"
                                                     << "2025-01-30"
                                                     << "2025-01-30 23:59 AEDT (Australia/Sydney)";
        // Five hours behind: 03:00 UTC is still 22:00 on the previous day.
        QTest::newRow("new york, the day before") << QByteArray("America/New_York") << "2025-01-31 03:00:00"
                                                  << "2025-01-30"
                                                  << "2025-01-30 22:00 EST (America/New_York)";
        // The offset is 13:45, so 10:15 UTC lands on midnight. This zone has no letter
        // abbreviation, and the tip shows the offset in its place.
        QTest::newRow("chatham") << QByteArray("Pacific/Chatham") << "2025-01-30 10:15:00"
                                 << "2025-01-31"
                                 << "2025-01-31 00:00 +1345 (Pacific/Chatham)";
        QTest::newRow("utc") << QByteArray("UTC") << "2025-01-30 23:59:00"
                             << "2025-01-30"
                             << "2025-01-30 23:59 UTC";
    }
    void optInDayIsTheComputersDay() {
        QFETCH(QByteArray, tz);
        QFETCH(QString, utc);
        // Kept so that the tests after this one run in the original zone. A null result means the
        // variable was unset, which differs from set but empty.
        const QByteArray old = qgetenv("TZ");
        // Set before the model is filled and read, so the conversion to a local day happens in the
        // tested zone.
        qputenv("TZ", tz);
        SubscriberTableModel m;
        m.set_subscribers({row(1, QStringLiteral("a@x.org"), std::nullopt, true, DateTime::parse(utc))}, 1);
        // QTEST fetches the expected value by column name, so "day" and "tip" need no QFETCH.
        QTEST(m.data(m.index(0, 3)).toString(), "day");
        QTEST(m.data(m.index(0, 3), Qt::ToolTipRole).toString(), "tip");
        if (old.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", old);
    }

    void sortPutsMissingDatesLastBothWays() {
        SubscriberTableModel m;
        m.set_subscribers({row(1, QStringLiteral("a@x"), QString(), true, std::nullopt),
                           row(2, QStringLiteral("b@x"), QString(), true, DateTime::fromParts(2024, 5, 1)),
                           row(3, QStringLiteral("c@x"), QString(), true, DateTime::fromParts(2023, 5, 1))},
                          3);
        m.sort(3, Qt::AscendingOrder);
        QCOMPARE(ids(m), (QList<qint64>{3, 2, 1}));
        m.sort(3, Qt::DescendingOrder);
        // Only the dated rows swap places. Simply reversing the ascending order would put the
        // undated row 1 first.
        QCOMPARE(ids(m), (QList<qint64>{2, 3, 1}));
    }

    void sortIsStableInBothDirections() {
        SubscriberTableModel m;
        m.set_subscribers(
            {row(1, QStringLiteral("z@x"), QStringLiteral("ann")), row(2, QStringLiteral("y@x"), QStringLiteral("ANN")),
             row(3, QStringLiteral("x@x"), QStringLiteral("Bob")), row(4, QStringLiteral("w@x"), std::nullopt)},
            4);
        // The e-mails run backwards, so the sort on arrival shows 4, 3, 2, 1. "ann" and "ANN" are
        // equal without case, and row 1 must still come before row 2: ties go by delivery, not by
        // what was on display.
        m.sort(1, Qt::AscendingOrder);
        // A missing name sorts before the others here and after them when descending, unlike a
        // missing date, which stays last.
        QCOMPARE(ids(m), (QList<qint64>{4, 1, 2, 3}));
        m.sort(1, Qt::DescendingOrder);
        // Equal keys keep the delivered order (1 before 2) also when descending.
        QCOMPARE(ids(m), (QList<qint64>{3, 1, 2, 4}));
        // The next page arrives already sorted the same way.
        m.set_subscribers(
            {row(7, QStringLiteral("a@x"), QStringLiteral("al")), row(8, QStringLiteral("b@x"), QStringLiteral("zed"))},
            10, 1);
        QCOMPARE(ids(m), (QList<qint64>{8, 7}));
    }

    void invalidSortColumnChangesNothing_data() {
        QTest::addColumn<int>("column");
        // Valid columns are 0 to 3, so 4 is the first one outside.
        QTest::newRow("past the end") << 4;
        QTest::newRow("negative") << -1;
    }
    void invalidSortColumnChangesNothing() {
        QFETCH(int, column);
        test::LogCapture log;
        SubscriberTableModel m;
        // Both names are empty, so the name sort leaves the delivered order 2, 1. Falling back to
        // e-mail order would give 1, 2 and be noticed.
        m.set_subscribers({row(2, QStringLiteral("b@x"), QString()), row(1, QStringLiteral("a@x"), QString())}, 2);
        m.sort(1, Qt::DescendingOrder);
        const QList<qint64> before = ids(m);
        m.sort(column, Qt::AscendingOrder);
        QCOMPARE(ids(m), before);
        QCOMPARE(m.sort_column(), SubscriberColumn::NAME);
        QCOMPARE(m.sort_order(), Qt::DescendingOrder);
        QVERIFY(log.contains(QStringLiteral("Invalid sort column: %1").arg(column)));
    }

    void selectionFollowsRowsThroughSort() {
        SubscriberTableModel m;
        QTableView view;
        view.setModel(&m);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        m.set_subscribers({row(1, QStringLiteral("a@x"), QStringLiteral("c")),
                           row(2, QStringLiteral("b@x"), QStringLiteral("b")),
                           row(3, QStringLiteral("c@x"), QStringLiteral("a"))},
                          3);
        // Selects id 1 while it is in row 0. Its name "c" is the highest, so the sort below moves
        // it to row 2.
        view.selectionModel()->select(m.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The model has to move its persistent indexes along with the rows; otherwise the
        // selection would stay on row 0, which then holds id 3.
        m.sort(1, Qt::AscendingOrder);
        const QModelIndexList selected = view.selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(*m.get_subscriber_id_at_row(selected.first().row()), 1);
        QCOMPARE(selected.first().row(), 2);
    }

    void rowAccessOutsideRangeGivesNothing() {
        SubscriberTableModel m;
        m.set_subscribers({row(1, QStringLiteral("a@x"), QString())}, 1);
        // The two bad rows sit just below and just above the only valid one, 0.
        QVERIFY(!m.get_subscriber_at_row(-1));
        QVERIFY(!m.get_subscriber_id_at_row(1));
        QCOMPARE(*m.get_subscriber_id_at_row(0), 1);
    }

    void clearKeepsSortAndPageSizeWithoutDataChanged() {
        SubscriberTableModel m;
        m.set_page_size(20);
        // Sorting an empty model is allowed, and the choice is remembered for the rows that come
        // later.
        m.sort(0, Qt::DescendingOrder);
        // With 20 to a page, 41 subscribers leave one row on page 2, so rows, total and page are
        // all nonzero before the clear.
        m.set_subscribers({row(1, QStringLiteral("a@x"), QString())}, 41, 2);
        // Connected after the fill, so only a signal from clear() could be counted.
        QSignalSpy changed(&m, &SubscriberTableModel::data_changed);
        m.clear();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.total_count(), 0);
        QCOMPARE(m.page(), 0);
        QCOMPARE(m.page_size(), 20);
        QCOMPARE(m.sort_order(), Qt::DescendingOrder);
    }
};

// Supplies a main function with the QApplication that the QTableView in the selection test needs.
QTEST_MAIN(TestSubscriberTableModel)
#include "test_subscriber_table_model.moc"
