/*
 * Qt Test cases that run CampaignRepository on a temporary database and check both what a call
 * returns and what it leaves stored. Test functions build their own database, session and
 * repository, so no rows carry over and exact counts can be expected. Most rows come from add(),
 * which stores a campaign in a chosen status, and are then read back through the queries or moved
 * on by the status shortcuts. Where time matters, a FakeClock is set to T0 before rows are stored
 * and is stepped by hand. A LogCapture has to exist before the call whose log line is looked for.
 */
#include "models/campaign.h"
#include "repositories/campaign_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// Fixed start for the fake clocks and for the schedule offsets, so expected times follow from
// plain arithmetic and not from the wall clock.
const DateTime T0 = DateTime::fromParts(2024, 6, 1, 12, 0, 0);

// Puts the status on the new campaign before it is stored, so a test can begin at SENDING or SENT
// without walking through the earlier statuses. The create call fills in the id, which callers
// read from the returned copy with *c.id.
Campaign add(CampaignRepository& repo, const QString& name, CampaignStatus status = CampaignStatus::DRAFT,
             OptDateTime scheduled_for = std::nullopt, const QString& subject = QStringLiteral("Hello")) {
    Campaign c(name, subject, QStringLiteral("<p>body</p>"));
    c.set_status(status);
    c.set_scheduled_for(scheduled_for);
    repo.create(c);
    return c;
}

using test::errorOf;
using test::names;

} // namespace

