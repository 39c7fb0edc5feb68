/*
 * Runs the segment repository against a temporary database and checks what it stores, refuses,
 * counts and lists. Each test builds its own repository on the one session that the class holds,
 * acts through it, and then compares the returned object with a reload or with raw row counts read
 * over the same session. init and cleanup surround each test, so no rows carry over, and the
 * expected member counts follow from the three subscribers that init commits. A database trigger
 * stands in for a store failure where a test needs a write to break off half way.
 */
#include "models/campaign.h"
#include "models/segment.h"
#include "services/segmentation/segment_fixture.h"
#include "services/segmentation/segment_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {

// A fixed time, so that a stored calculation time can be compared exactly instead of within a
// tolerance.
const DateTime NOW = DateTime::fromParts(2024, 6, 15, 12, 0, 0);

// An order left as nullopt leaves the numbering to the repository. The value defaults to an
// invalid QVariant, for operators such as is_true that take none.
SegmentRuleRecord rec(const char* field, const char* op, const QVariant& value = QVariant(),
                      std::optional<qint64> order = std::nullopt) {
    return {QString::fromLatin1(field), QString::fromLatin1(op), value, order};
}

// Text literals land here and are read as UTF-8. The value has no default, so a call with only
// field and operator can only mean the overload above.
SegmentRuleRecord rec(const char* field, const char* op, const char* value,
                      std::optional<qint64> order = std::nullopt) {
    // The QString converts to QVariant, which selects the other overload; passing the bare pointer
    // on would make this function call itself.
    return rec(field, op, QString::fromUtf8(value), order);
}

// Fills in only the name and rules. Tests that need a description, a combine operator or an
// inactive segment set those on the result before passing it to create.
SegmentCreateRequest request(const QString& name, std::vector<SegmentRuleRecord> rules = {}) {
    SegmentCreateRequest r;
    r.name = name;
    r.rules = std::move(rules);
    return r;
}

} // namespace

