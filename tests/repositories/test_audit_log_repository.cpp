/*
 * Checks the repository that writes audit entries and reads them back, from single log calls to
 * the compliance export. Tests work on a Fixture with its own database and a clock held at T0, and
 * they move that clock to give entries known times. Queries are then compared by those times or by
 * count, with the newest entry first. Broken details are planted with SQL, since the normal way in
 * would refuse them.
 */
#include "models/audit_log.h"
#include "repositories/audit_log_repository.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2024, 7, 1, 8, 0, 0);

// The members are built from top to bottom and destroyed in reverse, and that order matters: the
// session comes from db, and repo holds on to the session. The clock starts at T0, so an entry
// logged without moving it carries exactly that time.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    AuditLogRepository repo{*s};
    test::FakeClock clock{T0};

    // The offset counts from T0 and not from the previous entry, so at(10) followed by at(20)
    // gives entries ten minutes apart. The table is the same for every action type, campaign
    // actions included.
    AuditLog at(qint64 minutes, AuditActionType type, qint64 record = 1) {
        clock.set(T0.addSecs(minutes * 60));
        return repo.log(type, QStringLiteral("subscribers"), record);
    }
};

// Turns entries back into the minutes given to Fixture::at() and keeps their order, so one list
// comparison checks both which entries came back and how they are sorted.
QList<qint64> minutesOf(const std::vector<AuditLog>& entries) {
    QList<qint64> out;
    for (const AuditLog& e : entries)
        out << T0.secsTo(*e.timestamp()) / 60;
    return out;
}

} // namespace

class TestAuditLogRepository : public QObject {
    Q_OBJECT
private slots:
    // A missing record id appears as None in the log line and stays absent in the stored row. It
    // does not become zero.
    void logStoresTheEntryAndSaysSo() {
        Fixture f;
        test::LogCapture logs;
        AuditLog e = f.repo.log(AuditActionType::CONFIG_CHANGED, QStringLiteral("settings"));
        QVERIFY(e.id.has_value());
        QVERIFY(logs.contains(QStringLiteral(
            "vonnel_app.repositories.audit_log - INFO - Audit log created: config_changed on settings#None")));
        auto stored = f.repo.get_by_id(*e.id);
        QCOMPARE(stored->details(), QStringLiteral("{}"));
        QCOMPARE(stored->timestamp(), OptDateTime(T0));
        QCOMPARE(stored->affected_record_id(), std::optional<qint64>());

        f.repo.log(QStringLiteral("system_startup"), QStringLiteral("app"), 3, RecordDict{}, QStringLiteral("tester"));
        QVERIFY(logs.contains(QStringLiteral("Audit log created: system_startup on app#3")));
        QVERIFY(!f.repo.get_by_id(999).has_value());
    }

    // The type is checked before anything is written. The count for the valid type and the search
    // over a day on either side of T0 both come back empty.
    void logRefusesAnUnknownActionType() {
        Fixture f;
        try {
            f.repo.log(QStringLiteral("subscriber_added'; DROP TABLE audit_logs; --"), QStringLiteral("subscribers"));
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Invalid action type: subscriber_added'; DROP")));
        }
        QCOMPARE(f.repo.count_by_action(AuditActionType::SUBSCRIBER_ADDED), 0);
        QCOMPARE(f.repo.get_by_date_range(T0.addDays(-1), T0.addDays(1)).size(), size_t(0));
    }

