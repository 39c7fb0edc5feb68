#include "models/subscriber.h"
#include "models/tag.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    TagRepository repo{*s};

    Tag tag(const QString& name, qint64 usage = 0) {
        Tag t(name);
        t.set_usage_count(usage);
        repo.create(t);
        return t;
    }
    void subscriber(const QString& email, const QString& tags) {
        Subscriber sub(email);
        sub.set_tags_text(tags);
        SubscriberRepository(*s).create(sub);
    }
    qint64 usage(const QString& name) { return repo.find_by_name(name)->usage_count(); }
};

using test::errorOf;
using test::names;

} // namespace

class TestTagRepository : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void namesCompareTrimmedWithoutCase() {
        Fixture f;
        Tag vip = f.tag(QStringLiteral("VIP Donor"));
        test::LogCapture logs;
        QCOMPARE(f.repo.find_by_name(QStringLiteral("  vip donor ")).value().id, vip.id);
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Finding tag by name: vip donor")));
        QVERIFY(!f.repo.find_by_name(QStringLiteral("vip")).has_value());
        QVERIFY(!f.repo.find_by_name(QStringLiteral("vip%")).has_value());
        QVERIFY(f.repo.name_exists(QStringLiteral("VIP DONOR")));
        QVERIFY(!f.repo.name_exists(QStringLiteral("vip donor"), vip.id));
        Tag other = f.tag(QStringLiteral("Other"));
        QVERIFY(f.repo.name_exists(QStringLiteral("vip donor"), other.id));
    }

    void sortedListings() {
        Fixture f;
        f.tag(QStringLiteral("alpha"), 2);
        f.tag(QStringLiteral("Zeta"), 1);
        f.tag(QStringLiteral("beta"), 2);
        test::LogCapture logs;
        QCOMPARE(names(f.repo.get_all_sorted()),
                 (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("beta")}));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting all tags (by_usage=False)")));
        QCOMPARE(names(f.repo.get_all_sorted(true)),
                 (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Zeta")}));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting all tags (by_usage=True)")));
    }

    void searchMatchesInsideNames_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit"); // -1: none
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("part, other case")
            << " ON " << -1 << QStringList{QStringLiteral("Donor"), QStringLiteral("monthly donor")};
        QTest::newRow("limit") << "o" << 2 << QStringList{QStringLiteral("Donor"), QStringLiteral("Volunteer")};
        QTest::newRow("underscore wildcard")
            << "d_n" << -1 << QStringList{QStringLiteral("Donor"), QStringLiteral("monthly donor")};
        QTest::newRow("empty is everything")
            << "" << -1
            << QStringList{QStringLiteral("Donor"), QStringLiteral("Volunteer"), QStringLiteral("monthly donor")};
        QTest::newRow("injection") << "' OR 1=1 --" << -1 << QStringList{};
    }
    void searchMatchesInsideNames() {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        Fixture f;
        f.tag(QStringLiteral("monthly donor"));
        f.tag(QStringLiteral("Volunteer"));
        f.tag(QStringLiteral("Donor"));
        QCOMPARE(names(f.repo.search(query, limit < 0 ? std::nullopt : std::optional<qint64>(limit))), expected);
    }

    void createTagRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("message");
        QTest::newRow("exists in other case") << " vip "
                                              << ""
                                              << "Tag with name ' vip ' already exists";
        QTest::newRow("blank") << "   "
                               << ""
                               << "Tag name is required";
        QTest::newRow("comma") << "a,b"
                               << ""
                               << "Tag name can only contain letters, numbers, hyphens, underscores, and spaces";
        QTest::newRow("bad colour") << "fresh"
                                    << "#FFF"
                                    << "Color must be a valid hex code (e.g., #3498db)";
    }
    void createTagRefusals() {
        QFETCH(QString, name);
        QFETCH(QString, color);
        QFETCH(QString, message);
        Fixture f;
        f.tag(QStringLiteral("VIP"));
        QCOMPARE(errorOf([&] {
                     f.repo.create_tag(name, std::nullopt,
                                       color.isEmpty() ? std::nullopt : std::optional<QString>(color));
                 }),
                 message);
        QCOMPARE(f.repo.count(), 1);
    }

    void createAndGetOrCreate() {
        Fixture f;
        Tag t =
            f.repo.create_tag(QStringLiteral("  Board "), QStringLiteral("Board members"), QStringLiteral("3498DB"));
        QVERIFY(t.id.has_value());
        auto stored = f.repo.get_by_id(*t.id);
        QCOMPARE(stored->name(), QStringLiteral("Board"));
        QCOMPARE(stored->color(), std::optional<QString>(QStringLiteral("#3498db")));
        QCOMPARE(stored->description(), std::optional<QString>(QStringLiteral("Board members")));

        auto [same, created] =
            f.repo.get_or_create(QStringLiteral("BOARD"), QStringLiteral("ignored"), QStringLiteral("#000000"));
        QVERIFY(!created);
        QCOMPARE(same.id, t.id);
        QCOMPARE(same.color(), std::optional<QString>(QStringLiteral("#3498db")));
        auto [fresh, made] = f.repo.get_or_create(QStringLiteral("Staff"), std::nullopt, QStringLiteral("#00ff00"));
        QVERIFY(made);
        QCOMPARE(f.repo.get_by_id(*fresh.id)->color(), std::optional<QString>(QStringLiteral("#00ff00")));
        QCOMPARE(errorOf([&] { f.repo.get_or_create(QStringLiteral("bad!")); }),
                 QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces"));
        QCOMPARE(f.repo.count(), 2);
    }

    void updateUsageCountClampsAtZero() {
        Fixture f;
        Tag t = f.tag(QStringLiteral("vip"), 4);
        test::LogCapture logs;
        QCOMPARE(f.repo.update_usage_count(*t.id, -5)->usage_count(), 0);
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Updated tag %1 usage_count to 0").arg(*t.id)));
        QCOMPARE(f.usage(QStringLiteral("vip")), 0);
        f.repo.update_usage_count(*t.id, 7);
        QCOMPARE(f.usage(QStringLiteral("vip")), 7);
        QVERIFY(!f.repo.update_usage_count(999, 1).has_value());
    }

    void recalculateCountsFromSubscriberTags() {
        Fixture f;
        Tag vip = f.tag(QStringLiteral("vip"), 9);
        Tag donor = f.tag(QStringLiteral("Donor"), 9);
        Tag unused = f.tag(QStringLiteral("unused"), 9);
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("vip,Donor"));
        f.subscriber(QStringLiteral("b@example.org"), QStringLiteral(" VIP ,, stranger"));
        f.subscriber(QStringLiteral("c@example.org"), QStringLiteral(""));
        test::LogCapture logs;
        const QMap<qint64, qint64> result = f.repo.recalculate_all_usage_counts();
        QCOMPARE(result, (QMap<qint64, qint64>{{*vip.id, 2}, {*donor.id, 1}, {*unused.id, 0}}));
        QCOMPARE(f.usage(QStringLiteral("vip")), 2);
        QCOMPARE(f.usage(QStringLiteral("donor")), 1);
        QCOMPARE(f.usage(QStringLiteral("unused")), 0);
        QVERIFY(logs.contains(QStringLiteral("INFO - Recalculating all tag usage counts")));
        QVERIFY(logs.contains(QStringLiteral("INFO - Recalculated usage counts for 3 tags")));
        QVERIFY(!f.repo.find_by_name(QStringLiteral("stranger")).has_value());
    }

    void populateCreatesMissingTagsInFirstMetOrder() {
        Fixture f;
        f.tag(QStringLiteral("Donor"));
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("Volunteer, donor, Board"));
        f.subscriber(QStringLiteral("b@example.org"), QStringLiteral("board,BOARD"));
        const auto created = f.repo.populate_from_subscribers();
        QCOMPARE(names(created), (QStringList{QStringLiteral("volunteer"), QStringLiteral("board")}));
        QCOMPARE(f.usage(QStringLiteral("board")), 2); // subscribers, as the segment rule counts them
        QCOMPARE(f.usage(QStringLiteral("Volunteer")), 1);
        QCOMPARE(f.repo.count(), 3);

        test::LogCapture logs;
        QVERIFY(f.repo.populate_from_subscribers().empty());
        QVERIFY(logs.contains(QStringLiteral("INFO - Populating tags from subscriber data")));
        QVERIFY(logs.contains(QStringLiteral("INFO - Created 0 new tags from subscriber data")));
    }

    // A piece of a stored tags text that cannot be a tag is no tag on any road: populate passes it over.
    void populatePassesOverWhatIsNoTag() {
        Fixture f;
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("good,naïve,bad!,later"));
        QCOMPARE(names(f.repo.populate_from_subscribers()),
                 (QStringList{QStringLiteral("good"), QStringLiteral("naïve"), QStringLiteral("later")}));
    }
};

QTEST_GUILESS_MAIN(TestTagRepository)
#include "test_tag_repository.moc"
