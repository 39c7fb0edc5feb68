/*
 * Runs the tag repository against a temporary database and checks lookup, listing, search,
 * creation, usage counts, and the steps that keep the tag table in line with the tags text held by
 * subscribers. Each test builds its own Fixture, so the exact row counts depend only on what that
 * test stored. Slots ending in _data supply rows, and Qt Test runs the slot of the same name once
 * per row. The later tests also put one question to the tag repository, the subscriber repository
 * and the segment engine, since all three must agree on who carries a tag.
 */
#include "models/segment.h"
#include "models/segment_rule.h"
#include "models/subscriber.h"
#include "models/tag.h"
#include "repositories/subscriber_repository.h"
#include "repositories/tag_repository.h"
#include "services/segmentation/segment_engine.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Member order matters: the session comes from db and repo is built on *s, so each must be
// declared after what it needs. Destruction runs the other way, repo first and the database last.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    TagRepository repo{*s};

    // Goes through create rather than create_tag, so that a test can plant any starting usage
    // count, even one that no subscriber backs up. The returned tag carries the id given on
    // storing, which the tests dereference.
    Tag tag(const QString& name, qint64 usage = 0) {
        Tag t(name);
        t.set_usage_count(usage);
        repo.create(t);
        return t;
    }
    // The tags are handed over as one comma-separated text, which lets a test plant stray spaces,
    // empty pieces and mixed spellings.
    void subscriber(const QString& email, const QString& tags) {
        Subscriber sub(email);
        sub.set_tags_text(tags);
        SubscriberRepository(*s).create(sub);
    }
    // Looks the tag up by name and dereferences the result unchecked, so the name must belong to a
    // stored tag.
    qint64 usage(const QString& name) { return repo.find_by_name(name)->usage_count(); }
};

using test::errorOf;
using test::names;

} // namespace

