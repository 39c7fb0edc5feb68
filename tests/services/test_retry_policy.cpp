/*
 * Checks when a failed send is tried again and how long the wait before it is. The decision
 * depends on the number of attempts already made and on a set of retryable statuses; the wait
 * depends on the attempt number alone. The last case joins the policy with RetryState in a full
 * loop and replaces the sleep function, so that the waits are recorded instead of spent.
 */
#include "services/retry_policy.h"
#include "services/retry_state.h"
#include "support/log_capture.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

class TestRetryPolicy : public QObject {
    Q_OBJECT
private slots:
    // attempt is the number of the try that has just failed, counted from 1. With the default
    // maximum of 3, failures 1 and 2 may be followed by another try and failure 3 may not.
    void shouldRetry_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("timeout after 1") << int(SendStatus::TIMEOUT) << 1 << true << QString();
        QTest::newRow("timeout after 2") << int(SendStatus::TIMEOUT) << 2 << true << QString();
        QTest::newRow("timeout after 3") << int(SendStatus::TIMEOUT) << 3 << false
                                         << "DEBUG - Max retries (3) reached, will not retry";
        QTest::newRow("rate limited") << int(SendStatus::RATE_LIMITED) << 1 << true << QString();
        QTest::newRow("unauthorized") << int(SendStatus::UNAUTHORIZED) << 1 << false
                                      << "DEBUG - Status unauthorized is not retryable";
        QTest::newRow("failed") << int(SendStatus::FAILED) << 1 << false << "Status failed is not retryable";
        QTest::newRow("invalid") << int(SendStatus::INVALID_REQUEST) << 1 << false
                                 << "Status invalid_request is not retryable";
        // FAILED on attempt 3 is refused on both grounds, so the logged reason shows which check
        // runs first.
        QTest::newRow("count checked first") << int(SendStatus::FAILED) << 3 << false << "Max retries (3) reached";
    }
    void shouldRetry() {
        QFETCH(int, status);
        QFETCH(int, attempt);
        QFETCH(bool, retry);
        QFETCH(QString, logLine);
        // The refusal reasons are logged at DEBUG, so that level has to be on before should_retry
        // runs.
        setup_logging(QStringLiteral("DEBUG"));
        test::LogCapture log;
        QCOMPARE(RetryPolicy().should_retry(SendStatus(status), attempt), retry);
        if (!logLine.isEmpty())
            QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    void delays_data() {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("delay");
        QTest::newRow("1") << 1 << 1.0;
        QTest::newRow("2") << 2 << 2.0;
        QTest::newRow("3") << 3 << 4.0;
        QTest::newRow("5") << 5 << 16.0;
        // The wait doubles from 1 s, so attempt 5 gives 16 s. Attempt 6 would give 32 s and
        // attempt 7 would give 64 s; both are held at 30 s.
        QTest::newRow("6 capped") << 6 << 30.0;
        QTest::newRow("7 capped") << 7 << 30.0;
    }
    void delays() {
        QFETCH(int, attempt);
        QFETCH(double, delay);
        QCOMPARE(RetryPolicy().get_delay(attempt), delay);
    }

    void oneAttemptPoliciesNeverRetry() {
        // The maximum counts the first try as well, so 0 and 1 behave alike. Both statuses are
        // retryable by default, which leaves the count as the only ground for refusal.
        for (int max : {0, 1}) {
            const RetryPolicy p = create_retry_policy(max);
            QVERIFY(!p.should_retry(SendStatus::TIMEOUT, 1));
            QVERIFY(!p.should_retry(SendStatus::RATE_LIMITED, 1));
        }
    }

    void retryableSetIsAField() {
        RetryPolicy p;
        // Assigning replaces the default set instead of adding to it, so TIMEOUT is no longer
        // retried.
        p.RETRYABLE_STATUSES = {SendStatus::FAILED};
        QVERIFY(p.should_retry(SendStatus::FAILED, 1));
        QVERIFY(!p.should_retry(SendStatus::TIMEOUT, 1));
        QVERIFY(!p.is_retryable(SendStatus::RATE_LIMITED));
    }

    // The loop the batch queue runs: at most three attempts with waits of 1 s and 2 s, nothing slept for real.
    void defaultLoopWaitsOneThenTwoSeconds() {
        QList<double> slept;
        RetryPolicy p;
        p.sleeper = [&](double s) { slept.append(s); };
        test::LogCapture log;
        RetryState state;
        int attempts = 0;
        while (true) {
            ++attempts;
            state.record_attempt(SendStatus::TIMEOUT);
            if (!p.should_retry(SendStatus::TIMEOUT, state.attempt))
                break;
            // The wait comes before increment because both delays belong to the attempt that just
            // failed. Incrementing first would sleep 2 s and 4 s instead of 1 s and 2 s.
            p.wait_before_retry(state.attempt);
            state.increment(p.get_delay(state.attempt));
        }
        QCOMPARE(attempts, 3);
        QCOMPARE(slept, (QList<double>{1.0, 2.0}));
        // The state starts at attempt 1 and is incremented twice, ending at 3 with 1.0 + 2.0 = 3.0
        // s of total delay.
        QCOMPARE(state.attempt, 3);
        QCOMPARE(state.total_delay, 3.0);
        QVERIFY(state.last_status == SendStatus::TIMEOUT);
        // The log names the coming attempt, one more than the number passed to wait_before_retry.
        QVERIFY(log.contains(QStringLiteral("INFO - Waiting 1.00s before retry attempt 2")));
        QVERIFY(log.contains(QStringLiteral("INFO - Waiting 2.00s before retry attempt 3")));
    }
};

QTEST_GUILESS_MAIN(TestRetryPolicy)
#include "test_retry_policy.moc"