    void shortcutDetailsKeepTheirKeyOrder() {
        Fixture f;
        // The caller's details are merged over the ones the shortcut supplies. The email key keeps
        // its first place but takes the caller's value, and source is added behind it, although
        // the caller listed source first.
        AuditLog added =
            f.repo.log_subscriber_added(5, QStringLiteral("a@example.org"),
                                        RecordDict{{QStringLiteral("source"), QStringLiteral("csv")},
                                                   {QStringLiteral("email"), QStringLiteral("given@example.org")}});
        QCOMPARE(f.repo.get_by_id(*added.id)->details(),
                 QStringLiteral("{\"email\": \"given@example.org\", \"source\": \"csv\"}"));
        QCOMPARE(added.action_type(), QStringLiteral("subscriber_added"));
        QCOMPARE(added.affected_table(), QStringLiteral("subscribers"));

        AuditLog updated = f.repo.log_subscriber_updated(5, RecordDict{{QStringLiteral("name"), QStringLiteral("A")}},
                                                         RecordDict{{QStringLiteral("name"), QStringLiteral("B")}});
        // Sorting the keys by name would put after in front of before, so this text also proves
        // that the order given is the order stored.
        QCOMPARE(updated.details(), QStringLiteral("{\"before\": {\"name\": \"A\"}, \"after\": {\"name\": \"B\"}}"));
        QCOMPARE(f.repo.log_subscriber_deleted(5, QStringLiteral("a@example.org")).details(),
                 QStringLiteral("{\"email\": \"a@example.org\"}"));
        AuditLog sent =
            f.repo.log_campaign_sent(9, 120, RecordDict{{QStringLiteral("provider"), QStringLiteral("smtp")}});
        QCOMPARE(sent.details(), QStringLiteral("{\"recipient_count\": 120, \"provider\": \"smtp\"}"));
        QCOMPARE(sent.affected_table(), QStringLiteral("campaigns"));
        // Without a campaign the key is still written, with null as its value, so readers find the
        // same keys in both cases.
        AuditLog unsub = f.repo.log_unsubscribe(5, std::nullopt, QStringLiteral("a@example.org"));
        QCOMPARE(unsub.details(), QStringLiteral("{\"email\": \"a@example.org\", \"campaign_id\": null}"));
        QCOMPARE(unsub.action_type(), QStringLiteral("unsubscribe_processed"));
        QCOMPARE(f.repo.log_unsubscribe(5, 9, QStringLiteral("a@example.org")).details(),
                 QStringLiteral("{\"email\": \"a@example.org\", \"campaign_id\": 9}"));

        // The five entries are one added, one updated, one deleted and two unsubscribes. The
        // campaign entry is filed under campaigns with record 9, so it is missing here and does
        // not match the next line either, where the table fits but the id does not.
        QCOMPARE(f.repo.get_by_record(QStringLiteral("subscribers"), 5).size(), size_t(5));
        QCOMPARE(f.repo.get_by_record(QStringLiteral("campaigns"), 5).size(), size_t(0));
    }

    void queriesAreNewestFirst() {
        Fixture f;
        f.at(0, AuditActionType::SUBSCRIBER_ADDED);
        f.at(10, AuditActionType::SUBSCRIBER_DELETED);
        f.at(20, AuditActionType::SUBSCRIBER_ADDED);
        f.at(30, AuditActionType::CAMPAIGN_SENT, 2);
        QCOMPARE(minutesOf(f.repo.get_by_action(AuditActionType::SUBSCRIBER_ADDED)), (QList<qint64>{20, 0}));
        // The limit is applied after sorting: of the entries at 0 and 20 minutes, the later one
        // remains.
        QCOMPARE(minutesOf(f.repo.get_by_action(QStringLiteral("subscriber_added"), 1)), QList<qint64>{20});
        // The entry at 30 minutes is in the same table but belongs to record 2, so it is left out.
        QCOMPARE(minutesOf(f.repo.get_by_record(QStringLiteral("subscribers"), 1)), (QList<qint64>{20, 10, 0}));
        QCOMPARE(f.repo.count_by_action(AuditActionType::SUBSCRIBER_ADDED), 2);
        QCOMPARE(f.repo.count_by_action(QStringLiteral("campaign_sent")), 1);
    }

    // An empty list of types means no filter, not no result. The row with quotes must be compared
    // as one odd type name that matches nothing; if it became part of the SQL, it could let other
    // entries through.
    void dateRangeIncludesBothEnds_data() {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("every type") << QStringList{} << QList<qint64>{30, 20, 10};
        QTest::newRow("one type") << QStringList{QStringLiteral("subscriber_added")} << QList<qint64>{20};
        QTest::newRow("two types") << QStringList{QStringLiteral("subscriber_added"), QStringLiteral("campaign_sent")}
                                   << QList<qint64>{30, 20};
        QTest::newRow("quote in a type") << QStringList{QStringLiteral("x') OR ('1'='1")} << QList<qint64>{};
    }
    void dateRangeIncludesBothEnds() {
        QFETCH(QStringList, types);
        QFETCH(QList<qint64>, expected);
        Fixture f;
        f.at(0, AuditActionType::SUBSCRIBER_ADDED);
        f.at(10, AuditActionType::SUBSCRIBER_DELETED);
        f.at(20, AuditActionType::SUBSCRIBER_ADDED);
        f.at(30, AuditActionType::CAMPAIGN_SENT);
        f.at(40, AuditActionType::CAMPAIGN_SENT);
        // The bounds are 600 and 1800 seconds, that is minutes 10 and 30, and entries lie exactly
        // on both. Those at 0 and 40 fall outside whatever the type filter says.
        QCOMPARE(minutesOf(f.repo.get_by_date_range(T0.addSecs(600), T0.addSecs(1800), types)), expected);
    }

