#include "models/campaign.h"
#include "models/database.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/delivery_log_repository.h"
#include "services/batch_queue.h"
#include "services/campaign_counts.h"
#include "services/campaign_status_retry.h"
#include "services/delivery_account.h"
#include "services/interrupted_send_recovery.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"

#include <QtTest>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

const DateTime T0 = DateTime::fromParts(2026, 5, 4, 9, 0, 0);

// Answers each address as told: accepted unless a refusal is set for it.
class ScriptedSender : public EmailSenderProtocol {
public:
    QHash<QString, QString> refusals; // address -> the server's words
    QStringList sentTo;

    SendResult send(const EmailMessage& message) override {
        if (refusals.contains(message.to_email))
            return SendResult::failure_result(SendStatus::FAILED, refusals.value(message.to_email));
        sentTo << message.to_email;
        return SendResult::success_result(QStringLiteral("id-%1").arg(sentTo.size()));
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::failure_result(SendStatus::FAILED, S("not used"));
    }
};

struct Fixture {
    test::FakeClock clock{T0};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    std::shared_ptr<ScriptedSender> sender = std::make_shared<ScriptedSender>();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(1000);

    Fixture() {
        get_settings_manager()->set_unsubscribe_email(S("leave@charity.org"));
        get_settings_manager()->set_email_provider(S("smtp"));
    }
    std::vector<qint64> subscribers(int n) {
        std::vector<qint64> ids;
        for (int i = 0; i < n; ++i) {
            Subscriber s(QStringLiteral("member%1@example.org").arg(i));
            s.give_consent();
            BaseRepository<Subscriber>::insertRecord(*session, s);
            ids.push_back(*s.id);
        }
        session->commit();
        return ids;
    }
    qint64 campaign(const QString& status = S("sending")) {
        Campaign c(S("Spring appeal"), S("Hello"), S("<p>Hi</p>"));
        c.set_from_email(S("news@charity.org"));
        c.set_status(status);
        BaseRepository<Campaign>::insertRecord(*session, c);
        session->commit();
        return *c.id;
    }
    // One send of the campaign to these subscribers, as the send dialog and the scheduled road run it.
    DateTime send(qint64 campaign, const std::vector<qint64>& to, const OptDateTime& occurrence = std::nullopt) {
        clock.advanceSecs(60);
        BatchQueue queue(*session, sender, limiter, create_retry_policy(1));
        queue.queue_campaign(campaign, to, occurrence);
        while (queue.process_batch(campaign).total > 0) {
        }
        return *queue.run_started_at(campaign);
    }
    void withdraw(qint64 subscriber) {
        session->exec("UPDATE subscribers SET consent_given = 0 WHERE id = ?", subscriber);
        session->commit();
    }
    OptDateTime storedSentAt(qint64 campaign) {
        auto q = session->query("SELECT sent_at FROM campaigns WHERE id = ?", campaign);
        return q.next() ? q.toDateTime(0) : std::nullopt;
    }
};

} // namespace

class TestDeliveryAccount : public QObject {
    Q_OBJECT
private slots:
    // A run is told from its own rows, whatever later events do to their times: the opens and the bounce of last
    // week's run synced while this run goes out are not this run's work, and a bounce is no send. The page's
    // grouped read, the campaign's own read and the history row's count all say the same.
    void a_run_is_told_from_its_own_rows() {
        Fixture f;
        const auto people = f.subscribers(6);
        const qint64 c = f.campaign();
        f.sender->refusals.insert(S("member2@example.org"), S("451 4.7.1 Greylisted"));
        const DateTime first = f.send(c, {people[0], people[1], people[2]});
        f.sender->refusals.clear();
        // A week on, the first run's rows move with their events, and a second run reaches the rest.
        f.clock.advanceSecs(7 * 24 * 3600);
        const DateTime second = f.send(c, {people[0], people[1], people[2], people[3], people[4], people[5]});
        f.session->exec("UPDATE delivery_logs SET status = 'bounced', error_message = '550 mailbox unknown', "
                        "timestamp = ? WHERE campaign_id = ? AND subscriber_id = ?",
                        DateTime::now(), c, people[0]);
        f.session->exec("UPDATE delivery_logs SET status = 'opened', timestamp = ? WHERE campaign_id = ? AND "
                        "subscriber_id IN (?, ?)",
                        DateTime::now(), c, people[1], people[4]);
        f.session->commit();

        const DeliveryAccount run1 = DeliveryAccount::of_run(*f.session, c, first);
        const DeliveryAccount run2 = DeliveryAccount::of_run(*f.session, c, second);
        // The greylisted row went back to the queue with the second run and went out with it.
        QCOMPARE(run2.sent, 4);
        QCOMPARE(run2.failed, 0);
        QCOMPARE(run1.sent, 1);
        QCOMPARE(run1.failed, 1);
        QCOMPARE(run1.bounced, 1);
        QCOMPARE(run1.causes, QStringList{S("550 mailbox unknown")});

        const DeliveryAccount whole = DeliveryAccount::of_campaign(*f.session, c);
        QCOMPARE(whole.sent, 5);
        QCOMPARE(whole.failed, 1);
        QCOMPARE(whole.bounced, 1);
        QCOMPARE(whole.reachable_failures(), 0); // a bounce is not sent again
        QCOMPARE(whole.first_sent_at, OptDateTime(first));
        const DeliveryAccount page = DeliveryAccount::of_campaigns(*f.session).value(c);
        QCOMPARE(page.sent, whole.sent);
        QCOMPARE(page.failed, whole.failed);
        QCOMPARE(page.run_rows(), whole.run_rows());
        QCOMPARE(page.status_text(S("sent"), S("Sent")), S("Sent with failures (5 of 6)"));
    }

