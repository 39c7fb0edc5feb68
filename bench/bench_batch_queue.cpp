// Queuing a large campaign and taking its batches. Targets: 100,000 delivery rows queued in under 2 s; the
// cost of one batch stays flat as the campaign's finished rows grow. Also shows what synchronous=FULL costs
// per 1,000 rows sent.
#include "services/batch_queue.h"
#include "support/temp_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace vonnel;

namespace {

// Accepts each message at once without any network, so the figures hold only the work of the queue
// and the database.
class AcceptingSender : public EmailSenderProtocol {
public:
    // Every message gets the same id, so nothing here may rely on ids being unique.
    SendResult send(const EmailMessage&) override { return SendResult::success_result(QStringLiteral("bench")); }
    bool is_subscription_tracking_enabled() override { return false; }
    SendResult send_test_email(const QString&, const QString&, const QString&) override {
        return SendResult::success_result(std::nullopt);
    }
};

// Reads the timer without stopping it, so one timer can be read several times. Nanoseconds keep
// the fractions that whole milliseconds would lose.
double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setup_logging(QStringLiteral("WARNING"));
    constexpr int N = 100000;
    test::TempDatabase db;
    auto session = db.session();

    const QString now = DateTime::now().toDbString();
    for (int i = 0; i < N; ++i)
        session->exec(
            "INSERT INTO subscribers (email, name, tags, consent_given, consent_date, created_at, updated_at) "
            "VALUES (?, ?, '', 1, ?, ?, ?)",
            QStringLiteral("member%1@example.org").arg(i), QStringLiteral("Member %1").arg(i), now, now, now);
    session->exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
                  "VALUES ('Bench', 'Hello {{first_name}}', '<p>Hi {{first_name}}</p>', 'sending', ?, ?)",
                  now, now);
    // Read before any other insert, which would replace the value.
    const qint64 campaign = session->lastInsertId();
    session->commit();

    auto sender = std::make_shared<AcceptingSender>();
    // A limit of 1,000,000 against some 22,100 messages in the whole run, so that waiting for the
    // limiter doesn't enter the figures. All the queues below share this limiter.
    auto limiter = std::make_shared<RateLimiter>(10 * N);
    RetryPolicy policy;
    // Replaces the wait between retries with nothing, so a retry would not add sleeping time.
    policy.sleeper = [](double) {};

    QElapsedTimer t;
    t.start();
    const std::vector<qint64> ids = BatchQueue::eligible_subscriber_ids(*session, std::nullopt);
    const double eligibleMs = msSince(t);
    BatchQueue queue(*session, sender, limiter, policy);
    t.restart();
    const QueueStatus status = queue.queue_campaign(campaign, ids);
    const double queueMs = msSince(t);
    std::printf("eligible recipients (%zu): %.1f ms\n", ids.size(), eligibleMs);
    std::printf("queue_campaign for %d subscribers: %.1f ms (target < 2000 ms), %d queued\n", N, queueMs,
                status.remaining);

    // Re-queuing the same campaign finds every row already there.
    t.restart();
    // The same ids once more, which times the check for existing rows without the inserts.
    queue.queue_campaign(campaign, ids);
    std::printf("queue_campaign again (all rows exist): %.1f ms\n", msSince(t));

    {
        // Prints how SQLite would run this batch-style query. The unary plus before status keeps
        // that term from using an index, which leaves the planner to search by campaign and id and
        // to filter the status row by row.
        auto plan = session->query("EXPLAIN QUERY PLAN SELECT id FROM delivery_logs WHERE campaign_id = ? AND "
                                   "+status = 'queued' AND id > ? ORDER BY id LIMIT 50",
                                   campaign, qint64(0));
        while (plan.next())
            std::printf("plan: %s\n", qPrintable(plan.toText(3)));
    }

    // 400 batches of 50 take 20,000 of the 100,000 rows, so the queue never runs short during the
    // loop.
    constexpr int BATCHES = 400;
    double first = 0, last = 0;
    t.restart();
    for (int b = 0; b < BATCHES; ++b) {
        // A timer of its own for each batch, because t keeps running for the total.
        QElapsedTimer bt;
        bt.start();
        const BatchResult r = queue.process_batch(campaign);
        const double ms = msSince(bt);
        // A batch of another size would make the means compare unequal work, so the run ends here
        // with a failure.
        if (r.sent != 50) {
            std::printf("unexpected batch result: %d sent\n", r.sent);
            return 1;
        }
        // Batches 0 to 19 go into one sum and 380 to 399 into the other. By batch 380, 19,000 rows
        // are already sent; if the cost grew with finished rows, the second mean would be higher.
        if (b < 20)
            first += ms;
        if (b >= BATCHES - 20)
            last += ms;
    }
    std::printf("%d batches of 50 (each row committed): %.1f ms in all\n", BATCHES, msSince(t));
    std::printf("mean batch: first 20 %.2f ms, last 20 %.2f ms (after %d rows sent)\n", first / 20, last / 20,
                (BATCHES - 20) * 50);

    // A new queue on a campaign with many rows done pays one walk past them, then flat again.
    session->exec("UPDATE delivery_logs SET status = 'sent' WHERE campaign_id = ? AND id <= ?", campaign,
                  qint64(N * 9 / 10));
    // This is the only campaign queued so far in a new database, so its rows have ids 1 to 100,000
    // and the update leaves the last 10,000 untouched.
    session->commit();
    BatchQueue later(*session, sender, limiter, policy);
    t.restart();
    later.process_batch(campaign);
    // Saved now because t is restarted for the second batch.
    const double firstLater = msSince(t);
    t.restart();
    later.process_batch(campaign);
    std::printf("new queue, 90%% of rows done: first batch %.2f ms, next batch %.2f ms\n", firstLater, msSince(t));
    t.restart();
    const QueueStatus s = later.get_status(campaign);
    std::printf("get_status over %d rows: %.2f ms (%d remaining)\n", s.total, msSince(t), s.remaining);

    // What waiting for the disk at each row's commit costs: 1,000 rows sent through the queue with the
    // connections' synchronous=FULL, then on a connection switched back to NORMAL.
    const std::vector<qint64> thousand(ids.begin(), ids.begin() + 1000);
    // Makes a new campaign on the given session, so both calls start with 1,000 unsent rows for
    // the same recipients. The timer starts after queuing, so only the sending and its commits are
    // compared.
    const auto sendThousand = [&](Session& s) {
        s.exec("INSERT INTO campaigns (name, subject, body, status, created_at, updated_at) "
               "VALUES ('Durability', 'Hello {{first_name}}', '<p>Hi {{first_name}}</p>', 'sending', ?, ?)",
               now, now);
        const qint64 c = s.lastInsertId();
        s.commit();
        BatchQueue q(s, sender, limiter, policy);
        q.queue_campaign(c, thousand);
        QElapsedTimer timer;
        timer.start();
        const BatchResult r = q.process_all_pending(c);
        return std::make_pair(msSince(timer), r.sent);
    };
    auto fullSession = db.session();
    const auto [fullMs, fullSent] = sendThousand(*fullSession);
    auto normalSession = db.session();
    // The setting belongs to one connection and must be made outside a transaction, so it comes
    // first on this session, before sendThousand writes anything.
    normalSession->execScript("PRAGMA synchronous=NORMAL");
    const auto [normalMs, normalSent] = sendThousand(*normalSession);
    std::printf("1,000 rows sent, each committed: synchronous=FULL %.1f ms (%d sent), NORMAL %.1f ms (%d sent); "
                "FULL costs %.1f ms per 1,000 rows\n",
                fullMs, fullSent, normalMs, normalSent, fullMs - normalMs);

    // Only the queuing time decides the result; the batch, status and durability figures are for
    // reading.
    const bool ok = queueMs < 2000.0;
    std::printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
