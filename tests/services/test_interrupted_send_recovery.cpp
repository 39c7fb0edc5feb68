/*
 * Checks how a campaign whose send was cut off is settled and resumed without mailing anyone
 * twice. Central is the row in doubt: still "queued", but with attempted_at set, so nobody knows
 * whether the message left. Fixture builds campaigns and delivery rows in that state on a fake
 * clock; the tests then let InterruptedSendRecovery settle campaigns, resolve single doubts or
 * count who is left, and compare this with what BatchQueue does on the same session. For recurring
 * campaigns, only rows since the start of the current run may count.
 */
#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/batch_queue.h"
#include "services/interrupted_send_recovery.h"
#include "services/send_registry.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"

#include <QtTest>
#include <functional>

using namespace vonnel;

namespace {

// The clock starts here and moves only when a test advances it, so run times can be written as T0
// plus a number of seconds.
const DateTime T0 = DateTime::fromParts(2026, 5, 4, 9, 0, 0);

// Accepts every message; the hook runs while the message is "on the wire".
class HookedSender : public EmailSenderProtocol {
public:
    // May be empty, in which case send just accepts the message.
    std::function<void(const EmailMessage&)> during;
    QStringList sentTo;

    // The hook runs before the address is noted, so while it runs the message counts as neither
    // sent nor failed. Ids follow the number of accepted messages: id-1, id-2 and so on.
    SendResult send(const EmailMessage& message) override {
        if (during)
            during(message);
        sentTo << message.to_email;
        return SendResult::success_result(QStringLiteral("id-%1").arg(sentTo.size()));
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::failure_result(SendStatus::FAILED, QStringLiteral("not used"));
    }
};

// Member order matters: the clock is set before the database is created, and the session is opened
// from the database and destroyed before it. The limit of 1000 is far above the largest list used,
// 80, so the limiter does not influence a result.
struct Fixture {
    test::FakeClock clock{T0};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    std::shared_ptr<HookedSender> sender = std::make_shared<HookedSender>();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(1000);

    Fixture() {
        get_settings_manager()->set_unsubscribe_email(QStringLiteral("leave@charity.org"));
        get_settings_manager()->set_email_provider(QStringLiteral("smtp"));
    }