    // A send stamps the rows it is to handle, and only those: its new rows carry the stamp from their insert (never
    // written again for it), a failure put back and a row an earlier run left queued (one from before rows were
    // stamped too) join it, while an earlier run's row keeps its stamp and a row from before the stamps keeps none,
    // still read by when it was made.
    void a_send_stamps_its_own_rows_only() {
        Fixture f;
        const auto people = f.subscribers(5);
        const qint64 c = f.campaign();
        // Rows from before the stamps: one sent, one left queued.
        const auto unstamped = [&](qint64 subscriber, DeliveryStatus status) {
            DeliveryLog row(c, subscriber);
            row.set_status(status);
            BaseRepository<DeliveryLog>::insertRecord(*f.session, row);
            return *row.id;
        };
        const qint64 oldSent = unstamped(people[0], DeliveryStatus::SENT);
        const qint64 oldQueued = unstamped(people[3], DeliveryStatus::QUEUED);
        f.session->commit();
        const DateTime before = DateTime::now();

        f.sender->refusals.insert(S("member2@example.org"), S("451 4.7.1 Greylisted"));
        const DateTime first = f.send(c, {people[1], people[2]});
        f.sender->refusals.clear();
        const auto rowOf = [&](qint64 subscriber) {
            return f.session
                ->scalarInt("SELECT max(id) FROM delivery_logs WHERE campaign_id = ? AND subscriber_id = ?", c,
                            subscriber)
                .value();
        };
        const qint64 firstRun = rowOf(people[1]);
        const qint64 putBack = rowOf(people[2]);

        f.session->execScript("CREATE TEMP TABLE stamped (id INTEGER); CREATE TEMP TRIGGER note_stamp AFTER UPDATE "
                              "OF run_started_at ON delivery_logs BEGIN INSERT INTO stamped VALUES (new.id); END");
        f.clock.advanceSecs(3600);
        const DateTime second = f.send(c, people);
        const qint64 fresh = rowOf(people[4]);
        QVERIFY(fresh > putBack);

        const auto stampOf = [&](qint64 id) {
            auto q = f.session->query("SELECT run_started_at FROM delivery_logs WHERE id = ?", id);
            return q.next() ? q.toDateTime(0) : std::nullopt;
        };
        QCOMPARE(stampOf(oldSent), OptDateTime());
        QCOMPARE(stampOf(firstRun), OptDateTime(first));
        QCOMPARE(stampOf(putBack), OptDateTime(second));
        QCOMPARE(stampOf(oldQueued), OptDateTime(second));
        QCOMPARE(stampOf(fresh), OptDateTime(second));
        QList<qint64> rewritten;
        auto q = f.session->query("SELECT id FROM temp.stamped ORDER BY id");
        while (q.next())
            rewritten << q.toInt(0);
        QCOMPARE(rewritten, (QList<qint64>{oldQueued, putBack}));

        // The run's account: the failure put back, the old queued row and the new one went out with it; the row from
        // before the stamps counts with every run since it was made, as before.
        QCOMPARE(DeliveryAccount::of_run(*f.session, c, second).sent, 3);
        QCOMPARE(DeliveryAccount::of_run(*f.session, c, first).sent, 1);
        QCOMPARE(DeliveryAccount::of_runs_since(*f.session, c, before).sent, 5);
        QCOMPARE(f.sender->sentTo.size(), 4);
    }

