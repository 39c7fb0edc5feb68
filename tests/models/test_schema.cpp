#include "models/campaign.h"
#include "models/database.h"
#include "models/schema.h"
#include "models/schema_upgrade.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/temp_database.h"

#include <QtTest>

using namespace vonnel;

namespace {

// Starts with a bar because it is appended to a table's own columns. Columns that came later stand
// after it, as in delivery_logs and scheduled_campaigns, so the three names here are not the end
// of every table.
const QString COMMON = QStringLiteral("|id INTEGER NN PK|created_at DATETIME NN|updated_at DATETIME NN");

QString u8s(const char* s) {
    return QString::fromUtf8(s);
}

// "name TYPE[ NN][ PK]" per column, joined by "|".
QString columnsOf(Session& s, const QString& table) {
    // table_info yields one row per column, in table order: 1 is the name, 2 the type, 3 the NOT
    // NULL flag, 4 the default and 5 the primary key position. The result is left unsorted, so a
    // column in the wrong place fails the comparison too.
    QStringList out;
    const QByteArray sql = (QStringLiteral("PRAGMA table_info(") + table + QLatin1Char(')')).toUtf8();
    auto q = s.query(sql.constData());
    while (q.next()) {
        QString c = q.toText(1) + QLatin1Char(' ') + q.toText(2);
        if (q.toInt(3))
            c += QStringLiteral(" NN");
        if (q.toInt(5))
            c += QStringLiteral(" PK");
        // No expected layout carries the word DEFAULT, so a column that gains a default in the
        // database makes the comparison fail.
        if (!q.isNull(4))
            c += QStringLiteral(" DEFAULT ") + q.toText(4);
        out << c;
    }
    return out.join(QLatin1Char('|'));
}

// "name[ UNIQUE](col, col)" per index, sorted; constraint indexes as "UNIQUE CONSTRAINT(col)".
QString indexesOf(Session& s, const QString& table) {
    QStringList out;
    struct Idx {
        QString name;
        bool unique;
        QString origin;
    };
    // Collected in full first, so that the index_list statement is finished before index_info runs
    // for the indexes found.
    QList<Idx> list;
    {
        const QByteArray sql = (QStringLiteral("PRAGMA index_list(") + table + QLatin1Char(')')).toUtf8();
        auto q = s.query(sql.constData());
        while (q.next())
            list.append({q.toText(1), q.toInt(2) != 0, q.toText(3)});
    }
    for (const Idx& idx : list) {
        QStringList cols;
        const QByteArray sql = (QStringLiteral("PRAGMA index_info(") + idx.name + QLatin1Char(')')).toUtf8();
        auto q = s.query(sql.constData());
        while (q.next())
            cols << q.toText(2);
        // Origin u marks an index SQLite made for a UNIQUE constraint. Its generated name is
        // replaced, so email_events gives CONSTRAINT UNIQUE(sg_event_id) whatever SQLite called
        // it; indexes made by CREATE INDEX have origin c and keep their name.
        const QString name = idx.origin == QLatin1String("u") ? QStringLiteral("CONSTRAINT") : idx.name;
        out << name + (idx.unique ? QStringLiteral(" UNIQUE") : QString()) + QLatin1Char('(') +
                   cols.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // The comparison should not hang on the order in which SQLite lists indexes, so this side is
    // sorted here and the expected side by sorted().
    out.sort();
    return out.join(QLatin1Char('|'));
}

// "from->table.to ON_DELETE" per foreign key, sorted.
QString foreignKeysOf(Session& s, const QString& table) {
    // In foreign_key_list, 2 is the parent table, 3 the child column, 4 the parent column and 6
    // the delete action: campaign_id->campaigns.id CASCADE. A key declared without an action reads
    // NO ACTION.
    QStringList out;
    const QByteArray sql = (QStringLiteral("PRAGMA foreign_key_list(") + table + QLatin1Char(')')).toUtf8();
    auto q = s.query(sql.constData());
    while (q.next())
        out << QStringLiteral("%1->%2.%3 %4").arg(q.toText(3), q.toText(2), q.toText(4), q.toText(6));
    out.sort();
    return out.join(QLatin1Char('|'));
}

// Lets the expected rows list their entries in whatever order reads best. Empty parts are skipped,
// so an empty expectation stays empty and matches a table without indexes or foreign keys.
QString sorted(const QString& joined) {
    QStringList parts = joined.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    parts.sort();
    return parts.join(QLatin1Char('|'));
}

// Gives whole names for exact list matching; a search in the text of columnsOf would also accept a
// name that is part of another column's name.
QStringList columnNames(Session& s, const char* table) {
    QStringList names;
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    auto q = s.query(sql.constData());
    while (q.next())
        names << q.toText(1);
    return names;
}

// Every table of ours, the first three of an older release: only later columns and indexes are missing.
void makeOlderLayout(Session& s) {
    // Builds the current schema first and then swaps three tables for older ones, so the upgrade
    // has real columns and indexes to add. Foreign keys are off during the swap because SQLite
    // otherwise deletes a dropped table's rows first and applies their delete actions. The switch
    // has no effect inside a transaction, so the session must not be in one when this is called.
    create_all_tables(s);
    s.execScript("PRAGMA foreign_keys=OFF; DROP TABLE delivery_logs; DROP TABLE campaigns; DROP TABLE subscribers;"
                 "CREATE TABLE subscribers (email VARCHAR(255) NOT NULL, name VARCHAR(255), consent_given BOOLEAN "
                 "NOT NULL, consent_date DATETIME, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at "
                 "DATETIME NOT NULL, PRIMARY KEY (id));"
                 "CREATE TABLE campaigns (name VARCHAR(255) NOT NULL, subject VARCHAR(998) NOT NULL, body TEXT NOT "
                 "NULL, sendgrid_template_id VARCHAR(100), template_id INTEGER, from_email VARCHAR(255), from_name "
                 "VARCHAR(255), scheduled_for DATETIME, sent_at DATETIME, status VARCHAR(20) NOT NULL, id INTEGER NOT "
                 "NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id));"
                 "CREATE TABLE delivery_logs (campaign_id INTEGER NOT NULL, subscriber_id INTEGER NOT NULL, "
                 "sendgrid_message_id VARCHAR(100), status VARCHAR(20) NOT NULL, timestamp DATETIME NOT NULL, "
                 "error_message TEXT, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT "
                 "NULL, PRIMARY KEY (id), FOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, "
                 "FOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE CASCADE);"
                 "PRAGMA foreign_keys=ON");
    // The log is folded back by hand only: every write the disk meets is then the upgrade's own, not a checkpoint's
    // after it.
    s.execScript("PRAGMA wal_autocheckpoint=0");
}

} // namespace

class TestSchema : public QObject {
    Q_OBJECT
private slots:
    // The thirteen tables, and the delivery counts summary the database keeps from one of them.
    void freshFileHasExactlyTheThirteenTablesAndTheSummary() {
        test::TempDatabase db;
        auto s = db.session();
        QStringList tables;
        {
            auto q = s->query("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
            while (q.next())
                tables << q.toText(0);
        }
        // No sqlite_sequence either: ids are plain row ids, not AUTOINCREMENT.
        QCOMPARE(tables,
                 QStringLiteral("audit_logs campaigns delivery_logs delivery_run_counts email_events email_templates "
                                "schedule_execution_history "
                                "scheduled_campaigns segment_memberships segment_rules segments subscribers tags "
                                "unsubscribe_tokens")
                     .split(QLatin1Char(' ')));
        // The stored SQL text of tables, indexes and triggers is searched as a whole and without
        // regard to case, so even a column name containing check or default would raise the count
        // above 0.
        auto q = s->query("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%CHECK%' OR sql LIKE '%DEFAULT%'"
                          " OR sql LIKE '%AUTOINCREMENT%'");
        QVERIFY(q.next());
        QCOMPARE(q.toInt(0), 0);
    }

    // A new file is made whole by its CREATE statements (no ALTER), all in one transaction.
    void newFileIsMadeInOneTransactionWithoutAlter() {
        test::TempDatabase db(false);
        // Echo has to be on before the tables are made: the statements are read back from the log,
        // since the finished file does not tell how many transactions made it.
        db.engine()->setEcho(true);
        test::LogCapture log;
        create_all_tables();
        const QString echo = QStringLiteral(" - vonnel_app.models.database.sql - INFO - ");
        QStringList statements;
        // section with index 1 keeps what follows the first echo marker, so a line ending in INFO
        // - COMMIT gives COMMIT. Lines marked as parameters are left out so that the list holds
        // statements.
        for (const QString& line : log.lines())
            if (line.contains(echo) && !line.contains(QLatin1String("[parameters]")))
                statements << line.section(echo, 1);
        QCOMPARE(statements.count(QStringLiteral("BEGIN IMMEDIATE")), 1);
        QCOMPARE(statements.count(QStringLiteral("COMMIT")), 1);
        for (const QString& sql : statements)
            QVERIFY2(!sql.startsWith(QLatin1String("ALTER")), qPrintable(sql));
    }

    // An upgrade the disk cuts short is undone whole, wherever it is cut: not one later column, table or index is left
    // of it, and once there is room the next start makes all of it.
    void cutUpgradeLeavesTheSchemaAsItWas_data() {
        QTest::addColumn<double>("cutAt"); // the share of the upgrade's growing writes that get through
        QTest::newRow("at the first write") << 0.0;
        QTest::newRow("after the first write") << 0.01;
        QTest::newRow("a quarter of the way") << 0.25;
        QTest::newRow("half way") << 0.5;
        QTest::newRow("three quarters of the way") << 0.75;
        QTest::newRow("at the last write") << 1.0;
    }
    // Runs the same upgrade twice from the same older layout: once on an unlimited disk to count
    // the writes that grow a file, then again with the disk filling after a share of that count.
    // The cut thus follows the real length of the upgrade when steps are added to it.
    void cutUpgradeLeavesTheSchemaAsItWas() {
        QFETCH(double, cutAt);
        // How many writes that grow a file the whole upgrade makes, on a disk that never fills.
        int total = 0;
        {
            test::FullDisk disk;
            test::TempDatabase db(false);
            Session s(db.engine());
            makeOlderLayout(s);
            bool done = false; // the checkpoint as the connection closes writes too, but cuts no upgrade
            // Asked at a write that grows a file, the callback counts it and answers false,
            // meaning that the disk is not full. Counting stops once done is set.
            disk.fill_when([&total, &done] {
                total += done ? 0 : 1;
                return false;
            });
            create_all_tables(s);
            done = true;
        }
        // Keeps the cuts apart: with 5 writes, the rows for a quarter, a half, three quarters and
        // the last write let 1, 2, 3 and 4 through. With fewer, two of them could fall on the same
        // write.
        QVERIFY(total > 4);
        // The cap leaves at least one write to fail. With 40 writes, 0.25 lets 10 through, and
        // 1.0, which would let all 40 through, is held to 39.
        const int through = std::min(total - 1, int(cutAt * total));
        test::FullDisk disk; // before any connection is opened, so that every one writes through it
        test::TempDatabase db(false);
        Session s(db.engine());
        makeOlderLayout(s);
        // ifnull is needed because indexes that SQLite makes for constraints have no SQL text, and
        // joining with NULL would turn the whole line into NULL. Comparing the full text also
        // shows a column added to an existing table, not just a new object.
        const auto schema = [&s] {
            QStringList objects;
            auto q = s.query("SELECT type || ' ' || name || ' ' || ifnull(sql, '') FROM sqlite_master ORDER BY name");
            while (q.next())
                objects << q.toText(0);
            return objects;
        };
        const QStringList before = schema();
        int writes = 0;
        // The count goes up before it is compared, so with through at 10 the eleventh write is the
        // first refused, and later ones are refused as well until free is called.
        disk.fill_when([&writes, through] { return ++writes > through; });
        QVERIFY_THROWS_EXCEPTION(DatabaseError, create_all_tables(s));
        QVERIFY(disk.is_full());
        disk.free();
        QCOMPARE(schema(), before);
        // The retry uses the same session, so the failed attempt must have left the connection
        // able to start a new transaction.
        create_all_tables(s);
        QVERIFY(columnNames(s, "campaigns").contains(QStringLiteral("content_data")));
        QVERIFY(indexesOf(s, QStringLiteral("subscribers")).contains(QLatin1String("ix_subscribers_search")));
    }

    // Columns are given in table order; indexes and foreign keys in free order, since the test
    // sorts them. An empty string states that the table has none, and is checked like the rest.
    void tableMatchesItsDeclaration_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("columns");
        QTest::addColumn<QString>("indexes");
        QTest::addColumn<QString>("foreignKeys");

        QTest::newRow("subscribers")
            << "subscribers"
            << u8s("email VARCHAR(255) NN|name VARCHAR(255)|tags VARCHAR(1000)|consent_given BOOLEAN NN"
                   "|consent_date DATETIME") +
                   COMMON
            << "idx_subscribers_consent(consent_given)|ix_subscribers_consented(consent_given, consent_date)"
               "|ix_subscribers_email UNIQUE(email)|ix_subscribers_search(email, name)"
            << "";
        QTest::newRow("tags") << "tags"
                              << u8s("name VARCHAR(50) NN|description VARCHAR(255)|color VARCHAR(7)"
                                     "|usage_count INTEGER NN") +
                                     COMMON
                              << "ix_tags_name UNIQUE(name)"
                              << "";
        QTest::newRow("unsubscribe_tokens")
            << "unsubscribe_tokens"
            << u8s("subscriber_id INTEGER NN|campaign_id INTEGER NN|token VARCHAR(64) NN|used_at DATETIME"
                   "|ip_address VARCHAR(45)|user_agent VARCHAR(500)") +
                   COMMON
            << "idx_unsub_subscriber_campaign(subscriber_id, "
               "campaign_id)|ix_unsubscribe_tokens_campaign_id(campaign_id)"
               "|ix_unsubscribe_tokens_subscriber_id(subscriber_id)|ix_unsubscribe_tokens_token UNIQUE(token)"
            << "campaign_id->campaigns.id CASCADE|subscriber_id->subscribers.id CASCADE";
        // The two references behave differently on delete: a removed segment leaves the campaign
        // with a null segment_id, while removing a template that a campaign still names is refused
        // when foreign keys are enforced.
        QTest::newRow("campaigns")
            << "campaigns"
            << u8s("name VARCHAR(255) NN|subject VARCHAR(998) NN|body TEXT NN|content_data TEXT"
                   "|sendgrid_template_id VARCHAR(100)|template_id INTEGER|segment_id INTEGER"
                   "|from_email VARCHAR(255)|from_name VARCHAR(255)|scheduled_for DATETIME|sent_at DATETIME"
                   "|status VARCHAR(20) NN") +
                   COMMON
            << "idx_campaigns_list(status, name, subject, created_at, scheduled_for, sent_at, from_email, from_name)"
               "|idx_campaigns_status_scheduled(status, scheduled_for)|ix_campaigns_scheduled_for(scheduled_for)"
               "|ix_campaigns_status(status)"
            << "segment_id->segments.id SET NULL|template_id->email_templates.id NO ACTION";
        // The four columns after the common ones sit where ALTER TABLE ADD COLUMN puts them, at
        // the end. A new file and an upgraded one therefore share one order for them, which the
        // upgrade test checks from the other side.
        QTest::newRow("delivery_logs")
            << "delivery_logs"
            << u8s("campaign_id INTEGER NN|subscriber_id INTEGER NN|sendgrid_message_id VARCHAR(100)"
                   "|status VARCHAR(20) NN|timestamp DATETIME NN|error_message TEXT") +
                   COMMON +
                   QStringLiteral(
                       "|sent_at DATETIME|sent_account VARCHAR(64)|attempted_at DATETIME|run_started_at DATETIME")
            << "idx_deliverylogs_campaign_status(campaign_id, status)"
               "|idx_deliverylogs_campaign_status_timestamp(campaign_id, status, timestamp)"
               "|idx_deliverylogs_campaign_subscriber(campaign_id, subscriber_id)"
               "|idx_deliverylogs_campaign_timestamp(campaign_id, timestamp)"
               "|ix_delivery_logs_campaign_id(campaign_id)"
               "|ix_delivery_logs_run(campaign_id, run_started_at, status, created_at)"
               "|ix_delivery_logs_sendgrid_message_id(sendgrid_message_id)"
               "|ix_delivery_logs_sent_account(sent_account, sent_at)"
               "|ix_delivery_logs_status(status)|ix_delivery_logs_subscriber_id(subscriber_id)"
               "|ix_delivery_logs_unsent(campaign_id, status, error_message, attempted_at, sent_at, subscriber_id)"
            << "campaign_id->campaigns.id CASCADE|subscriber_id->subscribers.id CASCADE";
        // subscriber_id may be null here, unlike in delivery_logs, because its key empties it when
        // the subscriber goes: the event outlives the subscriber but not the campaign. sg_event_id
        // is indexed twice, by the constraint that refuses duplicates and by a plain index, and
        // both belong to the expected list.
        QTest::newRow("email_events")
            << "email_events"
            << u8s("campaign_id INTEGER NN|subscriber_id INTEGER|event_type VARCHAR(30) NN"
                   "|event_timestamp DATETIME NN|email VARCHAR(255) NN|sg_event_id VARCHAR(100)"
                   "|sg_message_id VARCHAR(100)|url TEXT|user_agent VARCHAR(500)|ip VARCHAR(45)"
                   "|bounce_type VARCHAR(20)|bounce_reason TEXT|raw_payload TEXT") +
                   COMMON
            << "CONSTRAINT UNIQUE(sg_event_id)|idx_events_campaign_timestamp(campaign_id, event_timestamp)"
               "|idx_events_campaign_type(campaign_id, event_type)"
               "|idx_events_campaign_type_timestamp_email(campaign_id, event_type, event_timestamp, email, sg_event_id)"
               "|idx_events_sg_event(sg_event_id)"
               "|idx_events_subscriber_type(subscriber_id, event_type)"
               "|idx_events_type_timestamp(event_type, event_timestamp)|ix_email_events_campaign_id(campaign_id)"
               "|ix_email_events_email(email)|ix_email_events_event_timestamp(event_timestamp)"
               "|ix_email_events_event_type(event_type)|ix_email_events_sg_message_id(sg_message_id)"
               "|ix_email_events_subscriber_id(subscriber_id)"
            << "campaign_id->campaigns.id CASCADE|subscriber_id->subscribers.id SET NULL";
        QTest::newRow("scheduled_campaigns")
            << "scheduled_campaigns"
            << u8s("campaign_id INTEGER NN|scheduled_time DATETIME NN|timezone VARCHAR(50) NN"
                   "|recurrence_type VARCHAR(20) NN|status VARCHAR(20) NN|last_executed_at DATETIME"
                   "|next_run_at DATETIME|error_message TEXT|is_active BOOLEAN NN") +
                   COMMON + QStringLiteral("|anchor_local DATETIME")
            << "idx_scheduled_next_run(is_active, next_run_at)|idx_scheduled_status_time(status, scheduled_time)"
               "|ix_scheduled_campaigns_campaign_id(campaign_id)|ix_scheduled_campaigns_next_run_at(next_run_at)"
               "|ix_scheduled_campaigns_scheduled_time(scheduled_time)|ix_scheduled_campaigns_status(status)"
            << "campaign_id->campaigns.id CASCADE";
        // Deletion runs down two levels: removing a campaign removes its schedules, and removing
        // those removes their history.
        QTest::newRow("schedule_execution_history")
            << "schedule_execution_history"
            << u8s("scheduled_campaign_id INTEGER NN|executed_at DATETIME NN|status VARCHAR(20) NN"
                   "|duration_ms INTEGER|error_message TEXT|emails_sent INTEGER NN") +
                   COMMON
            << "ix_schedule_execution_history_executed_at(executed_at)"
               "|ix_schedule_execution_history_scheduled_campaign_id(scheduled_campaign_id)"
            << "scheduled_campaign_id->scheduled_campaigns.id CASCADE";
        QTest::newRow("segments") << "segments"
                                  << u8s("name VARCHAR(255) NN|description TEXT|combine_operator VARCHAR(10) NN"
                                         "|is_active BOOLEAN NN|subscriber_count INTEGER"
                                         "|last_calculated_at DATETIME") +
                                         COMMON
                                  << "ix_segments_name UNIQUE(name)"
                                  << "";
        // ORDER is an SQL keyword, so statements that name this column have to quote it.
        QTest::newRow("segment_rules")
            << "segment_rules"
            << u8s("segment_id INTEGER NN|field VARCHAR(50) NN|operator VARCHAR(30) NN|value_json TEXT"
                   "|order INTEGER NN") +
                   COMMON
            << "ix_segment_rules_segment_id(segment_id)"
            << "segment_id->segments.id CASCADE";
        QTest::newRow("segment_memberships")
            << "segment_memberships"
            << u8s("segment_id INTEGER NN|subscriber_id INTEGER NN|added_at DATETIME NN") + COMMON
            << "ix_segment_memberships_segment_id(segment_id)|ix_segment_memberships_subscriber_id(subscriber_id)"
            << "segment_id->segments.id CASCADE|subscriber_id->subscribers.id CASCADE";
        QTest::newRow("email_templates")
            << "email_templates"
            << u8s("name VARCHAR(255) NN|category VARCHAR(50) NN|description TEXT"
                   "|subject_template VARCHAR(998) NN|preview_text VARCHAR(255)|html_body TEXT NN"
                   "|thumbnail_path VARCHAR(500)|is_builtin BOOLEAN NN|is_active BOOLEAN NN") +
                   COMMON
            << "idx_templates_category_active(category, is_active)|ix_email_templates_category(category)"
               "|ix_email_templates_is_active(is_active)|ix_email_templates_name UNIQUE(name)"
            << "";
        // There are no foreign keys: affected_table and affected_record_id are plain values, so no
        // cascade removes an entry along with the record it names.
        QTest::newRow("audit_logs")
            << "audit_logs"
            << u8s("action_type VARCHAR(50) NN|affected_table VARCHAR(100) NN|affected_record_id INTEGER"
                   "|details TEXT NN|timestamp DATETIME NN|user_context VARCHAR(255)") +
                   COMMON
            << "idx_audit_table_record(affected_table, affected_record_id)"
               "|idx_audit_type_timestamp(action_type, timestamp)|ix_audit_logs_action_type(action_type)"
               "|ix_audit_logs_timestamp(timestamp)"
            << "";
    }