class TestCampaignRepository : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the first test. The level must be DEBUG because several tests
    // look for debug lines.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void statusQueriesAcceptMemberOrText() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        // The two drafts are stored with another status between them, so the results show the
        // filter as well as the order.
        add(repo, QStringLiteral("d1"));
        add(repo, QStringLiteral("s1"), CampaignStatus::SENT);
        add(repo, QStringLiteral("d2"));
        add(repo, QStringLiteral("f1"), CampaignStatus::FAILED);
        test::LogCapture logs;
        QCOMPARE(names(repo.get_by_status(CampaignStatus::DRAFT)),
                 (QStringList{QStringLiteral("d1"), QStringLiteral("d2")}));
        // The text form has to select the same rows as the enum member, and the log line below
        // shows the status as its stored text in either case.
        QCOMPARE(names(repo.get_by_status(QStringLiteral("draft"))), names(repo.get_by_status(CampaignStatus::DRAFT)));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting campaigns by status: draft")));
        // One row after skipping one: d1, d2 becomes d2.
        QCOMPARE(names(repo.get_by_status(CampaignStatus::DRAFT, 1, 1)), QStringList{QStringLiteral("d2")});
        QCOMPARE(names(repo.get_drafts(1)), QStringList{QStringLiteral("d1")});
        QCOMPARE(names(repo.get_completed()), QStringList{QStringLiteral("s1")});
        QCOMPARE(names(repo.get_failed()), QStringList{QStringLiteral("f1")});
        QVERIFY(repo.get_sending().empty());
        QCOMPARE(repo.count_by_status(CampaignStatus::DRAFT), 2);
        QCOMPARE(repo.count_by_status(QStringLiteral("sent")), 1);
        QCOMPARE(repo.count_by_status(CampaignStatus::SCHEDULED), 0);
        // The text must reach the database as a plain value. Pasted between quotes into the SQL,
        // its OR part would be true for each row and the count would be 4 instead of 0.
        QCOMPARE(repo.count_by_status(QStringLiteral("draft' OR '1'='1")), 0);
    }

    void readyToSendUsesTheTimeOfTheCall() {
        test::TempDatabase db;
        test::FakeClock clock(T0);
        auto s = db.session();
        CampaignRepository repo(*s);
        // A campaign due exactly at the current time counts as ready; the one a second later,
        // below, does not yet.
        add(repo, QStringLiteral("now"), CampaignStatus::SCHEDULED, T0);
        add(repo, QStringLiteral("past"), CampaignStatus::SCHEDULED, T0.addSecs(-3600));
        add(repo, QStringLiteral("future"), CampaignStatus::SCHEDULED, T0.addSecs(1));
        // SCHEDULED without a time is not ready, and neither is a draft whose time has passed:
        // both the status and the time must fit.
        add(repo, QStringLiteral("no time"), CampaignStatus::SCHEDULED);
        add(repo, QStringLiteral("draft past"), CampaignStatus::DRAFT, T0.addSecs(-3600));
        // No order is promised: compare as sets.
        auto ready = [&] {
            // Kept in a local because begin() and end() must come from the same list; two separate
            // calls would give iterators into different temporaries.
            const QStringList n = names(repo.get_ready_to_send());
            return QSet<QString>(n.begin(), n.end());
        };
        QCOMPARE(ready(), (QSet<QString>{QStringLiteral("now"), QStringLiteral("past")}));
        // The clock now equals the time of "future", so the same repository object must report it
        // too. A time remembered from construction or from the first call would miss it.
        clock.advanceSecs(1);
        QCOMPARE(ready(), (QSet<QString>{QStringLiteral("now"), QStringLiteral("past"), QStringLiteral("future")}));
        // This query looks at the status alone: now, past, future and "no time" make 4, and the
        // draft stays out.
        QCOMPARE(repo.get_scheduled().size(), size_t(4));
    }

    void recentIsNewestFirst() {
        test::TempDatabase db;
        test::FakeClock clock(T0);
        auto s = db.session();
        CampaignRepository repo(*s);
        for (int i = 1; i <= 5; ++i) {
            add(repo, QStringLiteral("c%1").arg(i));
            // Gives the campaigns distinct creation times, c1 at T0 up to c5 at T0 + 40 s. With a
            // standing clock they would tie and the order would prove nothing.
            clock.advanceSecs(10);
        }
        test::LogCapture logs;
        // The limit has to apply after sorting. Cutting to three rows first could leave c1 to c3.
        QCOMPARE(names(repo.get_recent(3)),
                 (QStringList{QStringLiteral("c5"), QStringLiteral("c4"), QStringLiteral("c3")}));
        QVERIFY(logs.contains(QStringLiteral("DEBUG - Getting recent campaigns (limit=3)")));
        QCOMPARE(repo.get_recent().size(), size_t(5));
    }

    void findByNameIsExactAndRefusesDuplicates() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        add(repo, QStringLiteral("Spring Appeal"));
        QVERIFY(repo.find_by_name(QStringLiteral("Spring Appeal")).has_value());
        // Neither a change of case nor a wildcard may match here, unlike in the pattern searches
        // further down.
        QVERIFY(!repo.find_by_name(QStringLiteral("spring appeal")).has_value());
        QVERIFY(!repo.find_by_name(QStringLiteral("Spring%")).has_value());
        // Storing a second campaign with the same name is allowed. It is the lookup that then
        // throws, rather than picking one of the two.
        add(repo, QStringLiteral("Spring Appeal"));
        QVERIFY_THROWS_EXCEPTION(MultipleResultsFound, repo.find_by_name(QStringLiteral("Spring Appeal")));
    }

    void nameAndSubjectSearchesTakeThePatternAsGiven() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        add(repo, QStringLiteral("Spring Appeal"), CampaignStatus::DRAFT, std::nullopt, QStringLiteral("Help us grow"));
        add(repo, QStringLiteral("Summer News"), CampaignStatus::DRAFT, std::nullopt, QStringLiteral("Our summer"));
        add(repo, QStringLiteral("Autumn"), CampaignStatus::DRAFT, std::nullopt, QStringLiteral("50% off"));
        // The caller supplies the wildcards, and case is ignored: "s%" finds both names starting
        // with a capital S.
        QCOMPARE(names(repo.search_by_name(QStringLiteral("s%"))),
                 (QStringList{QStringLiteral("Spring Appeal"), QStringLiteral("Summer News")}));
        QCOMPARE(names(repo.search_by_name(QStringLiteral("s%"), 1)), QStringList{QStringLiteral("Spring Appeal")});
        // Without a wildcard the pattern must cover the whole name, so "spring" does not find
        // "Spring Appeal".
        QVERIFY(repo.search_by_name(QStringLiteral("spring")).empty());
        QCOMPARE(names(repo.search_by_subject(QStringLiteral("%SUMMER%"))), QStringList{QStringLiteral("Summer News")});
        // The backslash is an ordinary character in the pattern, not an escape. As an escape it
        // would make the percent sign literal, and "50% off" would match: two characters, then "%
        // off".
        QCOMPARE(names(repo.search_by_subject(QStringLiteral("__\\% off"))), QStringList{});
        // Here the two underscores take "50" and the wildcard takes the percent sign itself, so
        // the row is found.
        QCOMPARE(names(repo.search_by_subject(QStringLiteral("__% off"))), QStringList{QStringLiteral("Autumn")});
    }

    void createCampaignStartsAsStoredDraft() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        Campaign c = repo.create_campaign(QStringLiteral("N"), QStringLiteral("  Subject  "), QStringLiteral("<p/>"),
                                          QStringLiteral("d-123"));
        QVERIFY(c.id.has_value());
        auto stored = repo.get_by_id(*c.id);
        QCOMPARE(stored->status(), QStringLiteral("draft"));
        QCOMPARE(stored->subject(), QStringLiteral("Subject"));
        QCOMPARE(stored->sendgrid_template_id(), std::optional<QString>(QStringLiteral("d-123")));
        // Subjects are trimmed before the check, so one made of spaces counts as missing. The
        // count of 1 afterwards shows that the refused campaign was not stored.
        QCOMPARE(
            errorOf([&] { repo.create_campaign(QStringLiteral("N"), QStringLiteral("   "), QStringLiteral("b")); }),
            QStringLiteral("Campaign subject is required"));
        QCOMPARE(repo.count(), 1);
    }

    void scheduleCampaign_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("offsetSecs");
        QTest::addColumn<QString>("error");
        // An empty error text means that the call must succeed. The status travels as an int and
        // is cast back in the test.
        QTest::newRow("draft, future") << int(CampaignStatus::DRAFT) << 60 << QString();
        // Offset 0 is the boundary: a time equal to now is not in the future.
        QTest::newRow("draft, now") << int(CampaignStatus::DRAFT) << 0 << "Scheduled time must be in the future";
        QTest::newRow("sending, future") << int(CampaignStatus::SENDING) << 60
                                         << "Cannot schedule campaign in sending status";
        // Breaks both rules at once, which pins the order of the checks: the time is judged before
        // the status.
        QTest::newRow("sending, past") << int(CampaignStatus::SENDING) << -60 << "Scheduled time must be in the future";
        QTest::newRow("scheduled, future")
            << int(CampaignStatus::SCHEDULED) << 60 << "Cannot schedule campaign in scheduled status";
    }
    void scheduleCampaign() {
        QFETCH(int, status);
        QFETCH(int, offsetSecs);
        QFETCH(QString, error);
        test::TempDatabase db;
        test::FakeClock clock(T0);
        auto s = db.session();
        CampaignRepository repo(*s);
        Campaign c = add(repo, QStringLiteral("c"), CampaignStatus(status));
        const DateTime when = T0.addSecs(offsetSecs);
        // The call runs inside errorOf, which gives the message of a refusal, or an empty text
        // when nothing was thrown; that is why one comparison serves both kinds of row.
        const QString got = errorOf([&] { QVERIFY(repo.schedule_campaign(*c.id, when).has_value()); });
        QCOMPARE(got, error);
        // Read back from the repository, because a refused call must also leave the stored status
        // as it was and the time unset.
        auto stored = repo.get_by_id(*c.id);
        if (error.isEmpty()) {
            QCOMPARE(stored->status(), QStringLiteral("scheduled"));
            QCOMPARE(stored->scheduled_for(), OptDateTime(when));
        } else {
            QCOMPARE(stored->status(), toString(CampaignStatus(status)));
            QCOMPARE(stored->scheduled_for(), OptDateTime());
        }
    }

    void shortcutsOfAMissingCampaignGiveNothing() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        test::LogCapture logs;
        // The time lies in the future so that the time rule cannot be what stops the call; only
        // the missing id can.
        QVERIFY(!repo.schedule_campaign(99, DateTime::now().addDays(1)).has_value());
        QVERIFY(logs.contains(QStringLiteral(
            "vonnel_app.repositories.base.Campaign - WARNING - Cannot schedule campaign: not found id=99")));
        QVERIFY(!repo.start_sending(99).has_value());
        QVERIFY(!repo.mark_complete(99).has_value());
        QVERIFY(!repo.mark_failed(99).has_value());
        // Calls that found nothing must not leave a transaction open on the session.
        QVERIFY(!s->inTransaction());
    }

    void statusShortcutsFollowTheTransitionTable() {
        test::TempDatabase db;
        test::FakeClock clock(T0);
        auto s = db.session();
        CampaignRepository repo(*s);
        Campaign c = add(repo, QStringLiteral("c"));
        QCOMPARE(errorOf([&] { repo.mark_complete(*c.id); }),
                 QStringLiteral("Cannot transition from draft to sent. Valid transitions: ['scheduled', 'sending']"));
        QCOMPARE(repo.get_by_id(*c.id)->status(), QStringLiteral("draft"));

        // Steps of 5 s separate creation (T0), start (T0 + 5) and completion (T0 + 10), so sent_at
        // below can only match the moment of mark_complete.
        clock.advanceSecs(5);
        QCOMPARE(repo.start_sending(*c.id)->status(), QStringLiteral("sending"));
        clock.advanceSecs(5);
        auto done = repo.mark_complete(*c.id);
        QCOMPARE(done->status(), QStringLiteral("sent"));
        auto stored = repo.get_by_id(*c.id);
        QCOMPARE(stored->status(), QStringLiteral("sent"));
        QCOMPARE(stored->sent_at(), OptDateTime(T0.addSecs(10)));
        QCOMPARE(errorOf([&] { repo.mark_failed(*c.id); }),
                 QStringLiteral("Cannot transition from sent to failed. Valid transitions: []"));

        // The first campaign is already sent, a status with no way out, so the failure path needs
        // another one, stored directly as SENDING.
        Campaign other = add(repo, QStringLiteral("other"), CampaignStatus::SENDING);
        QCOMPARE(repo.mark_failed(*other.id)->status(), QStringLiteral("failed"));
        QCOMPARE(repo.get_by_id(*other.id)->status(), QStringLiteral("failed"));
    }

    // Each sender once, as stored; campaigns without one (or with a blank one) add nothing.
    void senderAddressesAreDistinctAndNeverBlank() {
        test::TempDatabase db;
        auto s = db.session();
        CampaignRepository repo(*s);
        QVERIFY(repo.sender_addresses().isEmpty());
        // Five campaigns with one address used twice, one without a sender and one with only
        // spaces, which should leave two addresses.
        const std::optional<QString> senders[] = {QStringLiteral("news@charity.org"), std::nullopt,
                                                  QStringLiteral("appeal@charity.org"),
                                                  QStringLiteral("news@charity.org"), QStringLiteral("  ")};
        int n = 0;
        for (const auto& sender : senders) {
            Campaign c(QStringLiteral("c%1").arg(++n), QStringLiteral("s"), QStringLiteral("<p>b</p>"));
            if (sender)
                c.set_from_email(sender);
            repo.create(c);
        }
        QStringList got = repo.sender_addresses();
        // Sorted here so that the test does not depend on the order in which the addresses are
        // returned.
        got.sort();
        QCOMPARE(got, (QStringList{QStringLiteral("appeal@charity.org"), QStringLiteral("news@charity.org")}));
    }
};

// The generated main() uses QCoreApplication, so the tests run without a display. The .moc include
// after it is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestCampaignRepository)
#include "test_campaign_repository.moc"