    // The ids come back in the order of insertion, so index i belongs to member{i}@example.org.
    // The tests use this to tell from an address which row was meant.
    std::vector<qint64> subscribers(int n, const QString& prefix = QStringLiteral("member")) {
        std::vector<qint64> ids;
        for (int i = 0; i < n; ++i) {
            Subscriber s(QStringLiteral("%1%2@example.org").arg(prefix).arg(i));
            s.give_consent();
            BaseRepository<Subscriber>::insertRecord(*session, s);
            ids.push_back(*s.id);
        }
        session->commit();
        return ids;
    }
    // The default "sending" is the status a killed process leaves behind. Tests of a later resume
    // pass "failed" instead.
    qint64 campaign(const QString& status = QStringLiteral("sending")) {
        Campaign c(QStringLiteral("Spring appeal"), QStringLiteral("Hello"), QStringLiteral("<p>Hi</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_status(status);
        BaseRepository<Campaign>::insertRecord(*session, c);
        session->commit();
        return *c.id;
    }
    // Rows as a killed send leaves them: "sent", "queued", and "queued" with its attempt stored (in doubt).
    void rows(qint64 campaign, const std::vector<qint64>& subs, int sent, int inDoubt) {
        // The position in subs decides the state: first the sent rows, then those in doubt, then
        // plain queued ones. With five subscribers, 2 sent and 1 in doubt, rows 0 and 1 are sent,
        // row 2 is in doubt, and 3 and 4 are queued.
        for (size_t i = 0; i < subs.size(); ++i) {
            DeliveryLog row(campaign, subs[i]);
            if (int(i) < sent)
                row.mark_sent(QStringLiteral("m%1").arg(i));
            BaseRepository<DeliveryLog>::insertRecord(*session, row);
            // The attempt is written by SQL after the insert, because the row's id is known only
            // then.
            if (int(i) >= sent && int(i) < sent + inDoubt)
                session->exec("UPDATE delivery_logs SET attempted_at = ? WHERE id = ?", DateTime::now(), *row.id);
        }
        session->commit();
    }
    // Reads the table directly, so it shows what was stored and not what some object in memory
    // holds. A missing campaign gives an empty string, which matches no status.
    QString campaignStatus(qint64 id) {
        auto q = session->query("SELECT status FROM campaigns WHERE id = ?", id);
        return q.next() ? q.toText(0) : QString();
    }
    // The statement must have exactly one placeholder, for the campaign. No result gives -1, so it
    // cannot pass for a count of zero.
    qint64 count(const char* sql, qint64 campaign) { return session->scalarInt(sql, campaign).value_or(-1); }
};

} // namespace

class TestInterruptedSendRecovery : public QObject {
    Q_OBJECT
private slots:
    // While a message is out, its row is already marked on disk: a kill at that moment leaves it in doubt.
    void attemptIsStoredBeforeTheMessageLeaves() {
        Fixture f;
        const auto subs = f.subscribers(3);
        const qint64 c = f.campaign();
        QStringList seenInFlight;
        f.sender->during = [&](const EmailMessage& m) {
            // A second session sees only what has been committed. Finding the mark through it
            // proves that the attempt is stored before the message goes out, and not merely
            // pending in the queue's own transaction.
            auto other = f.db.session();
            auto q = other->query("SELECT s.email FROM delivery_logs d JOIN subscribers s ON s.id = d.subscriber_id "
                                  "WHERE d.campaign_id = ? AND d.status = 'queued' AND d.attempted_at IS NOT NULL",
                                  c);
            QStringList inDoubt;
            while (q.next())
                inDoubt << q.toText(0);
            // Exactly one address may show: earlier rows are no longer queued, and later ones must
            // not be marked ahead of time. A failed QCOMPARE leaves only this lambda, which is why
            // the number of completed hooks is checked again below.
            QCOMPARE(inDoubt, QStringList{m.to_email});
            seenInFlight << inDoubt;
        };
        BatchQueue queue(*f.session, f.sender, f.limiter);
        queue.queue_campaign(c, subs);
        const BatchResult result = queue.process_batch(c);
        QCOMPARE(result.sent, 3);
        QCOMPARE(seenInFlight.size(), 3);
        const QueueStatus status = queue.get_status(c);
        QCOMPARE(status.sent, 3);
        QCOMPARE(status.in_doubt, 0);
        QCOMPARE(status.remaining, 0);
    }

    // A row in doubt is never sent again by a later send: not by a new queueing, not by the batches.
    void rowInDoubtIsNotResent() {
        Fixture f;
        // Members 0 and 1 were sent, 2 is in doubt, 3 and 4 are queued. Queueing all five again
        // must leave just the last two to send.
        const auto subs = f.subscribers(5);
        const qint64 c = f.campaign(QStringLiteral("failed"));
        f.rows(c, subs, 2, 1);
        BatchQueue queue(*f.session, f.sender, f.limiter);
        const QueueStatus queued = queue.queue_campaign(c, subs);
        QCOMPARE(queued.remaining, 2);
        QCOMPARE(queued.in_doubt, 1);
        QCOMPARE(queue.process_batch(c).sent, 2);
        // The second batch finds nothing, even though member2's row still has the status "queued":
        // the stored attempt keeps it out.
        QCOMPARE(queue.process_batch(c).total, 0);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE(f.sender->sentTo,
                 (QStringList{QStringLiteral("member3@example.org"), QStringLiteral("member4@example.org")}));
        QCOMPARE(queue.get_status(c).in_doubt, 1);
    }

