#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "repositories/delivery_log_repository.h"
#include "services/batch_queue.h"
#include "services/delivery_account.h"
#include "services/interrupted_send_recovery.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"

#include <QtTest>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2031, 5, 4, 9, 0, 0);

// Accepts every message and remembers who it went to.
class RecordingSender : public EmailSenderProtocol {
public:
    QStringList recipients;
    SendResult send(const EmailMessage& message) override {
        recipients << message.to_email;
        return SendResult::success_result(QStringLiteral("id-%1").arg(recipients.size()), 250);
    }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::success_result(std::nullopt);
    }
};

struct Stand {
    test::FakeClock clock{T0};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(1000);
    qint64 campaign = 0;
    std::vector<qint64> subscribers;

    Stand() {
        Campaign c(QStringLiteral("Weekly news"), QStringLiteral("News"), QStringLiteral("<p>Hello {{email}}</p>"));
        BaseRepository<Campaign>(*session).create(c);
        campaign = *c.id;
        for (int i = 0; i < 3; ++i) {
            Subscriber s(QStringLiteral("reader%1@example.org").arg(i));
            s.set_consent_given(true);
            s.set_consent_date(T0.addDays(-10));
            BaseRepository<Subscriber>(*session).create(s);
            subscribers.push_back(*s.id);
        }
        session->commit();
    }
    // One occurrence as the scheduled send runs it: rows for this occurrence, then every batch.
    void runOccurrence(const OptDateTime& start) {
        BatchQueue queue(*session, sender, limiter);
        queue.queue_campaign(campaign, subscribers, start);
        while (queue.get_status(campaign).remaining > 0)
            if (queue.process_batch(campaign).total == 0)
                break;
    }
    QMap<QString, int> statusCounts() const {
        QMap<QString, int> out;
        auto q = session->query("SELECT status, count(*) FROM delivery_logs WHERE campaign_id = ? GROUP BY status",
                                campaign);
        while (q.next())
            out.insert(q.toText(0), int(q.toInt(1)));
        return out;
    }
};

} // namespace

class TestBatchQueueOccurrences : public QObject {
    Q_OBJECT
private slots:
    void init() {
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(QStringLiteral("smtp"));
        s->set_unsubscribe_method(QStringLiteral("mailto"));
        s->set_unsubscribe_email(QString());
    }

    // Without a boundary the second run finds everyone sent and sends nothing; with the next occurrence's start
    // everyone gets a new row and a new message, and the first occurrence's rows stay as they were.
    void each_occurrence_reaches_everyone_and_keeps_history() {
        Stand st;
        st.runOccurrence(T0);
        QCOMPARE(st.sender->recipients.size(), 3);

        st.clock.advanceSecs(60);
        st.runOccurrence(std::nullopt);
        QCOMPARE(st.sender->recipients.size(), 3);

        st.clock.advanceSecs(86400);
        st.runOccurrence(st.clock.now());
        QCOMPARE(st.sender->recipients.size(), 6);
        QCOMPARE(st.statusCounts(), (QMap<QString, int>{{QStringLiteral("sent"), 6}}));
        auto q = st.session->query("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND created_at < ?",
                                   st.campaign, st.clock.now());
        QVERIFY(q.next());
        QCOMPARE(q.toInt(0), 3);
    }

    // Inside one occurrence the rows made for it count as usual: sent ones are not sent again, failed ones
    // are queued again, and an earlier occurrence's failure stays on record while a fresh row is sent.
    void within_an_occurrence_rows_count_as_usual() {
        Stand st;
        DeliveryLogRepository repo(*st.session);
        DeliveryLog oldFailure(st.campaign, st.subscribers[0]);
        oldFailure.mark_failed(QStringLiteral("Mailbox full"));
        repo.create(oldFailure);
        st.session->commit();

        st.clock.advanceSecs(3600);
        const DateTime start = st.clock.now();
        DeliveryLog thisRunSent(st.campaign, st.subscribers[1]);
        thisRunSent.mark_sent(QStringLiteral("already"));
        repo.create(thisRunSent);
        DeliveryLog thisRunFailed(st.campaign, st.subscribers[2]);
        thisRunFailed.mark_failed(QStringLiteral("Timeout"));
        repo.create(thisRunFailed);
        st.session->commit();

        st.runOccurrence(start);
        QCOMPARE(st.sender->recipients,
                 (QStringList{QStringLiteral("reader2@example.org"), QStringLiteral("reader0@example.org")}));
        QCOMPARE(repo.get_by_id(*oldFailure.id)->status(), QStringLiteral("failed"));
        QCOMPARE(st.statusCounts(), (QMap<QString, int>{{QStringLiteral("failed"), 1}, {QStringLiteral("sent"), 3}}));
    }

    // A row an earlier occurrence left queued (its daily limit ran out) never went out: this occurrence sends
    // it instead of adding a second row, so the subscriber gets one message, not two.
    void a_row_left_queued_is_sent_once() {
        Stand st;
        DeliveryLog leftQueued(st.campaign, st.subscribers[0]);
        DeliveryLogRepository(*st.session).create(leftQueued);
        st.session->commit();

        st.clock.advanceSecs(86400);
        st.runOccurrence(st.clock.now());
        QCOMPARE(st.sender->recipients.count(QStringLiteral("reader0@example.org")), 1);
        QCOMPARE(st.statusCounts(), (QMap<QString, int>{{QStringLiteral("sent"), 3}}));
    }

    // An earlier occurrence's doubt (the message may have gone, the answer never came) is that run's: the next
    // occurrence sends the person its own message on a row of its own, its account counts no doubt, and the old
    // row stays in doubt for the user to decide, not sent by this run nor any after it.
    void an_earlier_runs_doubt_is_that_runs_own() {
        Stand st;
        st.runOccurrence(T0);
        auto doubt = st.session->scalarInt("SELECT id FROM delivery_logs WHERE subscriber_id = ?", st.subscribers[1]);
        QVERIFY(doubt);
        st.session->exec("UPDATE delivery_logs SET status = 'queued', sendgrid_message_id = NULL, sent_at = NULL, "
                         "attempted_at = ? WHERE id = ?",
                         T0.addSecs(5), *doubt);
        st.session->commit();
        st.sender->recipients.clear();

        for (int day = 1; day <= 2; ++day) {
            st.clock.advanceSecs(86400);
            const DateTime start = st.clock.now();
            BatchQueue queue(*st.session, st.sender, st.limiter);
            queue.queue_campaign(st.campaign, st.subscribers, start);
            const DateTime runStart = *queue.run_started_at(st.campaign);
            while (queue.get_status(st.campaign).remaining > 0)
                if (queue.process_batch(st.campaign).total == 0)
                    break;
            QCOMPARE(st.sender->recipients.size(), 3 * day);
            QCOMPARE(st.sender->recipients.count(QStringLiteral("reader1@example.org")), day);
            const DeliveryAccount run = DeliveryAccount::of_run(*st.session, st.campaign, runStart);
            QCOMPARE(run.sent, 3);
            QCOMPARE(run.in_doubt, 0);
        }
        const std::vector<InDoubtDelivery> left = InterruptedSendRecovery::in_doubt_rows(*st.session, st.campaign);
        QCOMPARE(int(left.size()), 1);
        QCOMPARE(left.front().delivery_id, *doubt);
    }
};

QTEST_GUILESS_MAIN(TestBatchQueueOccurrences)
#include "test_batch_queue_occurrences.moc"