// Qt Test runs each private slot as a test, with init before it and cleanup after it. Helpers
// therefore have to stay outside the slots section.
class TestSegmentRepository : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;
    // The repository is not handed this clock, yet its calculation times come out as NOW, so the
    // clock has to exist before a test counts anything.
    std::unique_ptr<test::FakeClock> m_clock;
    // Shared by the fixture, the repository and the raw queries. That is why count() also sees
    // rows that are not committed yet.
    std::unique_ptr<Session> m_session;

    // Gives -1 when the query yields no value. No count(*) can return that, so the comparison
    // fails instead of passing as zero.
    qint64 count(const char* sql) { return m_session->scalarInt(sql).value_or(-1); }
    // A store failure in the middle of writing rules: any rule on email_domain is refused by the database.
    void refuseEmailDomainRules() {
        // In SQLite, ABORT undoes only the failing statement and leaves the transaction and its
        // earlier changes in place. Taking those back is thus left to the repository, which is
        // what the tests examine. The trigger remains for the rest of the test, so rules on
        // email_domain that should succeed must be written before it.
        m_session->execScript("CREATE TRIGGER refuse_rule BEFORE INSERT ON segment_rules "
                              "WHEN NEW.field = 'email_domain' BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    }

private slots:
    // The counts in the tests rest on these rows: the domain gmail.com matches Ann and Ben, and
    // consent_given is_true keeps only Ann of those two. Another subscriber here would shift many
    // expected numbers.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        m_clock = std::make_unique<test::FakeClock>(NOW);
        m_session = m_db->session();
        test::SegmentFixture f(*m_session);
        f.subscriber(QStringLiteral("ann@gmail.com"), QStringLiteral("Ann"), {}, true, NOW);
        f.subscriber(QStringLiteral("ben@gmail.com"), QStringLiteral("Ben"));
        f.subscriber(QStringLiteral("cy@work.org"), QStringLiteral("Cy"), {}, true, NOW);
        // Ends the transaction of the setup, so that a later inTransaction() check speaks of the
        // repository's work and not of these inserts.
        m_session->commit();
    }
    void cleanup() {
        // The session came from the database object and is released before it; the order is the
        // reverse of init.
        m_session.reset();
        m_clock.reset();
        m_db.reset();
    }

    void createNumbersRulesAndTheEngineSeesThemAll() {
        SegmentRepository repo(*m_session);
        test::LogCapture log;
        Segment s = repo.create(
            request(QStringLiteral("  Gmail  "), {rec("email_domain", "equals", "gmail.com"),
                                                  rec("consent_given", "is_true"), rec("name", "contains", "n")}));
        QCOMPARE(s.name(), QStringLiteral("Gmail"));
        QVERIFY(log.contains(QStringLiteral("INFO - Created segment: Gmail (id=%1)").arg(*s.id)));
        // Rules without an order are numbered by position from 0. Text values print with quotes,
        // and is_true, which has no value, prints NULL.
        QCOMPARE(test::ruleSummary(s), test::sl({"0:email_domain equals \"gmail.com\"", "1:consent_given is_true NULL",
                                                 "2:name contains \"n\""}));
        QVERIFY(!m_session->inTransaction()); // committed
        auto loaded = repo.get(*s.id);
        QVERIFY(loaded);
        QCOMPARE(test::ruleSummary(*loaded), test::ruleSummary(s));
        // The domain leaves Ann and Ben, both names contain an n, and consent drops Ben. The
        // default combine operator must therefore require all the rules; with OR the result would
        // be larger.
        QCOMPARE(repo.count_members(*s.id), qint64(1)); // only Ann matches all three
    }

    void rulesComeBackInOrder() {
        SegmentRepository repo(*m_session);
        Segment s =
            repo.create(request(QStringLiteral("S"), {rec("name", "equals", "b", 5), rec("name", "equals", "a", 1),
                                                      rec("name", "equals", "c", 3)}));
        // Orders 5, 1 and 3 are kept as given and only sorted on reading; they are not renumbered
        // to 0, 1, 2. The rule added next gets 3, the same number as the "c" rule, so an order
        // need not be unique within a segment.
        QCOMPARE(test::ruleSummary(*repo.get(*s.id)),
                 test::sl({"1:name equals \"a\"", "3:name equals \"c\"", "5:name equals \"b\""}));
        // A new rule without an order takes the number of rules held.
        QCOMPARE(repo.add_rule(*s.id, SegmentField::EMAIL, SegmentOperator::IS_NOT_EMPTY)->order(), qint64(3));
    }

    void duplicateNameIsRefusedAndNothingWritten() {
        SegmentRepository repo(*m_session);
        repo.create(request(QStringLiteral("Donors")));
        try {
            // This request carries a rule, unlike the first one, so a zero count in segment_rules
            // shows that nothing of the refused request was stored.
            repo.create(request(QStringLiteral("Donors"), {rec("name", "is_empty")}));
            QFAIL("expected a refusal");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Segment with name 'Donors' already exists"));
        }
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(1));
        QCOMPARE(count("SELECT count(*) FROM segment_rules"), qint64(0));
        repo.create(request(QStringLiteral("donors"))); // other letter case is another name
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(2));
    }

    void createIsAllOrNothing() {
        SegmentRepository repo(*m_session);
        // A rule text outside the vocabulary is refused before anything is written.
        QVERIFY_THROWS_EXCEPTION(
            InvalidArgument,
            repo.create(request(QStringLiteral("A"), {rec("name", "is_empty"), rec("shoe_size", "equals", 3)})));
        // A store failure on the second rule takes the segment and the first rule back with it.
        refuseEmailDomainRules();
        // The is_empty rule passes the trigger and the email_domain rule does not, so the failure
        // comes after part of the work is done.
        QVERIFY_THROWS_EXCEPTION(
            DatabaseError,
            repo.create(request(QStringLiteral("B"), {rec("name", "is_empty"), rec("email_domain", "equals", "x")})));
        QVERIFY(!m_session->inTransaction()); // no lock left behind for the other sessions
        // Both refused requests are covered by these counts: A, stopped by its unknown field, and
        // B, stopped by the database.
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(0));
        QCOMPARE(count("SELECT count(*) FROM segment_rules"), qint64(0));
    }

    void aFailedStepLeavesTheCallersPendingWorkAlone() {
        SegmentRepository repo(*m_session);
        refuseEmailDomainRules();
        // This insert leaves a transaction open that belongs to the caller. The failing create may
        // undo its own steps but must neither roll back nor commit the rest.
        test::SegmentFixture(*m_session).subscriber(QStringLiteral("pending@gmail.com")); // not committed yet
        QVERIFY_THROWS_EXCEPTION(DatabaseError,
                                 repo.create(request(QStringLiteral("B"), {rec("email_domain", "equals", "x")})));
        // Contrast with createIsAllOrNothing: there nothing was pending and no transaction may
        // remain, while here the caller's must still be open.
        QVERIFY(m_session->inTransaction());
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(0));
        QCOMPARE(count("SELECT count(*) FROM subscribers WHERE email = 'pending@gmail.com'"), qint64(1));
    }

    void updateKeepsOwnNameAndRefusesAnothersName() {
        SegmentRepository repo(*m_session);
        const qint64 a = *repo.create(request(QStringLiteral("A"))).id;
        repo.create(request(QStringLiteral("B")));
        SegmentUpdateRequest same;
        same.name = QStringLiteral("A");
        same.description = QStringLiteral("first");
        // The name is already taken, but by this very segment, so the uniqueness check has to
        // leave out the row being updated.
        QVERIFY(repo.update(a, same));
        SegmentUpdateRequest clash;
        clash.name = QStringLiteral("B");
        // A second changed field makes a partial write visible: the description must still read
        // "first" after the refusal.
        clash.description = QStringLiteral("changed");
        try {
            repo.update(a, clash);
            QFAIL("expected a refusal");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Segment with name 'B' already exists"));
        }
        auto stored = repo.get(a);
        QCOMPARE(stored->name(), QStringLiteral("A"));
        QCOMPARE(stored->description(), std::optional<QString>(QStringLiteral("first")));
        // The name "A" belongs to another segment than 999, yet the answer is an empty result and
        // not InvalidArgument. A missing segment therefore takes precedence over a name clash.
        QVERIFY(!repo.update(999, same));
    }

    void updateChangesOnlyWhatIsGiven() {
        SegmentRepository repo(*m_session);
        SegmentCreateRequest r = request(QStringLiteral("A"), {rec("name", "is_empty")});
        r.description = QStringLiteral("keep me");
        const qint64 id = *repo.create(r).id;
        // Stores a count of 0, since all three subscribers have names. The checks below depend on
        // 0 being distinct from nullopt, which means not counted.
        QCOMPARE(repo.count_members(id), qint64(0));
        SegmentUpdateRequest u;
        u.is_active = false;
        auto updated = repo.update(id, u);
        QCOMPARE(updated->description(), std::optional<QString>(QStringLiteral("keep me")));
        QVERIFY(!updated->is_active());
        QCOMPARE(updated->subscriber_count(), std::optional<qint64>(0)); // same rules, same combine: count kept
        QCOMPARE(updated->rules().size(), size_t(1));
        SegmentUpdateRequest combine;
        combine.combine_operator = SegmentCombineOperator::OR;
        // With a single rule, AND and OR select the same subscribers, but the count is dropped all
        // the same: the change of operator alone decides.
        QCOMPARE(repo.update(id, combine)->subscriber_count(), std::nullopt);
        QCOMPARE(repo.get(id)->subscriber_count(), std::nullopt);
    }

    void updateWithRulesReplacesThemAtomically() {
        SegmentRepository repo(*m_session);
        const qint64 id =
            *repo.create(request(QStringLiteral("A"),
                                 {rec("name", "equals", "x"), rec("name", "equals", "y"), rec("name", "equals", "z")}))
                 .id;
        SegmentUpdateRequest u;
        u.name = QStringLiteral("A2");
        // A given rule list replaces the old one as a whole and is numbered afresh, so "z" moves
        // from order 2 to order 1.
        u.rules = std::vector<SegmentRuleRecord>{rec("name", "equals", "x"), rec("name", "equals", "z")};
        auto updated = repo.update(id, u);
        QCOMPARE(test::ruleSummary(*updated), test::sl({"0:name equals \"x\"", "1:name equals \"z\""}));
        QCOMPARE(test::ruleSummary(*repo.get(id)), test::ruleSummary(*updated));

        refuseEmailDomainRules();
        SegmentUpdateRequest failing;
        failing.name = QStringLiteral("A3");
        // The new name and a valid first rule come along with the refused one. After the failure
        // the name must be A2 again and both old rules must be back.
        failing.rules = std::vector<SegmentRuleRecord>{rec("name", "is_empty"), rec("email_domain", "equals", "x")};
        QVERIFY_THROWS_EXCEPTION(DatabaseError, repo.update(id, failing));
        QVERIFY(!m_session->inTransaction());
        auto kept = repo.get(id);
        QCOMPARE(kept->name(), QStringLiteral("A2"));
        QCOMPARE(test::ruleSummary(*kept), test::ruleSummary(*updated));
    }

    void removeRuleLeavesOneAndClearsTheCount() {
        SegmentRepository repo(*m_session);
        Segment s = repo.create(request(QStringLiteral("S"),
                                        {rec("email_domain", "equals", "gmail.com"), rec("consent_given", "is_true")}));
        // Fills the cache with 1, so that there is a count and a calculation time for remove_rule
        // to clear.
        QCOMPARE(repo.count_members(*s.id), qint64(1));
        QVERIFY(repo.remove_rule(*s.rules()[1].id));
        auto after = repo.get(*s.id);
        QCOMPARE(after->rules().size(), size_t(1));
        QCOMPARE(after->subscriber_count(), std::nullopt);
        QCOMPARE(after->last_calculated_at(), std::nullopt);
        // Without the consent rule only the domain is left, which brings Ben back in beside Ann.
        QCOMPARE(repo.count_members(*s.id), qint64(2));
        // s is the object from before the removal and still holds the id of the deleted rule;
        // removing it again reports false.
        QVERIFY(!repo.remove_rule(*s.rules()[1].id));
    }

    void countIsCachedUntilTheRulesChange() {
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create(request(QStringLiteral("G"), {rec("email_domain", "equals", "gmail.com")})).id;
        QCOMPARE(repo.count_members(id), qint64(2));
        QCOMPARE(repo.get(id)->last_calculated_at(), std::optional<DateTime>(NOW)); // says when it was computed
        // Adding a subscriber does not clear the stored count, so the next cached read still gives
        // 2 although three now match.
        test::SegmentFixture(*m_session).subscriber(QStringLiteral("dee@gmail.com"));
        m_session->commit();
        QCOMPARE(repo.count_members(id), qint64(2));        // read from the cache
        QCOMPARE(repo.count_members(id, false), qint64(3)); // evaluated, and stored
        QCOMPARE(repo.get(id)->subscriber_count(), std::optional<qint64>(3));
        repo.add_rule(id, SegmentField::CONSENT_GIVEN, SegmentOperator::IS_TRUE);
        QCOMPARE(repo.get(id)->subscriber_count(), std::nullopt);
        // Of the three gmail.com subscribers only Ann has consent. The new rule cleared the cached
        // 3, so this call evaluates again without being told to.
        QCOMPARE(repo.count_members(id), qint64(1));
        // An unknown segment counts as 0 instead of raising an error, so the number alone does not
        // tell it from a segment without members.
        QCOMPARE(repo.count_members(999), qint64(0));
    }

    void membersFromTheCacheAreNeverEmptyJustBecauseACountWasStored() {
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create(request(QStringLiteral("G"), {rec("email_domain", "equals", "gmail.com")})).id;
        QCOMPARE(repo.count_members(id), qint64(2));
        // count_members stored a number but no membership rows. Reading the missing rows as "no
        // members" would give an empty list here, so the rules have to be evaluated.
        QCOMPARE(test::emails(repo.get_segment_members(id)), test::sl({"ann@gmail.com", "ben@gmail.com"}));

        // After a refresh the membership rows answer, so a subscriber added later is not among them...
        QCOMPARE(repo.refresh_membership(id), qint64(2));
        QCOMPARE(count("SELECT count(*) FROM segment_memberships"), qint64(2));
        test::SegmentFixture(*m_session).subscriber(QStringLiteral("dee@gmail.com"));
        m_session->commit();
        QCOMPARE(test::emails(repo.get_segment_members(id)), test::sl({"ann@gmail.com", "ben@gmail.com"}));
        // Limit 1 and offset 1: Ann is skipped and Ben is returned.
        QCOMPARE(test::emails(repo.get_segment_members(id, 1, 1)), test::sl({"ben@gmail.com"}));
        QCOMPARE(repo.get_segment_members(id, std::nullopt, 0, false).size(), size_t(3));
        // ...until a later count supersedes them: then the list is evaluated again.
        m_clock->advanceSecs(60);
        // The clock has moved on by 60 seconds, so this count bears a later time than the refresh.
        // Without that step both would carry the same time.
        QCOMPARE(repo.count_members(id, false), qint64(3));
        QCOMPARE(repo.get_segment_members(id).size(), size_t(3));
        // A member deleted since the refresh takes its membership row along: the rows no longer answer.
        QCOMPARE(repo.refresh_membership(id), qint64(3));
        // Plain SQL goes past the repository, so no method of it gets the chance to update its
        // stored figures.
        m_session->exec("DELETE FROM subscribers WHERE email = 'dee@gmail.com'");
        m_session->commit();
        QCOMPARE(repo.get_segment_members(id).size(), size_t(2));
        QVERIFY(repo.get_segment_members(999).empty());
    }

    void deleteTakesRulesAndMembershipsAndFreesCampaigns() {
        SegmentRepository repo(*m_session);
        const qint64 id = *repo.create(request(QStringLiteral("G"), {rec("email_domain", "equals", "gmail.com")})).id;
        // Writes membership rows first, so that the zero count after the deletion has something to
        // prove.
        repo.refresh_membership(id);
        for (int i = 0; i < 2; ++i) {
            Campaign c(QStringLiteral("C%1").arg(i), QStringLiteral("S"), QStringLiteral("B"));
            c.set_segment_id(id);
            BaseRepository<Campaign>(*m_session).create(c);
        }
        // Closes the transaction that holds the campaigns, so the deletion does not start inside
        // pending work.
        m_session->commit();
        test::LogCapture log;
        QVERIFY(repo.delete_(id));
        QVERIFY(log.contains(QStringLiteral("INFO - Deleted segment: id=%1").arg(id)));
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(0));
        QCOMPARE(count("SELECT count(*) FROM segment_rules"), qint64(0));
        QCOMPARE(count("SELECT count(*) FROM segment_memberships"), qint64(0));
        // Both campaigns outlive the segment and only lose their reference to it.
        QCOMPARE(count("SELECT count(*) FROM campaigns WHERE segment_id IS NULL"), qint64(2));
        QVERIFY(!repo.delete_(id));
    }

    void listingOrderFiltersAndPages() {
        SegmentRepository repo(*m_session);
        for (const char* n : {"beta", "Alpha", "alpha", "Zulu"})
            repo.create(request(QString::fromLatin1(n)));
        SegmentUpdateRequest off;
        off.is_active = false;
        // Names are looked up with exact letter case, so this switches off "alpha" and leaves
        // "Alpha" active.
        repo.update(repo.get_by_name(QStringLiteral("alpha"))->id.value(), off);
        // Upper case sorts before lower case, which puts "Zulu" ahead of "alpha". The listing also
        // includes inactive segments unless told otherwise.
        QCOMPARE(test::names(repo.list_all()), test::sl({"Alpha", "Zulu", "alpha", "beta"}));
        QCOMPARE(test::names(repo.list_all(true)), test::sl({"Alpha", "Zulu", "beta"}));
        // Limit 2 and offset 1 on the full list: "Alpha" is skipped, and "Zulu" and "alpha"
        // follow.
        QCOMPARE(test::names(repo.list_all(false, 2, 1)), test::sl({"Zulu", "alpha"}));
        // Search ignores letter case, unlike get_by_name, which finds nothing for "ALPHA" below.
        QCOMPARE(test::names(repo.search(QStringLiteral("ALP"))), test::sl({"Alpha", "alpha"}));
        QCOMPARE(test::names(repo.search(QStringLiteral("ALP"), true)), test::sl({"Alpha"}));
        QVERIFY(!repo.get_by_name(QStringLiteral("ALPHA")));
        const auto summaries = repo.get_summaries();
        QCOMPARE(summaries.size(), size_t(4));
        QCOMPARE(summaries[2].name, QStringLiteral("alpha"));
        QVERIFY(!summaries[2].is_active);
        QCOMPARE(summaries[2].subscriber_count, std::nullopt);
    }

    void searchMatchesDescriptionAndTreatsWildcardsAsTyped() {
        SegmentRepository repo(*m_session);
        SegmentCreateRequest a = request(QStringLiteral("Donors"));
        a.description = QStringLiteral("Gave 100% last year");
        repo.create(a);
        repo.create(request(QStringLiteral("Volunteers")));
        // Donors is found through its description, as its name contains no such text.
        QCOMPARE(test::names(repo.search(QStringLiteral("100%"))), test::sl({"Donors"}));
        QCOMPARE(test::names(repo.search(QStringLiteral("o_u"))), test::sl({"Volunteers"}));
        // The text is looked for like any other and matches no name or description; the count
        // below still finds both segments.
        QCOMPARE(test::names(repo.search(QStringLiteral("'; DROP TABLE segments; --"))), QStringList());
        QCOMPARE(count("SELECT count(*) FROM segments"), qint64(2));
    }

    void duplicateCopiesRulesWithValuesAndOrders() {
        SegmentRepository repo(*m_session);
        // Orders 4 and 9 have gaps, so a copy that renumbered its rules from 0 would be noticed.
        // The list and the non-ASCII letter test that values survive the copying.
        SegmentCreateRequest r = request(QStringLiteral("Src"), {rec("total_opens", "between", QVariantList{1, 5}, 4),
                                                                 rec("name", "contains", QString::fromUtf8("é"), 9)});
        r.combine_operator = SegmentCombineOperator::OR;
        r.is_active = false;
        const Segment src = repo.create(r);
        test::LogCapture log;
        auto copy = repo.duplicate(*src.id, QStringLiteral("Copy"));
        QVERIFY(copy);
        QVERIFY(log.contains(QStringLiteral("Duplicated segment %1 to %2 (Copy)").arg(*src.id).arg(*copy->id)));
        auto stored = repo.get(*copy->id);
        // The source has no description of its own, and the copy gets one made from the source's
        // name.
        QCOMPARE(stored->description(), std::optional<QString>(QStringLiteral("Copy of Src")));
        QCOMPARE(stored->combine_operator(), QStringLiteral("or"));
        QVERIFY(!stored->is_active());
        QCOMPARE(test::ruleSummary(*stored), test::ruleSummary(src));
        QVERIFY(!repo.duplicate(999, QStringLiteral("x")));
    }

    void updateRuleKeepsTheValueWhenNoneIsGiven() {
        SegmentRepository repo(*m_session);
        Segment s = repo.create(request(QStringLiteral("S"), {rec("name", "equals", "Ann")}));
        QCOMPARE(repo.count_members(*s.id), qint64(1));
        // nullopt keeps the field and the omitted value keeps the value, so only the operator
        // changes. The result goes from Ann alone to the other two, Ben and Cy.
        auto rule = repo.update_rule(*s.rules()[0].id, std::nullopt, SegmentOperator::NOT_EQUALS);
        QCOMPARE(rule->operator_(), QStringLiteral("not_equals"));
        // Values are held as JSON text, so the quotes are part of the stored string.
        QCOMPARE(rule->value_json(), std::optional<QString>(QStringLiteral("\"Ann\"")));
        QCOMPARE(repo.get(*s.id)->subscriber_count(), std::nullopt);
        QCOMPARE(repo.count_members(*s.id), qint64(2));
        QVERIFY(!repo.update_rule(999));
        QVERIFY(!repo.add_rule(999, SegmentField::NAME, SegmentOperator::IS_EMPTY));
    }

    void subscriberSegmentsInNameOrder() {
        SegmentRepository repo(*m_session);
        repo.create(request(QStringLiteral("b-gmail"), {rec("email_domain", "equals", "gmail.com")}));
        // A segment without rules matches all subscribers, which is why Ann is in this one and in
        // d-off. It is created after b-gmail, so the expected order cannot come from the ids.
        repo.create(request(QStringLiteral("a-everyone")));
        repo.create(request(QStringLiteral("c-work"), {rec("email_domain", "equals", "work.org")}));
        SegmentCreateRequest inactive = request(QStringLiteral("d-off"));
        inactive.is_active = false;
        repo.create(inactive);
        const qint64 ann = *m_session->scalarInt("SELECT id FROM subscribers WHERE email = 'ann@gmail.com'");
        QCOMPARE(test::names(repo.get_subscriber_segments(ann)), test::sl({"a-everyone", "b-gmail"}));
        QCOMPARE(test::names(repo.get_subscriber_segments(ann, false)), test::sl({"a-everyone", "b-gmail", "d-off"}));
        // An unknown subscriber belongs to nothing, not even to the segments without rules.
        QVERIFY(repo.get_subscriber_segments(999).empty());
    }
};

// Generates a main() with a QCoreApplication, so no display is needed. The include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSegmentRepository)
#include "test_segment_repository.moc"