    void tableMatchesItsDeclaration() {
        QFETCH(QString, table);
        QFETCH(QString, columns);
        QFETCH(QString, indexes);
        QFETCH(QString, foreignKeys);
        test::TempDatabase db;
        auto s = db.session();
        QCOMPARE(columnsOf(*s, table), columns);
        QCOMPARE(indexesOf(*s, table), sorted(indexes));
        QCOMPARE(foreignKeysOf(*s, table), sorted(foreignKeys));
    }

    // Without AUTOINCREMENT SQLite gives a new row the highest id in the table plus one. After 3
    // is deleted the highest is 2, so the next row is 3 again. An id remembered outside the
    // foreign keys can thus come to mean a different row.
    void idOfDeletedHighestRowIsGivenAgain() {
        test::TempDatabase db;
        auto s = db.session();
        BaseRepository<Subscriber> repo(*s);
        Subscriber a(QStringLiteral("a@example.org")), b(QStringLiteral("b@example.org")),
            c(QStringLiteral("c@example.org"));
        repo.create(a);
        repo.create(b);
        repo.create(c);
        QCOMPARE(*c.id, 3);
        QVERIFY(repo.delete_by_id(3));
        Subscriber d(QStringLiteral("d@example.org"));
        repo.create(d);
        QCOMPARE(*d.id, 3);
    }

