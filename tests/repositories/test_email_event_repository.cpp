/*
 * Exercises the email event repository against a temporary database, one fresh Fixture per test
 * function. The fixture commits two campaigns, and its add helper writes events at whole minutes
 * after a fixed start time. The tests then read the events back through the repository's queries.
 * The minutesOf helper turns each result into a list of minutes, so one comparison checks both
 * which events came back and in what order. Log lines are checked through a LogCapture that has to
 * exist before the call it watches.
 */
#include "models/email_event.h"
#include "models/subscriber.h"
#include "repositories/campaign_repository.h"
#include "repositories/email_event_repository.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// The zero point for event times. Tests speak of an event by its distance from here in minutes, so
// minute 5 is 09:05:00.
const DateTime T0 = DateTime::fromParts(2024, 4, 1, 9, 0, 0);

// Members are built in the order declared and destroyed in reverse: the repository goes before the
// session it refers to, and the session before its database. Reordering them would break that.
struct Fixture {
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    EmailEventRepository repo{*s};
    qint64 c1 = 0, c2 = 0;

    // The campaigns are committed here so that a later rollback in a test takes back its events
    // but leaves c1 and c2 usable.
    Fixture() {
        CampaignRepository campaigns(*s);
        c1 = *campaigns.create_campaign(QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("b")).id;
        c2 = *campaigns.create_campaign(QStringLiteral("B"), QStringLiteral("S"), QStringLiteral("b")).id;
        s->commit();
    }
    // Adds an event with only the values the tests vary. The caller decides about committing,
    // since nothing here does.
    EmailEvent add(qint64 campaign, const QString& email, EmailEventType type, qint64 minutes,
                   std::optional<QString> message = std::nullopt, std::optional<BounceType> bounce = std::nullopt,
                   std::optional<QString> eventId = std::nullopt) {
        // The positional nullopt arguments are the optional columns left unset: first the
        // subscriber id, later the ones between message id and bounce type. Minutes become
        // seconds, so 9 is stored as 540 seconds after T0.
        return repo.create_event(campaign, email, type, T0.addSecs(minutes * 60), std::nullopt, std::move(eventId),
                                 std::move(message), std::nullopt, std::nullopt, std::nullopt, bounce);
    }
};

// Keeps the order of the events, which is what the ordering checks rely on. The division drops any
// seconds, so it is exact only for events placed on whole minutes.
QList<qint64> minutesOf(const std::vector<EmailEvent>& events) {
    QList<qint64> out;
    for (const EmailEvent& e : events)
        out << T0.secsTo(e.event_timestamp()) / 60;
    return out;
}

} // namespace

class TestEmailEventRepository : public QObject {
    Q_OBJECT
private slots:
    // The level must be DEBUG because the message about a created event is logged at that level
    // and would otherwise not reach the capture.
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void createEventStoresTheNormalisedRecord() {
        Fixture f;
        test::LogCapture logs;
        EmailEvent e = f.repo.create_event(f.c1, QStringLiteral("  Reader@Example.ORG "), EmailEventType::BOUNCE, T0,
                                           std::nullopt, QStringLiteral("ev-1"), QStringLiteral("msg-1"), std::nullopt,
                                           QStringLiteral("UA"), QStringLiteral("10.0.0.1"), BounceType::HARD,
                                           QStringLiteral("550 no such user"), QStringLiteral("{}"));
        // The log carries the address exactly as passed in, blanks and capitals included, while
        // the stored row below holds the trimmed, lower-cased form.
        QVERIFY(logs.contains(QStringLiteral("vonnel_app.repositories.email_event - DEBUG - Created email event: "
                                             "campaign=%1, email=  Reader@Example.ORG , "
                                             "type=bounce")
                                  .arg(f.c1)));
        QVERIFY(f.repo.exists_by_sg_event_id(QStringLiteral("ev-1")));
        const auto stored = f.repo.get_by_sg_event_id(QStringLiteral("ev-1"));
        QVERIFY(stored.has_value());
        QCOMPARE(stored->id, e.id);
        QCOMPARE(stored->email(), QStringLiteral("reader@example.org"));
        // Enum values are read back as their lower-case text, so BounceType::HARD is compared with
        // "hard".
        QCOMPARE(stored->bounce_type(), std::optional<QString>(QStringLiteral("hard")));
        QCOMPARE(stored->bounce_reason(), std::optional<QString>(QStringLiteral("550 no such user")));
        QCOMPARE(stored->event_timestamp(), T0);
        QVERIFY(!f.repo.exists_by_sg_event_id(QStringLiteral("ev-2")));
    }