    void complianceExport() {
        Fixture f;
        f.clock.set(DateTime::fromParts(2024, 7, 1, 8, 0, 5));
        f.repo.log_subscriber_added(5, QStringLiteral("a@example.org"));
        // The last argument counts microseconds: 250 shows up as .000250 in the exported time.
        f.clock.set(DateTime::fromParts(2024, 7, 1, 8, 0, 6, 250));
        f.repo.log(AuditActionType::CONFIG_CHANGED, QStringLiteral("settings"), std::nullopt, std::nullopt,
                   QStringLiteral("admin"));
        const auto rows = f.repo.export_for_compliance(T0, T0.addDays(1));
        QCOMPARE(rows.size(), size_t(2));
        QStringList keys;
        for (const auto& [k, v] : rows[0])
            keys << k;
        // The keys are compared as a list, so the order of the export columns is fixed along with
        // their names.
        QCOMPARE(keys, (QStringList{QStringLiteral("id"), QStringLiteral("timestamp"), QStringLiteral("action_type"),
                                    QStringLiteral("affected_table"), QStringLiteral("affected_record_id"),
                                    QStringLiteral("details"), QStringLiteral("user_context")}));
        QCOMPARE(dictValue(rows[0], QStringLiteral("timestamp"))->toString(),
                 QStringLiteral("2024-07-01T08:00:06.000250"));
        QCOMPARE(dictValue(rows[0], QStringLiteral("user_context"))->toString(), QStringLiteral("admin"));
        // An absent value keeps its key in the row and holds an invalid QVariant, so each row has
        // the same columns.
        QVERIFY(!dictValue(rows[0], QStringLiteral("affected_record_id"))->isValid());
        // The older entry comes second. Its time has no fraction, and the text then ends at the
        // seconds instead of adding zeros.
        QCOMPARE(dictValue(rows[1], QStringLiteral("timestamp"))->toString(), QStringLiteral("2024-07-01T08:00:05"));
        QCOMPARE(dictValue(rows[1], QStringLiteral("affected_record_id"))->toLongLong(), 5);
        // Details are exported as a decoded map, not as the JSON text held in the table.
        QCOMPARE(dictValue(rows[1], QStringLiteral("details"))->toMap().value(QStringLiteral("email")).toString(),
                 QStringLiteral("a@example.org"));
        QVERIFY(!dictValue(rows[1], QStringLiteral("user_context"))->isValid());
    }

    // One unreadable entry must not stop an export. Its row is still delivered with empty details,
    // and the log names the id.
    void complianceExportReadsBrokenDetailsAsEmpty() {
        Fixture f;
        AuditLog e = f.repo.log(AuditActionType::SYSTEM_SHUTDOWN, QStringLiteral("app"));
        f.s->exec("UPDATE audit_logs SET details = ? WHERE id = ?", QStringLiteral("{broken"), *e.id);
        test::LogCapture logs;
        // Both bounds are the same moment. The entry is found because the clock still stands at T0
        // and the range includes its ends.
        const auto rows = f.repo.export_for_compliance(T0, T0);
        QCOMPARE(rows.size(), size_t(1));
        QVERIFY(dictValue(rows[0], QStringLiteral("details"))->toMap().isEmpty());
        QVERIFY(logs.contains(QStringLiteral("Failed to parse audit log details: %1").arg(*e.id)));
    }
};

QTEST_GUILESS_MAIN(TestAuditLogRepository)
#include "test_audit_log_repository.moc"