    // A file left with several campaigns "sending": each one is settled on its own, and nothing is sent.
    void recoverySettlesEveryInterruptedCampaign() {
        Fixture f;
        const auto subs = f.subscribers(5);
        const qint64 partly = f.campaign();
        f.rows(partly, subs, 3, 0);
        const qint64 allSent = f.campaign();
        f.rows(allSent, subs, 5, 0);
        // Killed before anything was queued: there are no rows, and that must not be mistaken for
        // a finished send.
        const qint64 noRows = f.campaign();
        const qint64 withDoubt = f.campaign();
        f.rows(withDoubt, subs, 2, 1);
        const qint64 lastInDoubt = f.campaign();
        f.rows(lastInDoubt, subs, 4, 1);
        const qint64 running = f.campaign(); // a send of this process has it
        f.rows(running, subs, 1, 1);
        const qint64 earlier = f.campaign(QStringLiteral("sent")); // settled at an earlier start, doubt still open
        f.rows(earlier, subs, 4, 1);
        const qint64 draft = f.campaign(QStringLiteral("draft"));

        std::vector<InterruptedSend> found;
        {
            // Marks the campaign as being sent by this process for as long as the block lasts.
            // Recovery must leave such a campaign alone although its status looks just like an
            // interrupted one.
            SendRegistry::Hold hold(running);
            found = InterruptedSendRecovery::recover(*f.session);
        }
        QCOMPARE(f.campaignStatus(partly), QStringLiteral("failed"));
        QCOMPARE(f.campaignStatus(allSent), QStringLiteral("sent"));
        // Settling a campaign as sent has to fill in its send time as well, not only the status.
        QVERIFY(f.count("SELECT count(*) FROM campaigns WHERE id = ? AND sent_at IS NOT NULL", allSent) == 1);
        QCOMPARE(f.campaignStatus(noRows), QStringLiteral("failed"));
        QCOMPARE(f.campaignStatus(withDoubt), QStringLiteral("failed"));
        // Four sent and one in doubt leaves nobody to send to, yet the campaign may not count as
        // sent while the doubt is open.
        QCOMPARE(f.campaignStatus(lastInDoubt), QStringLiteral("failed"));
        QCOMPARE(f.campaignStatus(running), QStringLiteral("sending"));
        QCOMPARE(f.campaignStatus(earlier), QStringLiteral("sent"));
        QCOMPARE(f.campaignStatus(draft), QStringLiteral("draft"));
        QVERIFY(f.sender->sentTo.isEmpty());

        // Six of the eight: the running campaign is held and the draft was never started. The
        // earlier one is listed although it is settled, because its doubt is still open.
        QCOMPARE(found.size(), size_t(6));
        // An id that is not in the list gives a default InterruptedSend with campaign_id 0; the
        // check on the running campaign below uses exactly that.
        const auto item = [&](qint64 id) {
            for (const InterruptedSend& s : found)
                if (s.campaign_id == id)
                    return s;
            return InterruptedSend{};
        };
        QCOMPARE(item(partly).sent, 3);
        QCOMPARE(item(partly).remaining, 2);
        QVERIFY(item(partly).in_doubt.empty());
        QVERIFY(item(partly).was_sending);
        QCOMPARE(item(allSent).status, QStringLiteral("sent"));
        QCOMPARE(item(noRows).sent, 0);
        QCOMPARE(item(withDoubt).remaining, 2);
        QCOMPARE(item(withDoubt).in_doubt.size(), size_t(1));
        // Two rows were sent, so the doubtful one has index 2, which is member2.
        QCOMPARE(item(withDoubt).in_doubt[0].email, QStringLiteral("member2@example.org"));
        QCOMPARE(item(lastInDoubt).remaining, 0);
        QCOMPARE(item(lastInDoubt).in_doubt.size(), size_t(1));
        QVERIFY(!item(earlier).was_sending);
        QCOMPARE(item(earlier).in_doubt.size(), size_t(1));
        QCOMPARE(item(running).campaign_id, qint64(0)); // not listed

        // A second start finds nothing left "sending" and lists only the doubts still open.
        const auto again = InterruptedSendRecovery::recover(*f.session);
        // The partly sent, the fully sent and the empty campaign drop out: the first call settled
        // them and they have no doubts. The hold is gone by now, so the running campaign is
        // treated as interrupted this time.
        QCOMPARE(again.size(), size_t(4)); // withDoubt, lastInDoubt, running's doubt, earlier
        for (const InterruptedSend& s : again)
            QVERIFY(!s.was_sending || s.campaign_id == running);
    }