    void createEventRefusals() {
        Fixture f;
        try {
            f.repo.create_event(f.c1, QStringLiteral("   "), EmailEventType::OPEN, T0);
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Email address is required"));
        }
        // The refused call must not leave a row behind.
        QCOMPARE(f.repo.count(), 0);
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, 0, std::nullopt, std::nullopt,
              QStringLiteral("dup"));
        // The second event differs in its time, so the shared event id alone causes the refusal.
        QVERIFY_THROWS_EXCEPTION(IntegrityError, f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, 1,
                                                       std::nullopt, std::nullopt, QStringLiteral("dup")));
        // Clears the failed insert before the next check. It also takes back the first "dup"
        // event, which was never committed.
        f.s->rollback();
        // No campaign has the id 999, so the reference to it is refused by the database.
        QVERIFY_THROWS_EXCEPTION(IntegrityError, f.add(999, QStringLiteral("a@example.org"), EmailEventType::OPEN, 0));
        f.s->rollback();
        // Events without an id never collide.
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, 0);
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, 0);
        // Two, not three: the earlier "dup" event went with the rollback, and just the pair
        // without ids remains.
        QCOMPARE(f.repo.count(), 2);
    }

    void listsAreOrderedByEventTime() {
        Fixture f;
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::DELIVERED, 1, QStringLiteral("m1"));
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::CLICK, 9, QStringLiteral("m1"));
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, 5, QStringLiteral("m1"));
        f.add(f.c1, QStringLiteral("b@example.org"), EmailEventType::OPEN, 7, QStringLiteral("m2"));
        f.add(f.c2, QStringLiteral("a@example.org"), EmailEventType::OPEN, 3, QStringLiteral("m3"));

        // One message's events run oldest first, as a history. The campaign and address lists
        // below run newest first.
        QCOMPARE(minutesOf(f.repo.get_by_sg_message_id(QStringLiteral("m1"))), (QList<qint64>{1, 5, 9}));
        QCOMPARE(minutesOf(f.repo.get_by_campaign(f.c1)), (QList<qint64>{9, 7, 5, 1}));
        QCOMPARE(minutesOf(f.repo.get_by_campaign(f.c1, EmailEventType::OPEN)), (QList<qint64>{7, 5}));
        // The limit applies after sorting, so it keeps the two newest, 9 and 7, and not the first
        // two inserted.
        QCOMPARE(minutesOf(f.repo.get_by_campaign(f.c1, std::nullopt, 2)), (QList<qint64>{9, 7}));
        // The address is looked up without regard to case and across campaigns: minute 3 belongs
        // to c2.
        QCOMPARE(minutesOf(f.repo.get_by_email(QStringLiteral("A@Example.org"))), (QList<qint64>{9, 5, 3, 1}));
        QCOMPARE(minutesOf(f.repo.get_by_email(QStringLiteral("A@EXAMPLE.ORG"), EmailEventType::OPEN)),
                 (QList<qint64>{5, 3}));
        QCOMPARE(f.repo.get_latest_event_for_message(QStringLiteral("m1"))->event_type(), QStringLiteral("click"));
        QVERIFY(!f.repo.get_latest_event_for_message(QStringLiteral("none")).has_value());
    }

    void bySubscriber() {
        Fixture f;
        Subscriber sub(QStringLiteral("s@example.org"));
        // Creating the subscriber fills in sub.id, which the events below refer to and which is
        // dereferenced in the checks.
        BaseRepository<Subscriber>(*f.s).create(sub);
        f.repo.create_event(f.c1, sub.email(), EmailEventType::OPEN, T0, sub.id);
        f.repo.create_event(f.c2, sub.email(), EmailEventType::CLICK, T0.addSecs(60), sub.id);
        // This event names no subscriber and so must stay out of both lists.
        f.repo.create_event(f.c2, QStringLiteral("x@example.org"), EmailEventType::CLICK, T0);
        QCOMPARE(minutesOf(f.repo.get_by_subscriber(*sub.id)), (QList<qint64>{1, 0}));
        QCOMPARE(minutesOf(f.repo.get_by_subscriber(*sub.id, EmailEventType::OPEN)), (QList<qint64>{0}));
    }

    void dateRangeIncludesBothEnds() {
        Fixture f;
        // Minute 20 is the one click among opens, which lets the type filter below remove
        // something from the middle of the range.
        for (qint64 m : {0, 10, 20, 30})
            f.add(f.c1, QStringLiteral("a@example.org"), m == 20 ? EmailEventType::CLICK : EmailEventType::OPEN, m);
        f.add(f.c2, QStringLiteral("a@example.org"), EmailEventType::OPEN, 15);
        // 600 and 1800 seconds are minutes 10 and 30, both of which hold an event, so an exclusive
        // bound at either end would show.
        const DateTime from = T0.addSecs(600), to = T0.addSecs(1800);
        QCOMPARE(minutesOf(f.repo.get_in_date_range(from, to)), (QList<qint64>{10, 15, 20, 30}));
        QCOMPARE(minutesOf(f.repo.get_in_date_range(from, to, f.c1)), (QList<qint64>{10, 20, 30}));
        QCOMPARE(minutesOf(f.repo.get_in_date_range(from, to, f.c1, EmailEventType::OPEN)), (QList<qint64>{10, 30}));
        // A range whose start lies after its end gives an empty list and no error.
        QVERIFY(f.repo.get_in_date_range(to, from).empty());
    }

    void countsPerTypeAndUniqueAddresses() {
        Fixture f;
        // A campaign without events gives an empty map, and a unique count of 0.
        QVERIFY(f.repo.get_campaign_event_counts(f.c1).isEmpty());
        QCOMPARE(f.repo.get_unique_opens(f.c1), 0);
        for (int i = 0; i < 3; ++i)
            f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, i);
        f.add(f.c1, QStringLiteral("b@example.org"), EmailEventType::CLICK, 4);
        f.add(f.c2, QStringLiteral("c@example.org"), EmailEventType::OPEN, 4);
        const QMap<QString, qint64> counts = f.repo.get_campaign_event_counts(f.c1);
        // Types without events have no entry at all, so a reader of the map must allow for a
        // missing key. The open in c2 is not counted.
        QCOMPARE(counts, (QMap<QString, qint64>{{QStringLiteral("open"), 3}, {QStringLiteral("click"), 1}}));
        // Three opens came from one address, so the unique count is 1 where the plain count is 3.
        QCOMPARE(f.repo.get_unique_opens(f.c1), 1);
        QCOMPARE(f.repo.get_unique_clicks(f.c1), 1);
        QCOMPARE(f.repo.get_unique_clicks(f.c2), 0);
    }

    void bouncesFilterByCampaignAndType() {
        Fixture f;
        f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::BOUNCE, 1, std::nullopt, BounceType::HARD);
        f.add(f.c1, QStringLiteral("b@example.org"), EmailEventType::BOUNCE, 2, std::nullopt, BounceType::SOFT);
        f.add(f.c2, QStringLiteral("c@example.org"), EmailEventType::BOUNCE, 3, std::nullopt, BounceType::HARD);
        // A dropped event is no bounce, so minute 4 is absent from the unfiltered list below.
        f.add(f.c2, QStringLiteral("d@example.org"), EmailEventType::DROPPED, 4);
        QCOMPARE(minutesOf(f.repo.get_bounces()), (QList<qint64>{3, 2, 1}));
        QCOMPARE(minutesOf(f.repo.get_bounces(std::nullopt, BounceType::HARD)), (QList<qint64>{3, 1}));
        QCOMPARE(minutesOf(f.repo.get_bounces(f.c1)), (QList<qint64>{2, 1}));
        // The campaign has bounces but none of this type; both filters must hold together.
        QCOMPARE(minutesOf(f.repo.get_bounces(f.c1, BounceType::BLOCKED)), (QList<qint64>{}));
    }

    void deleteCampaignEventsLeavesOtherCampaigns() {
        Fixture f;
        test::LogCapture logs;
        // Deleting nothing is a normal result: it returns 0 and still writes the log line.
        QCOMPARE(f.repo.delete_campaign_events(f.c1), 0);
        QVERIFY(logs.contains(
            QStringLiteral("vonnel_app.repositories.email_event - INFO - Deleted 0 email events for campaign %1")
                .arg(f.c1)));
        for (int i = 0; i < 3; ++i)
            f.add(f.c1, QStringLiteral("a@example.org"), EmailEventType::OPEN, i);
        f.add(f.c2, QStringLiteral("b@example.org"), EmailEventType::OPEN, 0);
        QCOMPARE(f.repo.delete_campaign_events(f.c1), 3);
        QVERIFY(logs.contains(QStringLiteral("INFO - Deleted 3 email events for campaign %1").arg(f.c1)));
        // Without this commit the second session would still see the three deleted events.
        f.s->commit();
        // Reads through a separate session, so the check is on what reached the database and not
        // on the first session's own view.
        auto other = f.db.session();
        EmailEventRepository fresh(*other);
        QVERIFY(fresh.get_by_campaign(f.c1).empty());
        QCOMPARE(fresh.get_by_campaign(f.c2).size(), size_t(1));
    }
};

// Supplies main() with no GUI application, so the tests run without a display. The .moc file is
// included after it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestEmailEventRepository)
#include "test_email_event_repository.moc"
