/*
 * Checks the storage operations that the record repositories share: create, read, update, delete
 * and refresh, together with the lines they log. Tag and Subscriber stand in for the other record
 * types. Each test opens its own temporary database, so ids start again at 1 and some expectations
 * use them directly. Writes go into an open transaction that the caller has to commit or roll
 * back, and several tests look at what is visible before and after that step.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/email_event.h"
#include "models/segment.h"
#include "models/segment_membership.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "models/unsubscribe_token.h"
#include "repositories/base_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// A record without an id appears as -1, which no expected list contains, so a missing id fails the
// comparison instead of being read through an empty optional.
QList<qint64> ids(const std::vector<Tag>& tags) {
    QList<qint64> out;
    for (const Tag& t : tags)
        out << t.id.value_or(-1);
    return out;
}

// A table name cannot be a bound parameter, so it is joined into the SQL; callers pass names
// written in this test. The temporary string lives until the end of the full expression, which
// keeps c_str() valid during the query.
qint64 rows(Session& s, const char* table) {
    return s.scalarInt((std::string("SELECT count(*) FROM ") + table).c_str()).value_or(-1);
}

} // namespace

class TestBaseRepository : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this slot once, before the others. The level has to be DEBUG because some tests
    // expect DEBUG lines, which a higher level would drop.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    // The limit column is a plain int, so -1 stands for no limit and is turned into an empty
    // optional before the call. Zero is a real limit and gives an empty page, as does an offset at
    // or beyond the end.
    void getAllPagesInIdOrder_data() {
        QTest::addColumn<int>("limit"); // -1: no limit
        QTest::addColumn<int>("offset");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("no limit") << -1 << 0 << QList<qint64>{1, 2, 3, 4};
        QTest::newRow("no limit from offset") << -1 << 2 << QList<qint64>{3, 4};
        QTest::newRow("limit zero") << 0 << 0 << QList<qint64>{};
        QTest::newRow("window") << 2 << 1 << QList<qint64>{2, 3};
        QTest::newRow("offset at end") << 5 << 4 << QList<qint64>{};
        QTest::newRow("offset past end") << 5 << 10 << QList<qint64>{};
    }
    void getAllPagesInIdOrder() {
        QFETCH(int, limit);
        QFETCH(int, offset);
        QFETCH(QList<qint64>, expected);
        test::TempDatabase db;
        auto s = db.session();
        TagRepository repo(*s);
        // Names chosen so that name order differs from id order.
        for (const char* name : {"delta", "alpha", "charlie", "bravo"}) {
            Tag t(QString::fromLatin1(name));
            repo.create(t);
        }
        const auto page = repo.get_all(limit < 0 ? std::nullopt : std::optional<qint64>(limit), offset);
        QCOMPARE(ids(page), expected);
    }

    void countAndExistsFollowTheTable() {
        test::TempDatabase db;
        auto s = db.session();
        TagRepository repo(*s);
        QCOMPARE(repo.count(), 0);
        QVERIFY(!repo.exists(1));
        Tag a(QStringLiteral("a")), b(QStringLiteral("b"));
        repo.create(a);
        repo.create(b);
        QCOMPARE(repo.count(), 2);
        QVERIFY(repo.exists(*b.id));
        QVERIFY(repo.delete_by_id(*a.id));
        QCOMPARE(repo.count(), 1);
        QVERIFY(!repo.exists(*a.id));
    }

    // Uses two connections to the same database. The first sees its own insert at once, the second
    // does not, because create() writes the row but leaves the commit to the caller.
    void createIsVisibleAtOnceButOnlyCommittedByTheCaller() {
        test::TempDatabase db;
        auto s = db.session();
        auto other = db.session();
        SubscriberRepository repo(*s);
        Subscriber sub(QStringLiteral("a@example.org"));
        repo.create(sub);
        QVERIFY(sub.id.has_value());
        QVERIFY(sub.created_at && sub.updated_at && *sub.created_at <= *sub.updated_at);
        QVERIFY(repo.get_by_id(*sub.id).has_value());
        QVERIFY(repo.find_by_email(QStringLiteral("a@example.org")).has_value());
        QVERIFY(s->inTransaction());
        // Nothing committed: another connection does not see it, and a rollback removes it.
        QCOMPARE(SubscriberRepository(*other).count(), 0);
        s->rollback();
        // The object is not part of the rollback: sub still holds its id, although the row it
        // named is gone.
        QVERIFY(!repo.get_by_id(*sub.id).has_value());
        QCOMPARE(repo.count(), 0);
    }

    void integrityErrorRaisesAtTheCall() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber first(QStringLiteral("dup@example.org"));
        repo.create(first);
        // Capitals and the trailing blank do not make a different address, so this record collides
        // with the first one. The error has to come from create() itself and not from a later
        // commit.
        Subscriber second(QStringLiteral("DUP@example.org "));
        QVERIFY_THROWS_EXCEPTION(IntegrityError, repo.create(second));
        // A failed insert leaves the record without an id, so it still counts as not stored.
        QVERIFY(!second.id.has_value());
        // The rollback also removes the first subscriber, which had not been committed. That is
        // why the count is 0 and the third record can use the address again.
        s->rollback();
        QCOMPARE(repo.count(), 0);
        // The session is usable again after the caller's rollback.
        Subscriber third(QStringLiteral("dup@example.org"));
        repo.create(third);
        s->commit();
        QCOMPARE(repo.count(), 1);
    }

    void createManyInsertsEveryRecordAndLogsTheNumber() {
        test::TempDatabase db;
        auto s = db.session();
        TagRepository repo(*s);
        std::vector<Tag> tags{Tag(QStringLiteral("x")), Tag(QStringLiteral("y")), Tag(QStringLiteral("z"))};
        test::LogCapture logs;
        // The new ids are written back into the caller's vector in order, which is what the next
        // comparison reads.
        repo.create_many(tags);
        QCOMPARE(ids(tags), (QList<qint64>{1, 2, 3}));
        QCOMPARE(repo.count(), 3);
        QVERIFY(logs.contains(QStringLiteral("vonnel_app.repositories.base.Tag - DEBUG - Creating 3 Tag records")));
        QVERIFY(logs.contains(QStringLiteral("vonnel_app.repositories.base.Tag - INFO - Created 3 Tag records")));
    }

    void operationsLogUnderTheRecordType() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        test::LogCapture logs;
        // The calls below follow the life of one record, and their order matters: the record needs
        // an id before update and delete, and the expected lines name it as 1. An absent limit is
        // logged as None.
        Subscriber sub(QStringLiteral("log@example.org"));
        repo.create(sub);
        repo.get_all(std::nullopt, 3);
        repo.get_all(5);
        repo.update(sub);
        repo.delete_(sub);
        const QString prefix = QStringLiteral("vonnel_app.repositories.base.Subscriber - ");
        for (const char* line :
             {"DEBUG - Creating Subscriber", "INFO - Created Subscriber with id=1",
              "DEBUG - Getting all Subscriber (limit=None, offset=3)",
              "DEBUG - Getting all Subscriber (limit=5, offset=0)", "DEBUG - Updating Subscriber id=1",
              "INFO - Updated Subscriber id=1", "DEBUG - Deleting Subscriber id=1", "INFO - Deleted Subscriber id=1"})
            QVERIFY2(logs.contains(prefix + QString::fromLatin1(line)), line);
    }

    // A missing row is an ordinary outcome here: the call returns false and logs a warning. No
    // transaction is left open, so the caller has nothing to commit or roll back.
    void deleteByIdOfMissingRecordWarnsAndTouchesNothing() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        test::LogCapture logs;
        QVERIFY(!repo.delete_by_id(42));
        QVERIFY(logs.contains(QStringLiteral(
            "vonnel_app.repositories.base.Subscriber - WARNING - Cannot delete Subscriber id=42: not found")));
        QVERIFY(!s->inTransaction());
    }

    void updateWritesARecordLoadedInAnEarlierScope() {
        test::TempDatabase db;
        test::FakeClock clock(DateTime::fromParts(2024, 3, 1, 10, 0, 0));
        // The id is returned by value, since the record itself ends with the scope. The next scope
        // can read the row, so the first one must have committed it.
        qint64 id = session_scope([](Session& s) {
            Subscriber sub(QStringLiteral("old@example.org"));
            SubscriberRepository(s).create(sub);
            return *sub.id;
        });
        // The record is copied out and outlives the session that loaded it. The update below then
        // has to work on a record that its own session has not seen before.
        Subscriber loaded = session_scope([&](Session& s) { return *SubscriberRepository(s).get_by_id(id); });

        // One minute passes between creation and update. updated_at must move to 10:01 in the
        // object as well as in the row, while created_at stays at 10:00.
        clock.advanceSecs(60);
        auto s = db.session();
        SubscriberRepository repo(*s);
        loaded.set_name(QStringLiteral("New Name"));
        repo.update(loaded);
        QCOMPARE(*loaded.updated_at, DateTime::fromParts(2024, 3, 1, 10, 1, 0));
        s->commit();

        // A new session reads the committed row, so the values come from the database and not from
        // the object in hand. The session lasts for this statement, and the result is a record of
        // its own.
        auto fresh = SubscriberRepository(*db.session()).get_by_id(id);
        QCOMPARE(fresh->name(), std::optional<QString>(QStringLiteral("New Name")));
        QCOMPARE(*fresh->updated_at, DateTime::fromParts(2024, 3, 1, 10, 1, 0));
        QCOMPARE(*fresh->created_at, DateTime::fromParts(2024, 3, 1, 10, 0, 0));
    }

    // Deleting by id does not touch sub, which still carries the id of the missing row. Writing it
    // back must raise an error rather than change no rows in silence, and reading it again fails
    // too.
    void writingBackAVanishedRowFails() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber sub(QStringLiteral("gone@example.org"));
        repo.create(sub);
        QVERIFY(repo.delete_by_id(*sub.id));
        sub.set_name(QStringLiteral("Too late"));
        QVERIFY_THROWS_EXCEPTION(StaleDataError, repo.update(sub));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, repo.refresh(sub));
        QCOMPARE(repo.count(), 0);
    }

    // A record that was not stored has no id to delete by. This is an error, unlike delete_by_id()
    // with an unknown id, which returns false.
    void deleteOfANeverStoredRecordFails() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, repo.delete_(Subscriber(QStringLiteral("new@example.org"))));
    }

    void refreshDropsUnsavedChanges() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber sub(QStringLiteral("r@example.org"), QStringLiteral("Stored"));
        repo.create(sub);
        sub.set_name(QStringLiteral("Unsaved"));
        repo.refresh(sub);
        QCOMPARE(sub.name(), std::optional<QString>(QStringLiteral("Stored")));
    }

    // Gives two subscribers the same set of dependent rows and deletes one of them. The second is
    // there to show that the removal stops at the rows of the deleted subscriber.
    void deletingASubscriberRemovesItsDependentRows() {
        test::TempDatabase db;
        auto s = db.session();
        SubscriberRepository repo(*s);
        Subscriber keep(QStringLiteral("keep@example.org"));
        Subscriber gone(QStringLiteral("gone@example.org"));
        repo.create(keep);
        repo.create(gone);
        // The campaign and the segment are stored first, because the dependent rows refer to their
        // ids.
        Campaign c(QStringLiteral("C"), QStringLiteral("Subject"), QStringLiteral("<p>x</p>"));
        BaseRepository<Campaign>(*s).create(c);
        Segment seg(QStringLiteral("Seg"));
        BaseRepository<Segment>(*s).create(seg);
        for (const Subscriber* sub : {&keep, &gone}) {
            DeliveryLog log(*c.id, *sub->id);
            BaseRepository<DeliveryLog>(*s).create(log);
            EmailEvent ev;
            ev.set_campaign_id(*c.id);
            ev.set_subscriber_id(*sub->id);
            ev.set_event_type(EmailEventType::OPEN);
            ev.set_event_timestamp(DateTime::now());
            ev.set_email(sub->email());
            BaseRepository<EmailEvent>(*s).create(ev);
            UnsubscribeToken tok = UnsubscribeToken::create_for_send(*sub->id, *c.id);
            BaseRepository<UnsubscribeToken>(*s).create(tok);
            s->exec("INSERT INTO segment_memberships (segment_id, subscriber_id, added_at, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?)",
                    *seg.id, *sub->id, DateTime::now(), DateTime::now(), DateTime::now());
        }

        repo.delete_(gone);

        // Each table held two rows, one per subscriber. One row left in total and none for the
        // deleted id means that the remaining row belongs to keep. The fallback of -1 stops a
        // query without a result from passing as zero.
        for (const char* table : {"delivery_logs", "email_events", "unsubscribe_tokens", "segment_memberships"}) {
            QVERIFY2(rows(*s, table) == 1, table);
            const std::string sql = std::string("SELECT count(*) FROM ") + table + " WHERE subscriber_id = ?";
            QVERIFY2(s->scalarInt(sql.c_str(), *gone.id).value_or(-1) == 0, table);
        }
        QCOMPARE(repo.count(), 1);
        QVERIFY(repo.exists(*keep.id));
    }
};

QTEST_GUILESS_MAIN(TestBaseRepository)
#include "test_base_repository.moc"