    // Each row gives the choice, how many others are still queued and the campaign status before,
    // followed by the row status, campaign status and remaining count expected after.
    void resolvingADoubt_data() {
        QTest::addColumn<bool>("countAsSent");
        QTest::addColumn<int>("othersQueued");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("rowStatus");
        QTest::addColumn<QString>("campaignStatus");
        QTest::addColumn<int>("remaining");
        QTest::newRow("send again") << false << 0 << "failed"
                                    << "queued"
                                    << "failed" << 1;
        // A campaign that had ended as sent goes back to "failed", because choosing to send again
        // means one recipient is still waiting.
        QTest::newRow("send again, campaign ended sent") << false << 0 << "sent"
                                                         << "queued"
                                                         << "failed" << 1;
        QTest::newRow("count as sent, nothing left") << true << 0 << "failed"
                                                     << "sent"
                                                     << "sent" << 0;
        // Counting the doubt as sent does not finish the campaign here: the one other queued row
        // keeps it at "failed" with 1 remaining.
        QTest::newRow("count as sent, others still queued") << true << 1 << "failed"
                                                            << "sent"
                                                            << "failed" << 1;
    }

    void resolvingADoubt() {
        QFETCH(bool, countAsSent);
        QFETCH(int, othersQueued);
        QFETCH(QString, before);
        QFETCH(QString, rowStatus);
        QFETCH(QString, campaignStatus);
        QFETCH(int, remaining);
        Fixture f;
        // Three rows will be sent and one in doubt, so four subscribers are the minimum; those
        // beyond that become the others still queued.
        const auto subs = f.subscribers(4 + othersQueued);
        const qint64 c = f.campaign(before);
        f.rows(c, subs, 3, 1);
        const auto doubt = InterruptedSendRecovery::in_doubt_rows(*f.session, c);
        QCOMPARE(doubt.size(), size_t(1));
        const qint64 id = doubt[0].delivery_id;

        QVERIFY(InterruptedSendRecovery::resolve(
            *f.session, id, countAsSent ? InDoubtChoice::COUNT_AS_SENT : InDoubtChoice::SEND_AGAIN));
        // resolve must finish its own transaction, since the caller does not commit after it.
        QVERIFY(!f.session->inTransaction());
        auto q = f.session->query("SELECT status, sendgrid_message_id IS NULL FROM delivery_logs WHERE id = ?", id);
        QVERIFY(q.next());
        QCOMPARE(q.toText(0), rowStatus);
        QVERIFY(q.toBool(1)); // the provider's answer never came: no id
        QCOMPARE(f.campaignStatus(c), campaignStatus);
        BatchQueue queue(*f.session, f.sender, f.limiter);
        QCOMPARE(queue.get_status(c).remaining, remaining);
        QCOMPARE(queue.get_status(c).in_doubt, 0);
        // Decided once: a second word changes nothing.
        QVERIFY(!InterruptedSendRecovery::resolve(*f.session, id, InDoubtChoice::COUNT_AS_SENT));
        QCOMPARE(f.campaignStatus(c), campaignStatus);
    }

