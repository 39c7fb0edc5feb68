/*
 * Qt Test cases for DeliveryLogRepository: its counts and lookups, the reset of a campaign to
 * sent, the status shortcuts and the creation of single and batched rows. The tests start from a
 * Fixture, which holds a fresh database with committed campaigns and subscribers for the delivery
 * rows to refer to. Rows then come either from Fixture::row(), which stores a chosen status
 * outright, or from the repository's own create and mark calls, which follow the transition rules.
 * Results are mostly checked by reading the row again, so a change made only in memory would not
 * pass.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/subscriber.h"
#include "repositories/campaign_repository.h"
#include "repositories/delivery_log_repository.h"
#include "repositories/subscriber_repository.h"
#include "support/log_capture.h"
#include "support/repository_assertions.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// Two campaigns and four subscribers to hang delivery rows on.
struct Fixture {
    // The order of these members matters: the session comes from the database and the repository
    // holds on to the session, so they are built in this order and destroyed in reverse.
    test::TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    DeliveryLogRepository repo{*s};
    qint64 campaign = 0, otherCampaign = 0;
    QList<qint64> subs;

    Fixture() {
        CampaignRepository campaigns(*s);
        campaign = *campaigns.create_campaign(QStringLiteral("A"), QStringLiteral("S"), QStringLiteral("b")).id;
        otherCampaign = *campaigns.create_campaign(QStringLiteral("B"), QStringLiteral("S"), QStringLiteral("b")).id;
        SubscriberRepository subscribers(*s);
        // Subscriber i gets the address s0 to s3 and lands at subs[i], so tests can name
        // subscribers by index without knowing their ids.
        for (int i = 0; i < 4; ++i) {
            Subscriber sub(QStringLiteral("s%1@example.org").arg(i));
            subs << *subscribers.create(sub).id;
        }
        // Commits the parents, so that a rollback inside a test undoes only that test's own work
        // and these ids stay valid.
        s->commit();
    }
    // A row moved straight into a status, as other writers store them.
    DeliveryLog row(qint64 campaign_id, qint64 subscriber_id, DeliveryStatus status,
                    std::optional<QString> message_id = std::nullopt, std::optional<QString> error = std::nullopt) {
        DeliveryLog r(campaign_id, subscriber_id);
        // Accepts a status such as OPENED on a brand-new row, which mark_opened would refuse.
        r.set_status(status);
        r.set_sendgrid_message_id(std::move(message_id));
        r.set_error_message(std::move(error));
        // Must come before the return: the stored id is set on r, and tests use the returned copy
        // both to find the row and as a record of its earlier values.
        repo.create(r);
        return r;
    }
};

using test::errorOf;

} // namespace

class TestDeliveryLogRepository : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("DEBUG")); }

    void statsOfACampaignWithoutRowsHaveEveryKey() {
        Fixture f;
        const CampaignStats stats = f.repo.get_campaign_stats(f.campaign);
        QStringList keys;
        // The statuses without rows must be present with 0, not left out.
        for (const auto& [k, v] : stats.items) {
            keys << k;
            QCOMPARE(v, 0);
        }
        // Compares the order too: "total" first, then the statuses as the enum lists them.
        QCOMPARE(keys, QStringList{QStringLiteral("total")} + enumValues<DeliveryStatus>());
    }

    void statsCountTheCampaignsRowsOnly() {
        Fixture f;
        // Campaign A gets two sent, one failed and one queued row, 4 in total. The opened row
        // belongs to campaign B and must not show up in A's figures.
        f.row(f.campaign, f.subs[0], DeliveryStatus::SENT);
        f.row(f.campaign, f.subs[1], DeliveryStatus::SENT);
        f.row(f.campaign, f.subs[2], DeliveryStatus::FAILED);
        f.row(f.campaign, f.subs[3], DeliveryStatus::QUEUED);
        f.row(f.otherCampaign, f.subs[0], DeliveryStatus::OPENED);
        const CampaignStats stats = f.repo.get_campaign_stats(f.campaign);
        QCOMPARE(stats.total(), 4);
        QCOMPARE(stats.value(QStringLiteral("sent")), 2);
        QCOMPARE(stats.value(QStringLiteral("failed")), 1);
        QCOMPARE(stats.value(QStringLiteral("queued")), 1);
        for (const char* zero : {"delivered", "bounced", "opened", "clicked", "unsubscribed"})
            QCOMPARE(stats.value(QString::fromLatin1(zero)), 0);
        QCOMPARE(f.repo.count_by_campaign(f.campaign), 4);
        // Unlike the stats, this count spans campaigns: OPENED gives 1 here because of B's row,
        // while A's stats show 0.
        QCOMPARE(f.repo.count_by_status(DeliveryStatus::SENT), 2);
        QCOMPARE(f.repo.count_by_status(DeliveryStatus::OPENED), 1);
        QCOMPARE(f.repo.get_queued_for_campaign(f.campaign).size(), size_t(1));
        QCOMPARE(f.repo.get_failed_for_campaign(f.campaign).size(), size_t(1));
        QVERIFY(f.repo.get_bounced_for_campaign(f.campaign).empty());
        // Limit first, then offset: skipping one of four rows leaves three, of which two are
        // returned. With the arguments swapped there would be only one.
        QCOMPARE(f.repo.get_by_campaign(f.campaign, 2, 1).size(), size_t(2));
        // This subscriber has a row in both campaigns, and the lookup does not narrow by campaign.
        QCOMPARE(f.repo.get_by_subscriber(f.subs[0]).size(), size_t(2));
        QCOMPARE(f.repo.get_by_status(DeliveryStatus::SENT, 1).size(), size_t(1));
    }

    void resetPutsEveryNonQueuedRowBackToSent() {
        Fixture f;
        test::FakeClock clock(DateTime::fromParts(2024, 1, 2, 3, 4, 5));
        DeliveryLog queued = f.row(f.campaign, f.subs[0], DeliveryStatus::QUEUED);
        DeliveryLog failed =
            f.row(f.campaign, f.subs[1], DeliveryStatus::FAILED, QStringLiteral("m-1"), QStringLiteral("boom"));
        DeliveryLog opened = f.row(f.campaign, f.subs[2], DeliveryStatus::OPENED, QStringLiteral("m-2"));
        // Already SENT but with an old error text. The reset still counts this row and clears the
        // text.
        DeliveryLog sent =
            f.row(f.campaign, f.subs[3], DeliveryStatus::SENT, QStringLiteral("m-3"), QStringLiteral("old"));
        DeliveryLog elsewhere =
            f.row(f.otherCampaign, f.subs[0], DeliveryStatus::BOUNCED, QStringLiteral("m-4"), QStringLiteral("bad"));
        // Moves time on before the reset, so a rewritten timestamp or updated_at would differ from
        // the copies taken above.
        clock.advanceSecs(100);
        test::LogCapture logs;

        // The failed, opened and sent rows make 3. The queued row and the one in the other
        // campaign are not counted.
        QCOMPARE(f.repo.reset_campaign_to_sent(f.campaign), 3);
        QVERIFY(logs.contains(QStringLiteral("INFO - Reset 3 delivery logs to SENT for campaign %1").arg(f.campaign)));

        // A queued row has not gone out yet, so the reset must pass over it entirely; the
        // unchanged updated_at shows that it was not even rewritten.
        const auto q = f.repo.get_by_id(*queued.id);
        QCOMPARE(q->status(), QStringLiteral("queued"));
        QCOMPARE(q->updated_at, queued.updated_at);
        // Only the status and the error text change. The message id and the time of the last event
        // must survive the reset.
        for (const DeliveryLog* r : {&failed, &opened, &sent}) {
            const auto now = f.repo.get_by_id(*r->id);
            QCOMPARE(now->status(), QStringLiteral("sent"));
            QCOMPARE(now->error_message(), std::optional<QString>());
            QCOMPARE(now->sendgrid_message_id(), r->sendgrid_message_id());
            QCOMPARE(now->timestamp(), r->timestamp());
        }
        const auto other = f.repo.get_by_id(*elsewhere.id);
        QCOMPARE(other->status(), QStringLiteral("bounced"));
        QCOMPARE(other->error_message(), std::optional<QString>(QStringLiteral("bad")));
    }

    void resetOfACampaignWithoutRowsStillLogs() {
        Fixture f;
        test::LogCapture logs;
        // Zero rows is a normal result, and the log line is written for it as well.
        QCOMPARE(f.repo.reset_campaign_to_sent(f.campaign), 0);
        QVERIFY(logs.contains(QStringLiteral("INFO - Reset 0 delivery logs to SENT for campaign %1").arg(f.campaign)));
    }

    void shortcutsApplyTheRowRulesAndWrite() {
        Fixture f;
        test::FakeClock clock(DateTime::fromParts(2024, 1, 2, 3, 4, 5));
        DeliveryLog r = f.repo.create_delivery(f.campaign, f.subs[0]);
        QVERIFY(r.id.has_value());
        QCOMPARE(r.status(), QStringLiteral("queued"));
        QCOMPARE(f.repo.get_by_id(*r.id)->timestamp(), OptDateTime(DateTime::fromParts(2024, 1, 2, 3, 4, 5)));

        clock.advanceSecs(30);
        // Marking a row sent also moves its timestamp to the time of the call: 03:04:05 plus 30 s
        // gives the 03:04:35 expected below.
        f.repo.mark_sent(*r.id, QStringLiteral("msg-1"));
        auto stored = f.repo.get_by_id(*r.id);
        QCOMPARE(stored->status(), QStringLiteral("sent"));
        QCOMPARE(stored->sendgrid_message_id(), std::optional<QString>(QStringLiteral("msg-1")));
        QCOMPARE(stored->timestamp(), OptDateTime(DateTime::fromParts(2024, 1, 2, 3, 4, 35)));

        // "opened" is allowed only after "delivered": refused, and nothing written.
        QCOMPARE(errorOf([&] { f.repo.mark_opened(*r.id); }),
                 QStringLiteral(
                     "Cannot transition from sent to opened. Valid transitions: ['delivered', 'bounced', 'failed']"));
        QCOMPARE(f.repo.get_by_id(*r.id)->status(), QStringLiteral("sent"));

        // The permitted path, one step at a time. The mark_opened call refused above succeeds once
        // the row is delivered.
        QCOMPARE(f.repo.mark_delivered(*r.id)->status(), QStringLiteral("delivered"));
        QCOMPARE(f.repo.mark_opened(*r.id)->status(), QStringLiteral("opened"));
        QCOMPARE(f.repo.mark_clicked(*r.id)->status(), QStringLiteral("clicked"));
        QCOMPARE(f.repo.get_by_id(*r.id)->status(), QStringLiteral("clicked"));

        DeliveryLog b = f.repo.create_delivery(f.campaign, f.subs[1]);
        f.repo.mark_sent(*b.id, QStringLiteral("msg-2"));
        f.repo.mark_bounced(*b.id, QStringLiteral("mailbox full"));
        QCOMPARE(f.repo.get_by_id(*b.id)->error_message(), std::optional<QString>(QStringLiteral("mailbox full")));
        // Goes from queued straight to failed, without a mark_sent in between, unlike the bounced
        // row before it.
        DeliveryLog c = f.repo.create_delivery(f.campaign, f.subs[2]);
        f.repo.mark_failed(*c.id, QStringLiteral("refused"));
        QCOMPARE(f.repo.get_by_id(*c.id)->status(), QStringLiteral("failed"));

        // An unknown id gives an empty result and not an exception, as with the campaign
        // shortcuts.
        QVERIFY(!f.repo.mark_sent(999, QStringLiteral("x")).has_value());
        QVERIFY(!f.repo.mark_delivered(999).has_value());
    }

    void createWithUnknownParentsFailsAtTheCall() {
        Fixture f;
        // The unknown campaign has to be reported by the call itself and not at a later commit.
        QVERIFY_THROWS_EXCEPTION(IntegrityError, f.repo.create_delivery(999, f.subs[0]));
        // Ends the failed transaction, so the batch below starts from a clean session.
        f.s->rollback();
        // The first id is valid and the second is not, so a single bad id must make the whole
        // batch call throw.
        std::vector<qint64> ids{f.subs[0], 999};
        QVERIFY_THROWS_EXCEPTION(IntegrityError, f.repo.create_batch_deliveries(f.campaign, ids));
    }

    // Rows come back in the order of the ids (one listed twice too) as they are stored; each is a run of its own
    // unless a send's start is given, and rows already there (one from before the stamps) keep what they had.
    void batchCreatesQueuedRowsInIdOrder() {
        Fixture f;
        test::FakeClock clock(DateTime::fromParts(2024, 1, 2, 3, 4, 5));
        const DeliveryLog unstamped = f.row(f.campaign, f.subs[1], DeliveryStatus::SENT);
        // Sets the older row 10 s apart from the batches, so its creation time cannot be mistaken
        // for theirs.
        clock.advanceSecs(10);
        // Neither sorted nor unique: subs[0] appears twice, so rows that were reordered or merged
        // would be noticed.
        const std::vector<qint64> ids{f.subs[2], f.subs[0], f.subs[3], f.subs[0]};
        const auto rows = f.repo.create_batch_deliveries(f.campaign, ids);
        // Well before the clock's time, so a given run start can be told apart from the creation
        // time.
        const DateTime run = DateTime::fromParts(2024, 1, 1, 12, 0, 0);
        const auto queued = f.repo.create_batch_deliveries(f.otherCampaign, {f.subs[1]}, run);
        // Reads the columns with plain SQL to see what is really stored, and shows a NULL run
        // start as "-". A row that is not found gives an empty text, which matches none of the
        // expected ones.
        const auto stored = [&](const DeliveryLog& row) {
            auto q = f.s->query("SELECT subscriber_id, status, created_at, run_started_at FROM delivery_logs WHERE id "
                                "= ?",
                                *row.id);
            return q.next() ? QStringLiteral("%1 %2 %3 %4")
                                  .arg(q.toInt(0))
                                  .arg(q.toText(1), q.toText(2), q.isNull(3) ? QStringLiteral("-") : q.toText(3))
                            : QString();
        };
        // The clock has not moved since the batches were made, so this is also their creation
        // time.
        const QString made = DateTime::now().toDbString();
        QCOMPARE(rows.size(), size_t(4));
        for (size_t i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].subscriber_id(), ids[i]);
            QVERIFY(rows[i].id.has_value());
            // Rising ids show that the rows were inserted in list order, not merely returned that
            // way.
            QVERIFY(i == 0 || *rows[i].id > *rows[i - 1].id);
            QCOMPARE(rows[i].created_at, OptDateTime(DateTime::now()));
            // %2 stands for both times: without a given start, the run start equals the creation
            // time.
            QCOMPARE(stored(rows[i]), QStringLiteral("%1 queued %2 %2").arg(ids[i]).arg(made));
        }
        QCOMPARE(stored(queued.front()), QStringLiteral("%1 queued %2 %3").arg(f.subs[1]).arg(made, run.toDbString()));
        QCOMPARE(stored(unstamped),
                 QStringLiteral("%1 sent %2 -").arg(f.subs[1]).arg(unstamped.created_at->toDbString()));
        // Creating a single row for the same campaign must not fill in the missing run start of
        // the older row either, so that row is checked again.
        QCOMPARE(f.repo.create_delivery(f.campaign, f.subs[3]).status(), QStringLiteral("queued"));
        QCOMPARE(stored(unstamped),
                 QStringLiteral("%1 sent %2 -").arg(f.subs[1]).arg(unstamped.created_at->toDbString()));
    }

    void singleRowLookupsRefuseSeveralMatches() {
        Fixture f;
        QVERIFY(!f.repo.get_by_campaign_and_subscriber(f.campaign, f.subs[0]).has_value());
        QVERIFY(!f.repo.get_by_sendgrid_id(QStringLiteral("m")).has_value());
        DeliveryLog r = f.row(f.campaign, f.subs[0], DeliveryStatus::SENT, QStringLiteral("m"));
        // Shares the subscriber but neither the campaign nor the message id, so both lookups must
        // still find exactly one row.
        f.row(f.otherCampaign, f.subs[0], DeliveryStatus::QUEUED);
        QCOMPARE(f.repo.get_by_campaign_and_subscriber(f.campaign, f.subs[0])->id, r.id);
        QCOMPARE(f.repo.get_by_sendgrid_id(QStringLiteral("m"))->id, r.id);
        // Message ids are compared with regard to case.
        QVERIFY(!f.repo.get_by_sendgrid_id(QStringLiteral("M")).has_value());

        // Storing a second row with the same campaign, subscriber and message id is allowed, and
        // it makes both lookups ambiguous. They must then throw rather than return either row.
        f.row(f.campaign, f.subs[0], DeliveryStatus::SENT, QStringLiteral("m"));
        QVERIFY_THROWS_EXCEPTION(MultipleResultsFound, f.repo.get_by_campaign_and_subscriber(f.campaign, f.subs[0]));
        QVERIFY_THROWS_EXCEPTION(MultipleResultsFound, f.repo.get_by_sendgrid_id(QStringLiteral("m")));
    }
};

// Defines a main() of its own, so this test has to be linked as a separate program from the
// campaign repository test.
QTEST_GUILESS_MAIN(TestDeliveryLogRepository)
#include "test_delivery_log_repository.moc"
