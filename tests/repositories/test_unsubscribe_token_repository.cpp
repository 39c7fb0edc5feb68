/*
 * Runs the unsubscribe token repository against a temporary database, from issuing a token for a
 * subscriber and campaign to spending it and listing what is left. Each test builds its own
 * fixture, so rows and counts start from the same two subscribers and two campaigns. Where times
 * matter, a fake clock is set up before the first token is made and then moved by hand, which
 * fixes the stored times and the newest-first order. The first test also captures the log to hold
 * the rule that no more than eight characters of a token appear there.
 */
#include "models/unsubscribe_token.h"
#include "repositories/campaign_repository.h"
#include "repositories/subscriber_repository.h"
#include "repositories/unsubscribe_token_repository.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QRegularExpression>
#include <QtTest>

using namespace vonnel;

namespace {

// Member order matters: the session comes from db and repo is built on the session, so they must
// be declared in this order, and they are destroyed in reverse.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    UnsubscribeTokenRepository repo{*s};
    qint64 sub1 = 0, sub2 = 0, campaign1 = 0, campaign2 = 0;

    // Two of each let the tests tell a filter by subscriber from a filter by campaign. The ids are
    // dereferenced without a check, so create() must have filled them.
    Fixture() {
        SubscriberRepository subs(*s);
        Subscriber a(QStringLiteral("a@example.org")), b(QStringLiteral("b@example.org"));
        sub1 = *subs.create(a).id;
        sub2 = *subs.create(b).id;
        CampaignRepository campaigns(*s);
        campaign1 = *campaigns.create_campaign(QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("b")).id;
        campaign2 = *campaigns.create_campaign(QStringLiteral("B"), QStringLiteral("S"), QStringLiteral("b")).id;
    }
};

} // namespace

class TestUnsubscribeTokenRepository : public QObject {
    Q_OBJECT
private slots:
    // The first test expects a DEBUG line from the lookup, so the level has to be set before any
    // test runs.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void tokensAreStoredAndFoundButNeverLoggedWhole() {
        Fixture f;
        test::LogCapture logs;
        UnsubscribeToken t = f.repo.create_for_send(f.sub1, f.campaign1);
        QVERIFY(t.id.has_value());
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(t.token()).hasMatch());
        QCOMPARE(f.repo.get_by_token(t.token())->id, t.id);
        // One character short must find nothing: the lookup compares the whole token, not a
        // prefix.
        QVERIFY(!f.repo.get_by_token(t.token().left(42)).has_value());
        f.repo.mark_used(t.token());
        // An unknown token gives an empty result, whereas a spent one throws, as markUsedOnceOnly
        // checks.
        QVERIFY(!f.repo.mark_used(QStringLiteral("abcdefghijklmnop")).has_value());

        QVERIFY(logs.contains(QStringLiteral("DEBUG - Finding unsubscribe token: %1...").arg(t.token().left(8))));
        QVERIFY(logs.contains(QStringLiteral("WARNING - Token not found: abcdefgh...")));
        for (const QString& line : logs.lines()) {
            // Eight characters may be logged, so nine is the shortest prefix that would show too
            // much. The next check does the same for the unknown token.
            QVERIFY2(!line.contains(t.token().left(9)), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("abcdefghi")), qPrintable(line));
        }
    }

    void markUsedOnceOnly() {
        Fixture f;
        test::FakeClock clock(DateTime::fromParts(2024, 2, 3, 4, 5, 6));
        UnsubscribeToken t = f.repo.create_for_send(f.sub1, f.campaign1);
        // Longer than the 500 characters that are kept, so the size check below sees the cut.
        const QString longAgent(600, QLatin1Char('u'));
        auto used = f.repo.mark_used(t.token(), QStringLiteral("192.0.2.1"), longAgent);
        QVERIFY(used.has_value());
        auto stored = f.repo.get_by_id(*t.id);
        QCOMPARE(stored->used_at(), OptDateTime(DateTime::fromParts(2024, 2, 3, 4, 5, 6)));
        QCOMPARE(stored->ip_address(), std::optional<QString>(QStringLiteral("192.0.2.1")));
        QCOMPARE(stored->user_agent()->size(), 500);

        // A second write would now store 04:06:06 instead of 04:05:06, so the unchanged time below
        // proves that the refused call wrote nothing.
        clock.advanceSecs(60);
        try {
            f.repo.mark_used(t.token(), QStringLiteral("198.51.100.9"), QStringLiteral("other"));
            QFAIL("second use accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Token has already been used"));
        }
        stored = f.repo.get_by_id(*t.id);
        QCOMPARE(stored->used_at(), OptDateTime(DateTime::fromParts(2024, 2, 3, 4, 5, 6)));
        QCOMPARE(stored->ip_address(), std::optional<QString>(QStringLiteral("192.0.2.1")));
    }

    void listsAndCounts() {
        Fixture f;
        test::FakeClock clock(DateTime::fromParts(2024, 2, 3, 4, 5, 6));
        UnsubscribeToken first = f.repo.create_for_send(f.sub1, f.campaign1);
        // A second between tokens gives them distinct times, so the expected order does not rest
        // on how ties are sorted.
        clock.advanceSecs(1);
        UnsubscribeToken second = f.repo.create_for_send(f.sub1, f.campaign2);
        clock.advanceSecs(1);
        UnsubscribeToken third = f.repo.create_for_send(f.sub2, f.campaign1);
        f.repo.mark_used(second.token());

        auto idsOf = [](const std::vector<UnsubscribeToken>& ts) {
            QList<qint64> out;
            for (const auto& t : ts)
                out << *t.id;
            return out;
        };
        // Newest first, and the spent second token is still listed; the limit of 1 then keeps the
        // newest.
        QCOMPARE(idsOf(f.repo.get_by_subscriber(f.sub1)), (QList<qint64>{*second.id, *first.id}));
        QCOMPARE(idsOf(f.repo.get_by_subscriber(f.sub1, 1)), QList<qint64>{*second.id});
        QCOMPARE(idsOf(f.repo.get_by_campaign(f.campaign1)), (QList<qint64>{*third.id, *first.id}));
        QCOMPARE(idsOf(f.repo.get_unused_tokens()), (QList<qint64>{*third.id, *first.id}));
        QCOMPARE(idsOf(f.repo.get_unused_tokens(1)), QList<qint64>{*third.id});
        QCOMPARE(f.repo.count_used(), 1);
        QCOMPARE(f.repo.count_unused(), 2);
        QCOMPARE(f.repo.count_used() + f.repo.count_unused(), f.repo.count());

        QCOMPARE(f.repo.get_for_subscriber_campaign(f.sub2, f.campaign1)->id, third.id);
        QVERIFY(!f.repo.get_for_subscriber_campaign(f.sub2, f.campaign2).has_value());
        // A second token for the same pair can be stored, but the lookup by pair then has two rows
        // to choose from and throws instead of picking one.
        f.repo.create_for_send(f.sub2, f.campaign1);
        QVERIFY_THROWS_EXCEPTION(MultipleResultsFound, f.repo.get_for_subscriber_campaign(f.sub2, f.campaign1));
    }
};

QTEST_GUILESS_MAIN(TestUnsubscribeTokenRepository)
#include "test_unsubscribe_token_repository.moc"