    // An older file: subscribers without tags, campaigns without content_data and segment_id, with rows.
    void upgradeAddsTheLaterColumnsOnceAndKeepsData() {
        test::TempDatabase db(false);
        {
            auto s = db.session();
            // Just three tables and one index are laid down, so the upgrade has to add columns to
            // tables that hold rows and make the remaining tables as well. The first three log
            // rows were created within 9 microseconds, the fourth a week later, which gives the
            // run checks below something to tell apart.
            s->execScript(
                "CREATE TABLE subscribers (email VARCHAR(255) NOT NULL, name VARCHAR(255), consent_given BOOLEAN "
                "NOT NULL, consent_date DATETIME, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at "
                "DATETIME NOT NULL, PRIMARY KEY (id));"
                "CREATE UNIQUE INDEX ix_subscribers_email ON subscribers (email);"
                "CREATE TABLE campaigns (name VARCHAR(255) NOT NULL, subject VARCHAR(998) NOT NULL, body TEXT NOT "
                "NULL, sendgrid_template_id VARCHAR(100), template_id INTEGER, from_email VARCHAR(255), from_name "
                "VARCHAR(255), scheduled_for DATETIME, sent_at DATETIME, status VARCHAR(20) NOT NULL, id INTEGER NOT "
                "NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT NULL, PRIMARY KEY (id));"
                "INSERT INTO subscribers VALUES ('old@example.org', 'Old Friend', 1, '2023-05-01 10:00:00.000000', "
                "1, '2023-05-01 10:00:00.000000', '2023-05-01 10:00:00.000000');"
                "INSERT INTO campaigns VALUES ('Spring', 'Hello', '<p>Hi</p>', NULL, NULL, 'org@example.org', "
                "'Org', NULL, '2023-05-02 09:00:00.000000', 'sent', 1, '2023-05-01 10:00:00.000000', "
                "'2023-05-02 09:00:00.000000');"
                "CREATE TABLE delivery_logs (campaign_id INTEGER NOT NULL, subscriber_id INTEGER NOT NULL, "
                "sendgrid_message_id VARCHAR(100), status VARCHAR(20) NOT NULL, timestamp DATETIME NOT NULL, "
                "error_message TEXT, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at DATETIME NOT "
                "NULL, PRIMARY KEY (id), FOREIGN KEY(campaign_id) REFERENCES campaigns (id) ON DELETE CASCADE, "
                "FOREIGN KEY(subscriber_id) REFERENCES subscribers (id) ON DELETE CASCADE);"
                "INSERT INTO delivery_logs VALUES (1, 1, 'smtp-old', 'delivered', '2023-05-03 08:00:00.000000', "
                "NULL, 1, '2023-05-02 09:00:00.000000', '2023-05-03 08:00:00.000000');"
                // The rest of that send, queued with it, and a later one a week on.
                "INSERT INTO delivery_logs VALUES (1, 1, 'smtp-2', 'sent', '2023-05-02 09:00:01.000000', NULL, 2, "
                "'2023-05-02 09:00:00.000004', '2023-05-02 09:00:01.000000');"
                "INSERT INTO delivery_logs VALUES (1, 1, 'smtp-3', 'sent', '2023-05-02 09:00:02.000000', NULL, 3, "
                "'2023-05-02 09:00:00.000009', '2023-05-02 09:00:02.000000');"
                "INSERT INTO delivery_logs VALUES (1, 1, 'smtp-4', 'sent', '2023-05-09 09:00:02.000000', NULL, 4, "
                "'2023-05-09 09:00:00.000000', '2023-05-09 09:00:02.000000');");
        }
        {
            test::LogCapture log;
            create_all_tables();
            QVERIFY(log.contains(QStringLiteral("Adding content_data column to campaigns table...")));
            QVERIFY(log.contains(QStringLiteral("content_data column added successfully")));
            QVERIFY(log.contains(QStringLiteral("Adding tags column to subscribers table...")));
            QVERIFY(log.contains(QStringLiteral("tags column added successfully")));
            QVERIFY(log.contains(QStringLiteral("Adding segment_id column to campaigns table...")));
            QVERIFY(log.contains(QStringLiteral("segment_id column added successfully")));
            QVERIFY(log.contains(QStringLiteral("Adding sent_at column to delivery_logs table...")));
            QVERIFY(log.contains(QStringLiteral("sent_account column added successfully")));
        }
        auto s = db.session();
        QVERIFY(columnNames(*s, "subscribers").contains(QStringLiteral("tags")));
        QVERIFY(columnsOf(*s, QStringLiteral("subscribers")).contains(QStringLiteral("tags VARCHAR(1000)")));
        const QString campaignCols = columnsOf(*s, QStringLiteral("campaigns"));
        QVERIFY(campaignCols.contains(QStringLiteral("content_data TEXT")));
        QVERIFY(campaignCols.contains(QStringLiteral("segment_id INTEGER")));
        // The old template_id was declared without a reference, and SQLite cannot add one to an
        // existing column by ALTER TABLE. An upgraded file of this age thus has one foreign key on
        // campaigns where a new one has two.
        QCOMPARE(foreignKeysOf(*s, QStringLiteral("campaigns")), QStringLiteral("segment_id->segments.id SET NULL"));
        QVERIFY(columnsOf(*s, QStringLiteral("delivery_logs"))
                    .endsWith(QStringLiteral(
                        "|sent_at DATETIME|sent_account VARCHAR(64)|attempted_at DATETIME|run_started_at DATETIME")));
        QVERIFY(indexesOf(*s, QStringLiteral("delivery_logs"))
                    .contains(QStringLiteral("ix_delivery_logs_run(campaign_id, run_started_at, status, created_at)")));
        QVERIFY(indexesOf(*s, QStringLiteral("delivery_logs"))
                    .contains(QStringLiteral("ix_delivery_logs_sent_account(sent_account, sent_at)")));
        QVERIFY(indexesOf(*s, QStringLiteral("subscribers"))
                    .contains(QStringLiteral("ix_subscribers_consented(consent_given, consent_date)")));
        // The search's count reads its narrow index instead of the table.
        {
            // The detail text of a plan is in column 3, and COVERING INDEX appears there when the
            // index holds all the columns the query needs. Preparing this also needs
            // vonnel_search_tally, which is no SQLite built-in, to be registered on the session's
            // connection.
            auto plan = s->query("EXPLAIN QUERY PLAN SELECT vonnel_search_tally(email, name, 'a') FROM subscribers");
            QVERIFY(plan.next());
            QVERIFY2(plan.toText(3).contains(QStringLiteral("COVERING INDEX ix_subscribers_search")),
                     qPrintable(plan.toText(3)));
        }
        // The valid-consent count reads that index alone.
        {
            auto plan = s->query("EXPLAIN QUERY PLAN SELECT count(*) FROM subscribers WHERE consent_given = 1 AND "
                                 "consent_date IS NOT NULL");
            QVERIFY(plan.next());
            QVERIFY2(plan.toText(3).contains(QStringLiteral("COVERING INDEX ix_subscribers_consented")),
                     qPrintable(plan.toText(3)));
        }
        // An old row was sent before the send time was kept: it counts for no account's day.
        {
            // Row 1 is delivered and carries a timestamp of 3 May. The upgrade must not take that
            // for a send time, so both new columns stay null.
            auto old = s->query("SELECT status, sent_at, sent_account FROM delivery_logs WHERE id = 1");
            QVERIFY(old.next());
            QCOMPARE(old.toText(0), QStringLiteral("delivered"));
            QVERIFY(old.isNull(1) && old.isNull(2));
            // The rows of one send make one run, begun when its first row was made; a send a week on is another.
            QStringList runs;
            // Rows 1 to 3 were created at 09:00:00 plus 0, 4 and 9 microseconds and take the
            // earliest of these as their run start. Row 4 is a week later and starts its own.
            auto run = s->query("SELECT run_started_at FROM delivery_logs ORDER BY id");
            while (run.next())
                runs << run.toText(0);
            // The extra parentheses keep the commas of the braced list from being taken as further
            // arguments of the macro.
            QCOMPARE(runs, (QStringList{QStringLiteral("2023-05-02 09:00:00.000000"),
                                        QStringLiteral("2023-05-02 09:00:00.000000"),
                                        QStringLiteral("2023-05-02 09:00:00.000000"),
                                        QStringLiteral("2023-05-09 09:00:00.000000")}));
            // Three matches the different pairs of run and status in the four rows: first run
            // delivered, first run sent (rows 2 and 3), second run sent. So the summary also
            // covers rows that were there before it.
            QCOMPARE(s->scalarInt("SELECT count(*) FROM delivery_run_counts").value_or(0), 3);
        }
        // So does the Campaigns list's, which keeps the list off the rows and their long bodies.
        QVERIFY(indexesOf(*s, QStringLiteral("campaigns")).contains(QLatin1String("idx_campaigns_list")));
        // The analytics page's covering indexes come with the upgrade too.
        QVERIFY(indexesOf(*s, QStringLiteral("email_events"))
                    .contains(QLatin1String("idx_events_campaign_type_timestamp_email")));
        QVERIFY(indexesOf(*s, QStringLiteral("delivery_logs"))
                    .contains(QLatin1String("idx_deliverylogs_campaign_status_timestamp")));

        // The old rows read back whole through the records.
        auto sub = BaseRepository<Subscriber>(*s).get_by_id(1);
        QVERIFY(sub);
        QCOMPARE(sub->email(), QStringLiteral("old@example.org"));
        QCOMPARE(sub->name(), std::optional<QString>(QStringLiteral("Old Friend")));
        QVERIFY(sub->has_consent());
        QVERIFY(!sub->tags());
        auto camp = BaseRepository<Campaign>(*s).get_by_id(1);
        QVERIFY(camp);
        QCOMPARE(camp->status(), QStringLiteral("sent"));
        QCOMPARE(camp->sent_at(), OptDateTime(DateTime::fromParts(2023, 5, 2, 9)));
        QVERIFY(!camp->content_data());
        QVERIFY(!camp->segment_id());

        // The second start adds nothing.
        s->close();
        test::LogCapture again;
        create_all_tables();
        QVERIFY(!again.contains(QStringLiteral("Adding")));
        QVERIFY(again.contains(QStringLiteral("Database tables created successfully")));
    }

