/*
 * Checks the table model that shows email campaigns: its headers, cell text, tooltips, status
 * colours, sorting and reloads. The tests build rows in memory with small helpers, hand them to a
 * fresh model through set_campaigns, and read the results back through the model's public calls.
 * Expected times are written for Tokyo, so the time zone has to be set before the first test runs.
 * The colour tests also go through the shared theme manager and the application palette, which are
 * global to the process, unlike the models.
 */
#include "ui/campaigns/campaign_table_model.h"

#include "ui/components/theme_colours.h"
#include "ui/components/theme_manager.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>
#include <QtTest>
#include <ctime>

using namespace vonnel;

namespace {

// The literal's length comes from the compiler, so no terminator is searched for; the cast is
// needed because Qt sizes are signed.
QString operator""_q(const char* s, size_t n) {
    return QString::fromUtf8(s, qsizetype(n));
}

// Leaving out the last two arguments makes a campaign with no scheduled and no sent time. The
// subject follows from the id, so id 2 gets "Subject 2".
CampaignData row(qint64 id, const QString& name, const QString& status, DateTime created,
                 OptDateTime scheduled = std::nullopt, OptDateTime sent = std::nullopt) {
    CampaignData d;
    d.id = id;
    d.name = name;
    d.subject = QStringLiteral("Subject %1").arg(id);
    d.status = status;
    d.created_at = created;
    d.scheduled_for = scheduled;
    d.sent_at = sent;
    return d;
}

// Days fall in March 2025 and default to noon, so at(5) is 2025-03-05 12:00. Tests that depend
// only on order can then name just the day.
DateTime at(int day, int hour = 12, int minute = 0) {
    return DateTime::fromParts(2025, 3, day, hour, minute);
}

// Reads the ids from the top row down, which turns the model's current order into a list that a
// sort test can compare. The dereference relies on each row below rowCount() having an id.
QList<qint64> ids(const CampaignTableModel& m) {
    QList<qint64> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out.append(*m.get_campaign_id(r));
    return out;
}

// An invalid QVariant turns into an empty string here, so this can't tell a missing value from
// empty text. Tests that care about the difference call data() directly and check isValid().
QString cell(const CampaignTableModel& m, int r, CampaignColumn c, int role = Qt::DisplayRole) {
    return m.data(m.index(r, int(c)), role).toString();
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests. A slot ending in
// _data fills the table for the slot of the same name, which then runs once per row.
class TestCampaignTableModel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot by its name, once, before the first test.
    void initTestCase() {
        // A zone ahead of UTC without daylight saving, so the day change below is certain.
        qputenv("TZ", "Asia/Tokyo");
        // Makes the C library read TZ again; setting the variable alone need not change a zone it
        // has already loaded.
        tzset();
    }

    void empty_model_still_has_headers() {
        CampaignTableModel m;
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.columnCount(), 6);
        QStringList headers;
        // Goes one past the six columns on purpose: section 6 must give no header, which reads as
        // the empty last entry in the expected list.
        for (int c = 0; c < 7; ++c)
            headers << m.headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Campaign Name"_q, "Subject"_q, "Status"_q, "Created"_q, "Scheduled For"_q,
                                       "Sent At"_q, QString()}));
        QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
        QVERIFY(m.get_campaign(0) == nullptr);
        QVERIFY(!m.get_campaign_id(-1));
    }

    void subject_is_shortened_only_past_fifty_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("shown");
        const QString x50(50, QLatin1Char('x'));
        QTest::newRow("50 whole") << 50 << x50;
        // The limit covers the dots too: 47 characters plus "..." make 50, while a subject of
        // exactly 50 is left whole.
        QTest::newRow("51 cut") << 51 << QString(47, QLatin1Char('x')) + QStringLiteral("...");
    }
    void subject_is_shortened_only_past_fifty() {
        QFETCH(int, length);
        QFETCH(QString, shown);
        CampaignData d = row(1, "A"_q, "draft"_q, at(1));
        d.subject = QString(length, QLatin1Char('x'));
        CampaignTableModel m;
        m.set_campaigns({d});
        QCOMPARE(cell(m, 0, CampaignColumn::SUBJECT), shown);
        // The tooltip keeps the full subject, so the shortened text loses nothing for the user.
        QCOMPARE(cell(m, 0, CampaignColumn::SUBJECT, Qt::ToolTipRole), d.subject);
    }

    void times_are_local_and_absent_ones_dashed() {
        CampaignTableModel m;
        // 23:30 UTC is 08:30 the next day in Tokyo.
        m.set_campaigns({row(1, "A"_q, "scheduled"_q, DateTime::fromParts(2025, 3, 4, 23, 30))});
        QCOMPARE(cell(m, 0, CampaignColumn::CREATED), QStringLiteral("2025-03-05 08:30"));
        QCOMPARE(cell(m, 0, CampaignColumn::SCHEDULED), QString(QChar(0x2014)));
        QCOMPARE(cell(m, 0, CampaignColumn::SENT), QString(QChar(0x2014)));
        // The status is scheduled but the row has no scheduled time, so the tooltip ends after "on
        // " instead of showing the dash used in the cells.
        QCOMPARE(cell(m, 0, CampaignColumn::STATUS, Qt::ToolTipRole), QStringLiteral("Scheduled to send on "));

        // A second load replaces the first, so row 0 is now campaign 2. Its 00:05 UTC plus nine
        // hours is 09:05 on the same day.
        m.set_campaigns({row(2, "B"_q, "sent"_q, at(1), std::nullopt, DateTime::fromParts(2025, 3, 4, 0, 5))});
        // A campaign never scheduled has no zone of its own: its sent time reads in the computer's zone, named.
        QCOMPARE(cell(m, 0, CampaignColumn::SENT), QStringLiteral("2025-03-04 09:05 JST (Asia/Tokyo)"));
        QCOMPARE(cell(m, 0, CampaignColumn::STATUS, Qt::ToolTipRole),
                 QStringLiteral("Sent on 2025-03-04 09:05 JST (Asia/Tokyo)"));
    }

    void status_labels_colours_and_roles_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        QTest::newRow("draft") << "draft"_q
                               << "Draft"_q
                               << "#95a5a6"_q;
        QTest::newRow("scheduled") << "scheduled"_q
                                   << "Scheduled"_q
                                   << "#3498db"_q;
        QTest::newRow("sending") << "sending"_q
                                 << "Sending..."_q
                                 << "#f39c12"_q;
        QTest::newRow("sent") << "sent"_q
                              << "Sent"_q
                              << "#27ae60"_q;
        QTest::newRow("failed") << "failed"_q
                                << "Failed"_q
                                << "#e74c3c"_q;
        // A status the model doesn't know is shown as stored, in black, rather than hidden or
        // rejected.
        QTest::newRow("unknown text") << "archived"_q
                                      << "archived"_q
                                      << "#000000"_q;
    }
    void status_labels_colours_and_roles() {
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        CampaignTableModel m;
        m.set_campaigns({row(7, "A"_q, status, at(1))});
        QCOMPARE(cell(m, 0, CampaignColumn::STATUS), label);
        // The status's own colour; the cell draws it as dark or light as the theme needs (below).
        QCOMPARE(CampaignTableModel::status_color(status), colour);
        // Only the presence of a colour is checked, since the exact shade drawn depends on the
        // theme.
        QVERIFY(m.data(m.index(0, int(CampaignColumn::STATUS)), Qt::ForegroundRole).value<QBrush>().color().isValid());
        // Only the status column is coloured; every column carries the id; other roles give nothing.
        QVERIFY(!m.data(m.index(0, int(CampaignColumn::NAME)), Qt::ForegroundRole).isValid());
        QCOMPARE(m.data(m.index(0, int(CampaignColumn::SENT)), Qt::UserRole).toLongLong(), 7);
        QVERIFY(!m.data(m.index(0, int(CampaignColumn::STATUS)), Qt::DecorationRole).isValid());
        // The model holds one row, so row 1 is out of range and must yield an invalid value.
        QVERIFY(!m.data(m.index(1, 0)).isValid());
    }

    // Every status reads at 4.5:1 on both row colours of both themes, in its own hue.
    void status_colours_read_in_both_themes_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("theme");
        // Five statuses in three themes give 15 runs, each named after its pair, such as "draft,
        // dark". The theme travels as an int and is cast back in the test.
        for (const char* status : {"draft", "scheduled", "sending", "sent", "failed"})
            for (const auto& [name, theme] : {std::pair{"system", ThemeMode::SYSTEM},
                                              std::pair{"light", ThemeMode::LIGHT}, std::pair{"dark", ThemeMode::DARK}})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(status), QLatin1String(name))))
                    << QString::fromLatin1(status) << int(theme);
    }
    void status_colours_read_in_both_themes() {
        QFETCH(QString, status);
        QFETCH(int, theme);
        // Must come before the colour and the palette are read, because both have to belong to the
        // same theme.
        get_theme_manager()->apply_theme(ThemeMode(theme));
        CampaignTableModel m;
        m.set_campaigns({row(7, "A"_q, status, at(1))});
        const QColor drawn =
            m.data(m.index(0, int(CampaignColumn::STATUS)), Qt::ForegroundRole).value<QBrush>().color();
        const QPalette rows = QGuiApplication::palette();
        // These are the two backgrounds of alternating table rows, so one drawn colour has to be
        // readable on both.
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::AlternateBase}) {
            const double ratio = contrast_ratio(drawn, rows.color(role));
            QVERIFY2(
                ratio >= 4.5,
                qPrintable(
                    QStringLiteral("%1 on %2: %3:1").arg(drawn.name(), rows.color(role).name()).arg(ratio, 0, 'f', 2)));
        }
        // Lightness may change to reach the contrast, but the hue may move by 3 degrees at most,
        // which leaves room for rounding to whole colour values. Hue is circular, yet a plain
        // difference works here: even the red of "failed" sits near 6, too far from 0 to wrap
        // within the tolerance.
        QVERIFY(std::abs(drawn.hsvHue() - QColor(CampaignTableModel::status_color(status)).hsvHue()) <= 3);
        get_theme_manager()->apply_theme(ThemeMode::SYSTEM);
    }

    void absent_times_sort_first_ascending_and_last_descending() {
        CampaignTableModel m;
        // Campaign 1 was sent on the 5th, campaign 3 on the 4th and campaign 2 not at all, so a
        // missing time counts as earlier than any real one.
        m.set_campaigns({row(1, "A"_q, "sent"_q, at(1), std::nullopt, at(5)), row(2, "B"_q, "draft"_q, at(2)),
                         row(3, "C"_q, "sent"_q, at(3), std::nullopt, at(4))});
        m.sort(int(CampaignColumn::SENT), Qt::AscendingOrder);
        QCOMPARE(ids(m), (QList<qint64>{2, 3, 1}));
        m.sort(int(CampaignColumn::SENT), Qt::DescendingOrder);
        QCOMPARE(ids(m), (QList<qint64>{1, 3, 2}));
    }

    void equal_keys_keep_load_order_both_ways() {
        CampaignTableModel m;
        // Names compare without regard to case, so campaigns 1 and 3 tie and "Other" comes before
        // them. Descending must give 1, 3, 2; simply reversing the ascending list would give 3, 1,
        // 2 and break the load order of the tie.
        m.set_campaigns({row(1, "same"_q, "draft"_q, at(1)), row(2, "Other"_q, "draft"_q, at(2)),
                         row(3, "SAME"_q, "draft"_q, at(3))});
        m.sort(int(CampaignColumn::NAME), Qt::AscendingOrder);
        QCOMPARE(ids(m), (QList<qint64>{2, 1, 3}));
        m.sort(int(CampaignColumn::NAME), Qt::DescendingOrder);
        QCOMPARE(ids(m), (QList<qint64>{1, 3, 2}));
    }

    void default_and_chosen_sort_survive_reloads() {
        CampaignTableModel m;
        const std::vector<CampaignData> rows{row(1, "A"_q, "sent"_q, at(1)), row(2, "B"_q, "draft"_q, at(3)),
                                             row(3, "C"_q, "failed"_q, at(2))};
        m.set_campaigns(rows);
        QCOMPARE(ids(m), (QList<qint64>{2, 3, 1})); // newest first
        m.sort(int(CampaignColumn::STATUS), Qt::AscendingOrder);
        m.set_campaigns(rows);
        // By stored text: draft, failed, sent.
        QCOMPARE(ids(m), (QList<qint64>{2, 3, 1}));
        // Descending status order, 1, 3, 2, differs from the newest-first default, 2, 3, 1. The
        // ascending order above happens to match the default, so this is the reload that shows the
        // chosen sort was kept.
        m.sort(int(CampaignColumn::STATUS), Qt::DescendingOrder);
        m.set_campaigns(rows);
        QCOMPARE(ids(m), (QList<qint64>{1, 3, 2}));
    }
};

// The application object has to exist before the palette and theme can be used, and this macro
// creates it. The moc output is included after it because the Q_OBJECT class is defined in a
// source file, not a header.
QTEST_MAIN(TestCampaignTableModel) // the status colours follow the theme's palette
#include "test_campaign_table_model.moc"