    // Send to Failed Recipients is offered while someone can be reached: a refusal for now and one for good are
    // told apart, and a failed recipient who has since withdrawn consent, or whose message went out before a spam
    // report, is no one to send to.
    void failures_are_told_by_who_can_be_reached() {
        Fixture f;
        const auto people = f.subscribers(5);
        const qint64 c = f.campaign();
        f.sender->refusals.insert(S("member1@example.org"), S("451 4.7.1 Greylisted"));
        f.sender->refusals.insert(S("member2@example.org"), S("550 5.1.1 User unknown"));
        f.sender->refusals.insert(S("member3@example.org"), S("421 Service not available"));
        f.send(c, people);
        DeliveryAccount a = DeliveryAccount::of_campaign(*f.session, c);
        QCOMPARE(a.failed, 3);
        QCOMPARE(a.retryable, 2);
        QCOMPARE(a.permanent, 1);
        QVERIFY(a.can_send_failures(S("sent")));
        QCOMPARE(a.causes,
                 (QStringList{S("451 4.7.1 Greylisted"), S("550 5.1.1 User unknown"), S("421 Service not available")}));
        std::vector<qint64> forGood;
        QCOMPARE(BatchQueue::failed_recipient_ids(*f.session, c, people, std::nullopt, &forGood),
                 (std::vector<qint64>{people[1], people[3]}));
        QCOMPARE(forGood, std::vector<qint64>{people[2]});

        f.withdraw(people[1]);
        f.withdraw(people[3]);
        a = DeliveryAccount::of_campaigns(*f.session).value(c);
        QCOMPARE(a.retryable, 0);
        QCOMPARE(a.permanent, 1);
        f.withdraw(people[2]);
        a = DeliveryAccount::of_campaigns(*f.session).value(c);
        QCOMPARE(a.reachable_failures(), 0);
        QVERIFY(!a.can_send_failures(S("sent")));
        QCOMPARE(a.status_text(S("sent"), S("Sent")), S("Sent with failures (2 of 5)"));

        // A spam report after the message went out fails the row, but nobody is to be sent it again.
        f.session->exec("UPDATE delivery_logs SET status = 'failed', error_message = 'Spam report' WHERE "
                        "campaign_id = ? AND subscriber_id = ?",
                        c, people[0]);
        f.session->commit();
        a = DeliveryAccount::of_campaign(*f.session, c);
        QCOMPARE(a.reachable_failures(), 0);
        BatchQueue queue(*f.session, f.sender, f.limiter);
        queue.queue_campaign(c, {people[0]});
        QCOMPARE(queue.get_status(c).remaining, 0);
    }

    // A kill after part of a run went out leaves it failed, with Sent At its first send, as the list and Analytics
    // tell it. A person refused in two runs of a campaign that does not recur (rows an older version made) is one
    // person to send to again, as a send of the failures takes them.
    void each_person_counts_once_and_a_cut_run_keeps_its_send_time() {
        Fixture f;
        const auto people = f.subscribers(3);
        const qint64 cut = f.campaign(S("sending"));
        f.limiter = std::make_shared<RateLimiter>(2);
        const DateTime start = f.send(cut, people);
        QCOMPARE(InterruptedSendRecovery::recover(*f.session).size(), size_t(1));
        QCOMPARE(DeliveryAccount::of_campaign(*f.session, cut).status_text(S("failed"), S("Failed")),
                 S("Partly sent (2 of 3)"));
        const OptDateTime sentAt = f.storedSentAt(cut);
        QVERIFY(sentAt && *sentAt >= start);
        QCOMPARE(sentAt, DeliveryAccount::of_campaign(*f.session, cut).first_sent_at);

        const qint64 c = f.campaign(S("sent"));
        for (const DateTime& made : {T0, T0.addSecs(3600)}) {
            DeliveryLog row(c, people[0]);
            row.mark_failed(S("550 5.1.1 User unknown"));
            BaseRepository<DeliveryLog>::insertRecord(*f.session, row);
            f.session->exec("UPDATE delivery_logs SET created_at = ?, run_started_at = ? WHERE id = ?", made, made,
                            *row.id);
        }
        f.session->commit();
        QCOMPARE(DeliveryAccount::of_campaign(*f.session, c).permanent, 1);
        QCOMPARE(DeliveryAccount::of_campaigns(*f.session).value(c).permanent, 1);
    }