    // What the notice's bar says while an upgrade runs: the step, the share and, once there is a pace, the time left.
    void upgradeProgressSaysShareAndTimeLeft_data() {
        QTest::addColumn<int>("done");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("secondsLeft"); // below 0: no pace yet
        QTest::addColumn<QString>("text");
        // done counts finished steps, so the step shown is one higher, and without a pace the time
        // is left out.
        QTest::newRow("first moments") << 0 << 0.004 << -1.0 << QStringLiteral("Step 1 of 6 · 0 % done");
        // Seconds go up to the next multiple of 5: 41.2 becomes 45, and in the next row 0.3
        // becomes 5, so the text does not promise 0 s.
        QTest::newRow("seconds left") << 2 << 0.37 << 41.2 << QStringLiteral("Step 3 of 6 · 37 % done · about 45 s left");
        QTest::newRow("a second left") << 5 << 0.99 << 0.3 << QStringLiteral("Step 6 of 6 · 99 % done · about 5 s left");
        // 200 seconds are 3.33 minutes and the text says 3 min; minutes are not rounded up as
        // seconds are.
        QTest::newRow("minutes left") << 1 << 0.2 << 200.0 << QStringLiteral("Step 2 of 6 · 20 % done · about 3 min left");
        // With all 6 steps finished the commit is still to come. The step is held at 6 instead of
        // 7, and 0.999 is cut to 99 % rather than rounded to 100, so the text does not claim to be
        // done early.
        QTest::newRow("the commit") << 6 << 0.999 << 0.1 << QStringLiteral("Step 6 of 6 · 99 % done · about 5 s left");
    }
    void upgradeProgressSaysShareAndTimeLeft() {
        QFETCH(int, done);
        QFETCH(double, share);
        QFETCH(double, secondsLeft);
        QFETCH(QString, text);
        UpgradeProgress p{done, 6, share, secondsLeft < 0 ? std::nullopt : std::optional<double>(secondsLeft)};
        QCOMPARE(upgrade_progress_text(p), text);
        QCOMPARE(upgrade_progress().total, 0); // none under way
    }