class TestTagRepository : public QObject {
    Q_OBJECT
private slots:
    // Several tests look for DEBUG lines in the log, so the level has to be set before the first
    // of them runs. Qt Test calls this slot once, ahead of the others.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void namesCompareTrimmedWithoutCase() {
        Fixture f;
        Tag vip = f.tag(QStringLiteral("VIP Donor"));
        test::LogCapture logs;
        QCOMPARE(f.repo.find_by_name(QStringLiteral("  vip donor ")).value().id, vip.id);
        // The asked name is logged after trimming: the outer spaces of "  vip donor " are gone.
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Finding tag by name: vip donor")));
        // Neither a leading part of the name nor a LIKE pattern may match. With a pattern
        // comparison "vip%" would find "VIP Donor".
        QVERIFY(!f.repo.find_by_name(QStringLiteral("vip")).has_value());
        QVERIFY(!f.repo.find_by_name(QStringLiteral("vip%")).has_value());
        QVERIFY(f.repo.name_exists(QStringLiteral("VIP DONOR")));
        // The second argument leaves one tag out of the check, so a tag doesn't clash with its own
        // name. Passing the id of another tag, as below, still reports the clash.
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
        // Names sort by character code, not alphabetically: "Z" (0x5A) comes before "a" (0x61), so
        // Zeta leads.
        QCOMPARE(names(f.repo.get_all_sorted()),
                 (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha"), QStringLiteral("beta")}));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting all tags (by_usage=False)")));
        // Highest usage first, with ties settled by name: alpha and beta both have 2, then Zeta
        // with 1.
        QCOMPARE(names(f.repo.get_all_sorted(true)),
                 (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("Zeta")}));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting all tags (by_usage=True)")));
    }

    void searchMatchesInsideNames_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit"); // -1: none
        QTest::addColumn<QStringList>("expected");
        // The query is trimmed to "on" and matched in any letter case. Volunteer has no "on" in it
        // and drops out.
        QTest::newRow("part, other case")
            << " ON " << -1 << QStringList{QStringLiteral("Donor"), QStringLiteral("monthly donor")};
        // All three names contain "o"; the limit applies after sorting by name, so "monthly donor"
        // is the one cut off.
        QTest::newRow("limit") << "o" << 2 << QStringList{QStringLiteral("Donor"), QStringLiteral("Volunteer")};
        // An underscore in the query stands for any one character, so "d_n" matches the "don" in
        // both names.
        QTest::newRow("underscore wildcard")
            << "d_n" << -1 << QStringList{QStringLiteral("Donor"), QStringLiteral("monthly donor")};
        QTest::newRow("empty is everything")
            << "" << -1
            << QStringList{QStringLiteral("Donor"), QStringLiteral("Volunteer"), QStringLiteral("monthly donor")};
        // The quote must stay part of the searched text. If it ended the SQL string, the OR
        // condition could match every row instead of none.
        QTest::newRow("injection") << "' OR 1=1 --" << -1 << QStringList{};
    }
    void searchMatchesInsideNames() {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        Fixture f;
        // Stored in an order that differs from the expected one, so the result shows sorting and
        // not insertion order.
        f.tag(QStringLiteral("monthly donor"));
        f.tag(QStringLiteral("Volunteer"));
        f.tag(QStringLiteral("Donor"));
        QCOMPARE(names(f.repo.search(query, limit < 0 ? std::nullopt : std::optional<qint64>(limit))), expected);
    }

    void createTagRefusals_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("message");
        // The name is compared trimmed and without case, yet the message quotes it as given,
        // spaces included.
        QTest::newRow("exists in other case") << " vip "
                                              << ""
                                              << "Tag with name ' vip ' already exists";
        QTest::newRow("blank") << "   "
                               << ""
                               << "Tag name is required";
        QTest::newRow("comma") << "a,b"
                               << ""
                               << "Tag name can only contain letters, numbers, hyphens, underscores, and spaces";
        // The three-digit short form is refused; the name is valid here, so the colour alone
        // causes the error.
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
        // An empty colour in a row means that none is passed, which keeps the colour check out of
        // the name rows.
        QCOMPARE(errorOf([&] {
                     f.repo.create_tag(name, std::nullopt,
                                       color.isEmpty() ? std::nullopt : std::optional<QString>(color));
                 }),
                 message);
        // Only the "VIP" stored above remains: a refused call leaves no row behind.
        QCOMPARE(f.repo.count(), 1);
    }

    void createAndGetOrCreate() {
        Fixture f;
        // The name is stored trimmed, and the colour gains its "#" and goes to lower case:
        // "3498DB" becomes "#3498db".
        Tag t =
            f.repo.create_tag(QStringLiteral("  Board "), QStringLiteral("Board members"), QStringLiteral("3498DB"));
        QVERIFY(t.id.has_value());
        auto stored = f.repo.get_by_id(*t.id);
        QCOMPARE(stored->name(), QStringLiteral("Board"));
        QCOMPARE(stored->color(), std::optional<QString>(QStringLiteral("#3498db")));
        QCOMPARE(stored->description(), std::optional<QString>(QStringLiteral("Board members")));

        // "BOARD" finds the existing "Board", so the description and colour passed here are
        // dropped and the stored colour stays.
        auto [same, created] =
            f.repo.get_or_create(QStringLiteral("BOARD"), QStringLiteral("ignored"), QStringLiteral("#000000"));
        QVERIFY(!created);
        QCOMPARE(same.id, t.id);
        QCOMPARE(same.color(), std::optional<QString>(QStringLiteral("#3498db")));
        auto [fresh, made] = f.repo.get_or_create(QStringLiteral("Staff"), std::nullopt, QStringLiteral("#00ff00"));
        QVERIFY(made);
        QCOMPARE(f.repo.get_by_id(*fresh.id)->color(), std::optional<QString>(QStringLiteral("#00ff00")));
        // The name rules hold on this path too. The count of 2 below is Board and Staff, with
        // nothing added for "bad!".
        QCOMPARE(errorOf([&] { f.repo.get_or_create(QStringLiteral("bad!")); }),
                 QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces"));
        QCOMPARE(f.repo.count(), qint64(2));
    }

    void updateUsageCountClampsAtZero() {
        Fixture f;
        Tag t = f.tag(QStringLiteral("vip"), 4);
        test::LogCapture logs;
        // The second argument is a change, not a new total: 4 - 5 would be -1, so the count stops
        // at 0.
        QCOMPARE(f.repo.update_usage_count(*t.id, -5)->usage_count(), 0);
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Updated tag %1 usage_count to 0").arg(*t.id)));
        QCOMPARE(f.usage(QStringLiteral("vip")), 0);
        // Adding 7 gives 7, which shows that the stored count was 0 and not -1.
        f.repo.update_usage_count(*t.id, 7);
        QCOMPARE(f.usage(QStringLiteral("vip")), 7);
        QVERIFY(!f.repo.update_usage_count(999, 1).has_value());
    }

    void recalculateCountsFromSubscriberTags() {
        Fixture f;
        // All three start at a wrong 9, so any count left untouched by the recalculation shows up.
        Tag vip = f.tag(QStringLiteral("vip"), 9);
        Tag donor = f.tag(QStringLiteral("Donor"), 9);
        Tag unused = f.tag(QStringLiteral("unused"), 9);
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("vip,Donor"));
        // " VIP " counts for "vip" after trimming and without case, the empty piece between the
        // commas is skipped, and "stranger" matches no tag.
        f.subscriber(QStringLiteral("b@example.org"), QStringLiteral(" VIP ,, stranger"));
        f.subscriber(QStringLiteral("c@example.org"), QStringLiteral(""));
        test::LogCapture logs;
        const QMap<qint64, qint64> result = f.repo.recalculate_all_usage_counts();
        // vip is carried by a and b, Donor by a alone. A tag without carriers is still listed,
        // with 0.
        QCOMPARE(result, (QMap<qint64, qint64>{{*vip.id, 2}, {*donor.id, 1}, {*unused.id, 0}}));
        QCOMPARE(f.usage(QStringLiteral("vip")), 2);
        QCOMPARE(f.usage(QStringLiteral("donor")), 1);
        QCOMPARE(f.usage(QStringLiteral("unused")), 0);
        QVERIFY(logs.contains(QStringLiteral("INFO - Recalculating all tag usage counts")));
        QVERIFY(logs.contains(QStringLiteral("INFO - Recalculated usage counts for 3 tags")));
        // Recalculating only counts; it doesn't create tags for names it doesn't know.
        QVERIFY(!f.repo.find_by_name(QStringLiteral("stranger")).has_value());
    }

    void populateCreatesMissingTagsInFirstMetOrder() {
        Fixture f;
        f.tag(QStringLiteral("Donor"));
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("Volunteer, donor, Board"));
        f.subscriber(QStringLiteral("b@example.org"), QStringLiteral("board,BOARD"));
        const auto created = f.repo.populate_from_subscribers();
        // Spelt as first met: the letter case the user typed is kept.
        QCOMPARE(names(created), (QStringList{QStringLiteral("Volunteer"), QStringLiteral("Board")}));
        // "board" is written three times in all, but b's two spellings count once, giving 2.
        QCOMPARE(f.usage(QStringLiteral("board")), 2); // subscribers, as the segment rule counts them
        QCOMPARE(f.usage(QStringLiteral("Volunteer")), 1);
        QCOMPARE(f.repo.count(), 3);

        test::LogCapture logs;
        // A second run finds every name already present, so it can be repeated without making
        // duplicates.
        QVERIFY(f.repo.populate_from_subscribers().empty());
        QVERIFY(logs.contains(QStringLiteral("INFO - Populating tags from subscriber data")));
        QVERIFY(logs.contains(QStringLiteral("INFO - Created 0 new tags from subscriber data")));
    }

    // A piece of a stored tags text that cannot be a tag is no tag on any road: populate passes it over.
    void populatePassesOverWhatIsNoTag() {
        Fixture f;
        // "ï" passes as a letter while "!" does not, and "later" shows that the walk goes on after
        // a refused piece.
        f.subscriber(QStringLiteral("a@example.org"), QStringLiteral("good,naïve,bad!,later"));
        QCOMPARE(names(f.repo.populate_from_subscribers()),
                 (QStringList{QStringLiteral("good"), QStringLiteral("naïve"), QStringLiteral("later")}));
    }

    // Three people visibly carry one tag, each spelt another way: every road finds all three, and the master list
    // holds it once.
    void everyRoadFindsOneTag_data() {
        QTest::addColumn<QStringList>("spellings");
        // The same visible letter as one code point (U+00E9) and as "e" followed by a combining
        // accent (U+0301).
        QTest::newRow("composed and decomposed") << QStringList{u"Caf\u00e9"_s, u"Cafe\u0301"_s, u"CAF\u00c9"_s};
        // Greek capital sigma has two lower-case forms, and the one used at the end of a word must
        // match as well.
        QTest::newRow("sigma") << QStringList{u"\u03a7\u039f\u03a1\u039f\u03a3"_s, u"\u03c7\u03bf\u03c1\u03bf\u03c3"_s,
                                              u"\u03c7\u03bf\u03c1\u03bf\u03c2"_s};
        // Sharp s has to read as "ss", so the compared texts differ in length before folding.
        QTest::newRow("sharp s") << QStringList{u"STRASSE"_s, u"Stra\u00dfe"_s, u"STRA\u1e9eE"_s};
        // Plain case folding doesn't bring dotted capital İ and dotless ı together with "i", so
        // this row needs more than that.
        QTest::newRow("Turkish i") << QStringList{u"\u0130stanbul"_s, u"istanbul"_s, u"\u0131stanbul"_s};
        QTest::newRow("full-width") << QStringList{u"\uff23\uff48\uff4f\uff52"_s, u"Chor"_s, u"chor"_s};
        QTest::newRow("ligature") << QStringList{u"\ufb01nance"_s, u"finance"_s, u"FINANCE"_s};
    }
    void everyRoadFindsOneTag() {
        QFETCH(QStringList, spellings);
        Fixture f;
        for (int i = 0; i < spellings.size(); ++i)
            f.subscriber(u"p%1@example.org"_s.arg(i), spellings[i] + u",other"_s);
        // Carries only "other", so a query that ignored the asked tag would count 4 subscribers
        // instead of 3.
        f.subscriber(u"q@example.org"_s, u"other"_s);
        f.repo.refresh_from_subscribers();
        QCOMPARE(f.repo.count(), qint64(2));
        for (const QString& asked : spellings) {
            QCOMPARE(f.repo.count_subscribers_with(asked), qint64(3));
            QCOMPARE(f.usage(asked), qint64(3));
            SubscriberRepository subscribers(*f.s);
            QCOMPARE(subscribers.count_by_tag(asked), qint64(3));
            QCOMPARE(qint64(subscribers.get_by_tag(asked).size()), 3);
            for (const char* op : {"equals", "contains", "in_list"}) {
                Segment segment(u"s"_s, std::nullopt, SegmentCombineOperator::AND);
                // The segment is built in memory and not stored here; -1 serves as its id and as
                // the segment id in its rule.
                segment.id = -1;
                // in_list takes a list of names, the other two operators a single text.
                const QVariant value =
                    QLatin1String(op) == QLatin1String("in_list") ? QVariant(QStringList{asked}) : QVariant(asked);
                segment.set_rules({SegmentRule(-1, SegmentField::TAGS,
                                               *enumFromString<SegmentOperator>(QString::fromLatin1(op)), value, 0)});
                QCOMPARE(SegmentEngine(*f.s).count_matching_subscribers(segment), qint64(3));
            }
        }
        QVERIFY(f.repo.name_exists(spellings.last()));
        // Listed under a name every font draws: full-width letters and ligatures as plain ones.
        const QString listed = f.repo.find_by_name(spellings.first())->name();
        // Form KC changes the width or ligature but not the letter case, so the name keeps the
        // first subscriber's capitals: full-width "Ｃｈｏｒ" is listed as "Chor".
        QCOMPARE(listed, spellings.first().normalized(QString::NormalizationForm_KC));
        QVERIFY_THROWS_EXCEPTION(InvalidArgument, f.repo.create_tag(spellings.last()));
    }

    // A rename takes the subscribers with it, in the letter case typed; onto a name that reads as another tag's,
    // the two become one.
    void renameCarriesTheSubscribers_data() {
        // An empty "other" means there is no second tag to merge with.
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("to");
        QTest::newRow("new name") << u"\u0425\u043e\u0440"_s << QString()
                                  << u"\u0425\u043e\u0440 \u041c\u043e\u0441\u043a\u0432\u0430"_s;
        QTest::newRow("letter case only") << u"donor"_s << QString() << u"Donor"_s;
        QTest::newRow("merge composed into decomposed") << u"Caf\u00e9"_s << u"Cafe\u0301"_s << u"Cafe\u0301"_s;
    }
    void renameCarriesTheSubscribers() {
        QFETCH(QString, from);
        QFETCH(QString, other);
        QFETCH(QString, to);
        Fixture f;
        // Odd-numbered subscribers carry the name in capitals, so the rename must also reach
        // spellings that differ from the tag's own.
        for (int i = 0; i < 4; ++i)
            f.subscriber(u"p%1@example.org"_s.arg(i), (i % 2 ? from.toUpper() : from) + u",x"_s);
        Tag tag = f.tag(from, 4);
        f.tag(u"x"_s, 4);
        if (!other.isEmpty()) {
            f.subscriber(u"o@example.org"_s, other);
            // Stored by an earlier version, which told the two apart.
            f.s->exec("INSERT INTO tags (name, usage_count, id, created_at, updated_at) VALUES (?, 1, 99, ?, ?)", other,
                      DateTime::now(), DateTime::now());
        }
        // The tag passed in is updated in place: its name and usage count are read from it
        // straight afterwards.
        f.repo.rename(tag, to, std::nullopt, std::nullopt);
        QCOMPARE(tag.name(), to);
        // Four subscribers carry "from"; in the merge row the one holding "other" joins them,
        // making 5.
        const qint64 carriers = other.isEmpty() ? 4 : 5;
        QCOMPARE(tag.usage_count(), carriers);
        // After a merge a single row bears the name, and the unrelated "x" is untouched.
        QCOMPARE(names(f.repo.get_all()), (QStringList{to, u"x"_s}));
        for (const Subscriber& s : SubscriberRepository(*f.s).get_all()) {
            QVERIFY2(!s.get_tags().contains(from) || from == to, qPrintable(s.tags().value_or(QString())));
            if (s.email() != u"o@example.org"_s || !other.isEmpty())
                QVERIFY2(s.get_tags().contains(to), qPrintable(s.tags().value_or(QString())));
        }
        // Nothing left behind for the next opening of Manage Tags to bring in.
        QVERIFY(f.repo.in_step_with_subscribers());
    }
};

// Runs without a GUI application, so no display is needed. The .moc include is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTagRepository)
#include "test_tag_repository.moc"