    void refusals_for_good_are_recognised_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("permanent");
        QTest::newRow("smtp 550") << S("550 5.1.1 User unknown") << true;
        QTest::newRow("status only") << S("5.7.1 Relaying denied") << true;
        QTest::newRow("wrapped") << S("Failed: 554 Transaction failed") << true;
        QTest::newRow("greylisted") << S("451 Greylisted") << false;
        QTest::newRow("temporary status") << S("4.2.2 Mailbox full") << false;
        QTest::newRow("no code") << S("Connection refused") << false;
        QTest::newRow("number in text") << S("Timed out after 500 ms") << false;
    }
    void refusals_for_good_are_recognised() {
        QFETCH(QString, error);
        QFETCH(bool, permanent);
        QCOMPARE(DeliveryAccount::is_permanent_refusal(error), permanent);
    }

    // A run cut short (the provider's 429: nothing failed, rows left queued) is partly sent in the list and in the
    // counts bar, never failed; a sent run with failures is partly sent in the bar too, a clean one sent.
    void a_run_cut_short_is_partly_sent_everywhere() {
        Fixture f;
        const auto people = f.subscribers(3);
        const qint64 cut = f.campaign(S("failed"));
        const qint64 none = f.campaign(S("failed"));
        const qint64 withFailures = f.campaign(S("sent"));
        const qint64 clean = f.campaign(S("sent"));
        BatchQueue queue(*f.session, f.sender, f.limiter);
        for (const qint64 c : {cut, none, withFailures, clean})
            queue.queue_campaign(c, people);
        f.session->exec("UPDATE delivery_logs SET status = 'failed', error_message = 'Connection refused' WHERE "
                        "campaign_id = ?",
                        none);
        f.session->exec("UPDATE delivery_logs SET status = 'sent', sent_at = created_at WHERE campaign_id IN (?, ?)",
                        withFailures, clean);
        f.session->exec("UPDATE delivery_logs SET status = 'failed', sent_at = NULL, error_message = '550 5.1.1 User "
                        "unknown' WHERE id = (SELECT min(id) FROM delivery_logs WHERE campaign_id = ?)",
                        withFailures);
        f.session->commit();
        const auto accounts = DeliveryAccount::of_campaigns(*f.session);
        // Cut short before anything went out: resumable, but nothing was sent, so it is no "Partly sent".
        QVERIFY(accounts.value(cut).resumable(S("failed")));
        QVERIFY(!accounts.value(cut).partly_sent(S("failed")));
        QCOMPARE(accounts.value(cut).status_text(S("failed"), S("Failed")), S("Not sent (3 of 3 not sent yet)"));
        QCOMPARE(accounts.value(none).status_text(S("failed"), S("Failed")), S("Failed"));
        QCOMPARE(accounts.value(withFailures).status_text(S("sent"), S("Sent")), S("Sent with failures (2 of 3)"));
        QCOMPARE(accounts.value(clean).status_text(S("sent"), S("Sent")), S("Sent"));
        const CampaignCounts counts = CampaignCounts::of(*f.session, accounts);
        QCOMPARE(counts.partly_sent, 1);
        QCOMPARE(counts.failed, 2);
        QCOMPARE(counts.sent, 1);
        QCOMPARE(counts.total, 4);
    }

    // Sent At is the run's first send wherever a status is stored: a run that sent nothing leaves none, a resume
    // of the rest does not move it, and a row counted as sent after a crash has a send time.
    void sent_at_is_the_first_send() {
        Fixture f;
        const auto people = f.subscribers(4);
        const qint64 c = f.campaign();
        f.limiter = std::make_shared<RateLimiter>(2);
        const DateTime first = f.send(c, people);
        QVERIFY(CampaignStatusRetry::store_stamped(*f.session, c, S("failed")));
        const OptDateTime cutAt = f.storedSentAt(c);
        QVERIFY(cutAt && *cutAt >= first);
        f.session->exec("UPDATE campaigns SET status = 'sending' WHERE id = ?", c);
        f.session->commit();
        f.limiter = std::make_shared<RateLimiter>(10);
        f.send(c, people);
        QVERIFY(CampaignStatusRetry::store_stamped(*f.session, c, S("sent")));
        QCOMPARE(f.storedSentAt(c), cutAt);

        const qint64 nothing = f.campaign();
        f.sender->refusals.insert(S("member0@example.org"), S("Connection refused"));
        f.send(nothing, {people[0]});
        QVERIFY(CampaignStatusRetry::store_stamped(*f.session, nothing, S("failed")));
        QVERIFY(!f.storedSentAt(nothing));

        const qint64 doubt = f.campaign(S("failed"));
        DeliveryLog row(doubt, people[1]);
        BaseRepository<DeliveryLog>::insertRecord(*f.session, row);
        f.session->exec("UPDATE delivery_logs SET attempted_at = ? WHERE id = ?", T0, *row.id);
        f.session->commit();
        QVERIFY(InterruptedSendRecovery::resolve(*f.session, *row.id, InDoubtChoice::COUNT_AS_SENT));
        auto q = f.session->query("SELECT sent_at FROM delivery_logs WHERE id = ?", *row.id);
        QVERIFY(q.next());
        QCOMPARE(q.toDateTime(0), OptDateTime(T0));
        QCOMPARE(f.storedSentAt(doubt), OptDateTime(T0));
    }

    // A recurring campaign's account is its current occurrence: a row an earlier occurrence left queued and this
    // one sent is this occurrence's, and a resume of it does not send that subscriber again.
    void an_occurrence_holds_the_rows_its_runs_took_over() {
        Fixture f;
        const auto people = f.subscribers(2);
        const qint64 c = f.campaign();
        BatchQueue early(*f.session, f.sender, f.limiter);
        early.queue_campaign(c, people); // left queued
        f.clock.advanceSecs(7 * 24 * 3600);
        const DateTime occurrence = DateTime::now();
        ScheduledCampaign weekly(c, occurrence, S("UTC"), RecurrenceType::WEEKLY);
        weekly.set_last_executed_at(occurrence);
        BaseRepository<ScheduledCampaign>::insertRecord(*f.session, weekly);
        f.session->commit();
        f.send(c, people, occurrence);
        QCOMPARE(f.sender->sentTo.size(), 2);
        QCOMPARE(DeliveryAccount::of_campaign(*f.session, c).sent, 2);
        QCOMPARE(DeliveryAccount::of_campaigns(*f.session).value(c).sent, 2);
        f.send(c, people, InterruptedSendRecovery::occurrence_start(*f.session, c));
        QCOMPARE(f.sender->sentTo.size(), 2);
    }

    // The page reads its counts from a summary kept by the database itself: after every kind of write (sends, a
    // resend of the failures, event syncs moving statuses, an in-doubt row counted as sent, rows deleted with their
    // subscriber or campaign, a write rolled back, rows made outside a send, and an older file brought up to date) it
    // holds exactly what a count of the rows gives, and the page's accounts match each campaign's own read of its rows.
    void the_page_counts_match_the_rows_after_every_write() {
        Fixture f;
        const auto people = f.subscribers(6);
        const qint64 plain = f.campaign();
        const qint64 weekly = f.campaign();
        const auto check = [&](const char* step) {
            const auto table = [&](const char* sql) {
                QStringList rows;
                auto q = f.session->query(sql);
                while (q.next())
                    rows << QStringLiteral("%1 %2 %3 %4").arg(q.toInt(0)).arg(q.toText(1), q.toText(2)).arg(q.toInt(3));
                return rows;
            };
            const QStringList summary =
                table("SELECT campaign_id, run_started_at, status, n FROM delivery_run_counts ORDER BY 1, 2, 3");
            const QStringList rows = table("SELECT campaign_id, coalesce(run_started_at, created_at), status, "
                                           "count(*) FROM delivery_logs GROUP BY 1, 2, 3 ORDER BY 1, 2, 3");
            if (summary != rows)
                QTest::qFail(qPrintable(QStringLiteral("%1: summary %2, rows %3")
                                            .arg(QString::fromLatin1(step), summary.join(S("; ")), rows.join(S("; ")))),
                             __FILE__, __LINE__);
            const QHash<qint64, DeliveryAccount> page = DeliveryAccount::of_campaigns(*f.session);
            for (const qint64 c : {plain, weekly}) {
                const DeliveryAccount own = DeliveryAccount::of_campaign(*f.session, c);
                const DeliveryAccount read = page.value(c);
                const QList<qint64> a{own.sent,     own.failed,   own.bounced,   own.queued,
                                      own.in_doubt, own.left_out, own.retryable, own.permanent};
                const QList<qint64> b{read.sent,     read.failed,   read.bounced,   read.queued,
                                      read.in_doubt, read.left_out, read.retryable, read.permanent};
                if (a != b)
                    QTest::qFail(qPrintable(QStringLiteral("%1: campaign %2 differs on the page")
                                                .arg(QString::fromLatin1(step))
                                                .arg(c)),
                                 __FILE__, __LINE__);
            }
            return summary == rows;
        };
        const auto rowOf = [&](qint64 c, qint64 subscriber) {
            return f.session
                ->scalarInt("SELECT id FROM delivery_logs WHERE campaign_id = ? AND subscriber_id = ?", c, subscriber)
                .value();
        };

        f.sender->refusals.insert(S("member1@example.org"), S("451 4.7.1 Greylisted"));
        f.sender->refusals.insert(S("member2@example.org"), S("550 5.1.1 User unknown"));
        f.send(plain, {people[0], people[1], people[2], people[3]});
        f.send(weekly, {people[0], people[1], people[2]});
        QVERIFY(check("sends with failures"));

        // The weekly campaign's next occurrence takes over its rows.
        f.clock.advanceSecs(7 * 24 * 3600);
        ScheduledCampaign series(weekly, DateTime::now(), S("UTC"), RecurrenceType::WEEKLY);
        series.set_last_executed_at(DateTime::now());
        BaseRepository<ScheduledCampaign>::insertRecord(*f.session, series);
        f.session->commit();
        f.sender->refusals.clear();
        f.send(weekly, {people[0], people[1], people[4]}, DateTime::now());
        f.send(plain, {people[1], people[2]});
        QVERIFY(check("a resend of the failures and a new occurrence"));

        DeliveryLogRepository logs(*f.session);
        logs.mark_delivered(rowOf(plain, people[0]));
        logs.mark_opened(rowOf(plain, people[0]));
        logs.mark_bounced(rowOf(plain, people[3]), S("550 mailbox unknown"));
        logs.mark_delivered(rowOf(weekly, people[4]));
        logs.mark_opened(rowOf(weekly, people[4]));
        logs.mark_clicked(rowOf(weekly, people[4]));
        f.session->commit();
        QVERIFY(check("events"));
        logs.reset_simulated_to_sent(plain);
        f.session->commit();
        QVERIFY(check("simulated events taken back"));

        // A message in flight when the program ended, counted as sent by the user.
        BatchQueue cut(*f.session, f.sender, f.limiter);
        cut.queue_campaign(plain, {people[5]});
        f.session->exec("UPDATE delivery_logs SET attempted_at = ? WHERE campaign_id = ? AND subscriber_id = ?",
                        DateTime::now(), plain, people[5]);
        f.session->commit();
        QVERIFY(check("a row in doubt"));
        QVERIFY(InterruptedSendRecovery::resolve(*f.session, rowOf(plain, people[5]), InDoubtChoice::COUNT_AS_SENT));
        QVERIFY(check("counted as sent"));

        f.session->exec("UPDATE delivery_logs SET status = 'failed' WHERE campaign_id = ?", weekly);
        f.session->rollback();
        QVERIFY(check("a write rolled back"));

        Subscriber::deleteChildren(*f.session, people[0]);
        f.session->commit();
        QVERIFY(check("a subscriber's rows deleted"));
        Campaign::deleteChildren(*f.session, weekly);
        f.session->commit();
        QVERIFY(check("a campaign's rows deleted"));

        // A row made outside a send is a run of its own; a row from before the stamps counts by when it was made
        // until a send takes it over.
        logs.create_delivery(weekly, people[1]);
        DeliveryLog unstamped(weekly, people[2]);
        BaseRepository<DeliveryLog>::insertRecord(*f.session, unstamped);
        f.session->commit();
        QVERIFY(check("rows made outside a send"));
        f.send(weekly, {people[2], people[3]});
        QVERIFY(check("a send taking them over"));

        // A file of the version before the summary: its rows are counted when it is brought up to date.
        f.session->execScript("DROP TRIGGER delivery_run_counts_insert; DROP TRIGGER delivery_run_counts_update; "
                              "DROP TRIGGER delivery_run_counts_delete; DROP TABLE delivery_run_counts");
        f.send(weekly, {people[1], people[2]});
        create_all_tables(*f.session);
        QVERIFY(check("an older file brought up to date"));
        f.send(plain, {people[4]});
        QVERIFY(check("a send after the upgrade"));
    }
};

QTEST_GUILESS_MAIN(TestDeliveryAccount)
#include "test_delivery_account.moc"