    void laterStartWritesOnlyWhatIsMissing() {
        test::TempDatabase db;
        // Another program is in the middle of a write: a start with nothing to add does not wait for its lock
        // (it would time out and fail).
        {
            auto writer = db.session();
            writer->begin();
            // The update changes no value; it is there to hold the write lock while the other
            // connection starts.
            writer->execScript("UPDATE subscribers SET name = name");
            try {
                create_all_tables();
            } catch (const std::exception& e) {
                QFAIL(e.what());
            }
            // Frees the lock before the second half, where the start does have something to write.
            writer->rollback();
        }
        // An import that stopped half-way leaves the search index dropped: the next start makes it again.
        auto s = db.session();
        s->execScript(Subscriber::DROP_SEARCH_INDEX_SQL);
        QVERIFY(!indexesOf(*s, QStringLiteral("subscribers")).contains(QLatin1String("ix_subscribers_search")));
        create_all_tables();
        QVERIFY(indexesOf(*s, QStringLiteral("subscribers"))
                    .contains(QStringLiteral("ix_subscribers_search(email, name)")));
    }

    void deletingASegmentEmptiesCampaignReferences_data() {
        QTest::addColumn<bool>("upgraded");
        QTest::newRow("new file") << false;
        QTest::newRow("upgraded file") << true;
    }