    // What a resumed send reaches: those without this occurrence, never a row in doubt.
    // A weekly campaign killed in its second run: the first run's sends are not this run's, and a message that
    // reached someone who then left counts as sent. A run cut off before it queued anything is not done because
    // last week's was.
    void recoveryCountsTheInterruptedRunAlone() {
        Fixture f;
        const auto subs = f.subscribers(5);
        const qint64 cut = f.campaign();
        const qint64 empty = f.campaign();
        // The first run, at T0, reached all five subscribers of both campaigns. None of these rows
        // may count for the second run.
        for (const qint64 c : {cut, empty})
            f.rows(c, subs, 5, 0);
        f.clock.advanceSecs(7 * 86400);
        for (const qint64 c : {cut, empty}) {
            ScheduledCampaign weekly(c, DateTime::now(), QStringLiteral("UTC"), RecurrenceType::WEEKLY);
            // The last execution time marks where the second run begins, one week after T0.
            weekly.set_last_executed_at(DateTime::now());
            BaseRepository<ScheduledCampaign>::insertRecord(*f.session, weekly);
        }
        f.session->commit();
        // Moves past the start of the run, so that the new rows are clearly created after it.
        f.clock.advanceSecs(5);
        f.rows(cut, {subs[0], subs[1], subs[2]}, 2, 0);
        // The condition on created_at picks the second run's row only; the first run's row for the
        // same subscriber was created exactly at T0 and stays as it is.
        f.session->exec("UPDATE delivery_logs SET status = 'unsubscribed' WHERE campaign_id = ? AND subscriber_id = ? "
                        "AND created_at > ?",
                        cut, subs[1], T0);
        f.session->commit();

        const auto found = InterruptedSendRecovery::recover(*f.session);
        QCOMPARE(found.size(), size_t(2));
        for (const InterruptedSend& item : found) {
            QCOMPARE(item.status, QStringLiteral("failed"));
            // The interrupted run has one sent and one unsubscribed row, which make 2, and one
            // queued row remaining. Counting last week too would give 7. The campaign cut off
            // before queueing has 0 and 0 and must still end as "failed".
            QCOMPARE(item.sent, item.campaign_id == cut ? 2 : 0);
            QCOMPARE(item.remaining, item.campaign_id == cut ? 1 : 0);
        }
        QCOMPARE(f.campaignStatus(empty), QStringLiteral("failed"));
    }

    void resumeCountsSpeakOfThoseRemaining() {
        Fixture f;
        const auto subs = f.subscribers(80);
        const qint64 c = f.campaign(QStringLiteral("failed"));
        std::vector<qint64> started(subs.begin(), subs.begin() + 60);
        f.rows(c, started, 24, 1); // killed at the 25th message, 35 queued, 20 not queued at all
        const auto counts = InterruptedSendRecovery::resume_counts(*f.session, c, subs, std::nullopt);
        // 35 queued plus 20 without a row make 55. Together with 24 received and 1 in doubt that
        // accounts for all 80.
        QCOMPARE(counts.to_send, 55);
        QCOMPARE(counts.received, 24);
        QCOMPARE(counts.in_doubt, 1);
        // This campaign has no schedule, so there is no occurrence to count from.
        QVERIFY(!InterruptedSendRecovery::occurrence_start(*f.session, c));

        // A recurring campaign: the earlier occurrence's rows do not count against this one.
        const qint64 daily = f.campaign(QStringLiteral("failed"));
        f.rows(daily, subs, 80, 0);
        f.clock.advanceSecs(86400);
        ScheduledCampaign run(daily, DateTime::now(), QStringLiteral("UTC"), RecurrenceType::DAILY);
        run.set_status(QStringLiteral("failed"));
        run.set_last_executed_at(DateTime::now());
        BaseRepository<ScheduledCampaign>::insertRecord(*f.session, run);
        f.session->commit();
        f.clock.advanceSecs(5);
        std::vector<qint64> firstTen(subs.begin(), subs.begin() + 10);
        f.rows(daily, firstTen, 10, 0);
        const OptDateTime occurrence = InterruptedSendRecovery::occurrence_start(*f.session, daily);
        // The start is the stored execution time, one day after T0, and not the present moment,
        // which is five seconds later.
        QCOMPARE(occurrence, OptDateTime(T0.addSecs(86400)));
        const auto recurring = InterruptedSendRecovery::resume_counts(*f.session, daily, subs, occurrence);
        // Ten of the 80 were reached in this run, so 70 are left. With the first day's rows
        // included, nobody would be.
        QCOMPARE(recurring.to_send, 70);
        QCOMPARE(recurring.received, 10);
        // And the queue agrees with the count.
        BatchQueue queue(*f.session, f.sender, f.limiter);
        // The queue needs the same occurrence as the count; with it, 70 people are queued again
        // although they already have a sent row from the day before.
        QCOMPARE(queue.queue_campaign(daily, subs, occurrence).remaining, 70);
    }
};

QTEST_MAIN(TestInterruptedSendRecovery)
#include "test_interrupted_send_recovery.moc"