    // Tested both ways because the reference is made by different statements: by CREATE TABLE in a
    // new file and by ALTER TABLE in an upgraded one. Both have to carry ON DELETE SET NULL.
    void deletingASegmentEmptiesCampaignReferences() {
        QFETCH(bool, upgraded);
        test::TempDatabase db(!upgraded);
        if (upgraded) {
            auto s = db.session();
            s->execScript("CREATE TABLE campaigns (name VARCHAR(255) NOT NULL, subject VARCHAR(998) NOT NULL, body "
                          "TEXT NOT NULL, sendgrid_template_id VARCHAR(100), template_id INTEGER, from_email "
                          "VARCHAR(255), from_name VARCHAR(255), scheduled_for DATETIME, sent_at DATETIME, status "
                          "VARCHAR(20) NOT NULL, id INTEGER NOT NULL, created_at DATETIME NOT NULL, updated_at "
                          "DATETIME NOT NULL, PRIMARY KEY (id))");
            s->close();
            create_all_tables();
        }
        auto s = db.session();
        s->exec("INSERT INTO segments (name, combine_operator, is_active, id, created_at, updated_at) "
                "VALUES ('Donors', 'and', 1, 7, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
        s->exec("INSERT INTO campaigns (name, subject, body, segment_id, status, created_at, updated_at) "
                "VALUES ('c', 's', 'b', 7, 'draft', '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
        s->exec("DELETE FROM segments WHERE id = 7");
        // count(*) counts rows and count(segment_id) those where it is not null. 1 and 0 mean that
        // the campaign stayed and lost its reference; a cascade would give 0 and 0, and a
        // connection without foreign keys 1 and 1.
        auto q = s->query("SELECT count(*), count(segment_id) FROM campaigns");
        QVERIFY(q.next());
        QCOMPARE(q.toInt(0), 1);
        QCOMPARE(q.toInt(1), 0);
    }
};

// The main made here needs no display. The moc include after it is required because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestSchema)
#include "test_schema.moc"
