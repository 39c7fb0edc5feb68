/*
 * Checks a daily send counter against a clock that the test moves by hand, so that day changes,
 * limits and restored state can be tried without waiting. Sends reach the counter in two ways:
 * recorded directly after the fact, or reserved first and then confirmed or released. Both share
 * one count, one limit and one warning callback, and a change of UTC date empties the count. The
 * clock has to be moved before the call that is meant to notice the new time.
 */
#include "services/rate_limiter.h"
#include "support/log_capture.h"
#include "utils/invalid_argument.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace vonnel;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<DateTime> now = std::make_shared<DateTime>(DateTime::fromParts(2024, 3, 10, 23, 59, 58));
    // The returned function shares the pointer instead of copying the time, so a later write to
    // *clock.now is seen by a limiter that was built earlier.
    RateLimiter::Clock fn() const {
        auto n = now;
        return [n] { return *n; };
    }
};

} // namespace

class TestRateLimiter : public QObject {
    Q_OBJECT
private slots:
    void countsUpToTheLimit() {
        ManualClock clock;
        // The capture must exist before the limiter, because the line checked next is logged while
        // the limiter is constructed.
        test::LogCapture log;
        RateLimiter limiter(RateLimiter::FREE_TIER_LIMIT, {}, clock.fn());
        QVERIFY(log.contains(QStringLiteral("RateLimiter initialized with limit: 100/day")));
        QCOMPARE(limiter.get_remaining(), 100);
        QVERIFY(limiter.can_send());
        // Stops one short of the limit to pin the boundary: with 99 recorded a send is still
        // allowed, with 100 it is not.
        for (int i = 0; i < 99; ++i)
            limiter.record_send();
        QVERIFY(limiter.can_send());
        limiter.record_send();
        QVERIFY(!limiter.can_send());
        QCOMPARE(limiter.get_remaining(), 0);
        QCOMPARE(limiter.get_sent_today(), 100);
        const RateLimitStatus s = limiter.get_status();
        QCOMPARE(s.sent_today, 100);
        QCOMPARE(s.daily_limit, 100);
        QCOMPARE(s.remaining, 0);
        QVERIFY(s.is_limited);
    }

    void resetsAtUtcMidnightOnly() {
        ManualClock clock;
        RateLimiter limiter(2, {}, clock.fn());
        limiter.record_send();
        limiter.record_send();
        QVERIFY(!limiter.can_send());
        *clock.now = DateTime::fromParts(2024, 3, 10, 23, 59, 59, 999999);
        QVERIFY(!limiter.can_send());
        test::LogCapture log;
        *clock.now = DateTime::fromParts(2024, 3, 11, 0, 0, 0);
        // Nothing resets the limiter explicitly; it notices the new date when it is next asked.
        // One microsecond before midnight the same question was still refused.
        QVERIFY(limiter.can_send());
        QCOMPARE(limiter.get_sent_today(), 0);
        QVERIFY(log.contains(QStringLiteral("New day detected, resetting rate limit counter (was 2)")));

        // A clock set back to an earlier day keeps the count.
        limiter.record_send();
        *clock.now = DateTime::fromParts(2024, 3, 9, 12, 0, 0);
        // The 1 is the send recorded on 11 March. Only a later date empties the count, so a clock
        // that jumps back to 9 March does not hand out a fresh allowance.
        QCOMPARE(limiter.get_sent_today(), 1);
    }

    void warningFiresFromTheThresholdOn() {
        ManualClock clock;
        QList<QPair<int, int>> calls;
        RateLimiter limiter(
            100,
            [&](int sent, int remaining) {
                calls.append({sent, remaining});
            },
            clock.fn());
        // With a limit of 100 the warning starts at 80 sends: 79 stay silent and the next one
        // reports 80 sent and 20 remaining.
        for (int i = 0; i < 79; ++i)
            limiter.record_send();
        QVERIFY(calls.isEmpty());
        limiter.record_send();
        QCOMPARE(calls, (QList<QPair<int, int>>{{80, 20}}));
        // record_send counts even beyond the limit, so 80 + 21 gives 101. The callback runs on
        // every send from the 80th on, which makes 1 + 21 = 22 calls, while get_remaining stops at
        // 0.
        for (int i = 0; i < 21; ++i)
            limiter.record_send();
        QCOMPARE(calls.size(), 22);
        QCOMPARE(calls.last(), qMakePair(101, -1)); // past the limit the callback sees a negative remainder
        QCOMPARE(limiter.get_remaining(), 0);
    }

    void resetTimeIsTheNextUtcMidnight_data() {
        QTest::addColumn<DateTime>("now");
        QTest::addColumn<DateTime>("reset");
        QTest::newRow("end of month") << DateTime::fromParts(2024, 1, 31, 15) << DateTime::fromParts(2024, 2, 1);
        QTest::newRow("end of year") << DateTime::fromParts(2023, 12, 31, 23, 59) << DateTime::fromParts(2024, 1, 1);
        QTest::newRow("leap day") << DateTime::fromParts(2024, 2, 28, 1) << DateTime::fromParts(2024, 2, 29);
    }
    void resetTimeIsTheNextUtcMidnight() {
        QFETCH(DateTime, now);
        QFETCH(DateTime, reset);
        ManualClock clock;
        *clock.now = now;
        RateLimiter limiter(100, {}, clock.fn());
        QCOMPARE(limiter.get_status().reset_at, reset);
        // The saved state carries the current day, not the reset time: for 31 January 15:00 it
        // holds 31 January while reset_at is 1 February.
        QCOMPARE(limiter.get_state().second, now.date());
    }

    void limitChanges() {
        ManualClock clock;
        RateLimiter limiter(100, {}, clock.fn());
        limiter.record_send();
        try {
            // A refused value has to throw before anything is stored; the limit is checked below
            // to be still 100. QFAIL is reached only when no exception comes.
            limiter.set_limit(0);
            QFAIL("0 must be refused");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Daily limit must be at least 1"));
        }
        QCOMPARE(limiter.daily_limit(), 100);
        test::LogCapture log;
        limiter.set_limit(1);
        QVERIFY(log.contains(QStringLiteral("Rate limit updated: 100 -> 1")));
        QVERIFY(!limiter.can_send()); // the count stays

        // The constructor accepts 0 although set_limit refuses it, and such a limiter grants
        // nothing by either route.
        RateLimiter never(0, {}, clock.fn());
        QVERIFY(!never.can_send());
        QVERIFY(!never.try_reserve());
    }

    void stateIsRestoredForTheSameDayOnly() {
        ManualClock clock;
        RateLimiter limiter(100, {}, clock.fn());
        test::LogCapture log;
        limiter.restore_state(40, DateTime::fromParts(2024, 3, 10));
        QCOMPARE(limiter.get_sent_today(), 40);
        QVERIFY(log.contains(QStringLiteral("Rate limiter state restored: 40 sent today")));
        // State from another day is not merely ignored: the 40 restored just before is dropped
        // too, and the count starts again at 0 under the clock's own date.
        limiter.restore_state(40, DateTime::fromParts(2024, 3, 9, 23, 59));
        QCOMPARE(limiter.get_sent_today(), 0);
        QVERIFY(log.contains(QStringLiteral("Rate limiter reset (new day since last state)")));
        QCOMPARE(limiter.get_state(), std::make_pair(0, DateTime::fromParts(2024, 3, 10)));
    }

    void reservationsNeverExceedTheLimit() {
        ManualClock clock;
        RateLimiter limiter(100, {}, clock.fn());
        std::atomic<int> granted{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 50; ++i) {
                    // Checking and taking the slot happen in one call. With can_send followed by
                    // record_send, two threads could both see the last free slot and both use it.
                    if (auto r = limiter.try_reserve()) {
                        ++granted;
                        limiter.confirm_reservation(*r);
                    }
                }
            });
        for (auto& t : threads)
            t.join();
        // The threads make 8 * 50 = 400 tries for 100 slots and release none, so exactly 100
        // succeed, no more and no fewer.
        QCOMPARE(granted.load(), 100);
        QCOMPARE(limiter.get_sent_today(), 100);
    }

    void failedSendsGiveTheirSlotBack() {
        ManualClock clock;
        QList<int> warned;
        RateLimiter limiter(
            2, [&](int sent, int) { warned.append(sent); }, clock.fn());
        auto a = limiter.try_reserve();
        auto b = limiter.try_reserve();
        QVERIFY(a && b);
        QVERIFY(!limiter.try_reserve()); // both slots held while their sends run
        QVERIFY(!limiter.can_send());
        limiter.release_reservation(*b);
        // One slot is free although nothing has been sent yet: the reservation still held in a
        // counts against the remainder just as a finished send does.
        QCOMPARE(limiter.get_remaining(), 1);
        limiter.confirm_reservation(*a);
        QCOMPARE(limiter.get_sent_today(), 1);
        QVERIFY(warned.isEmpty()); // 1 of 2 is below the threshold
        // Takes the slot that releasing b freed; confirming it brings the count to 2 of 2.
        auto c = limiter.try_reserve();
        QVERIFY(c);
        limiter.confirm_reservation(*c);
        QCOMPARE(warned, QList<int>{2}); // a confirmed send warns as a recorded one does
        QVERIFY(!limiter.can_send());
        // Two sends are already counted, so the limit must rise to 3 for the next reservation to
        // succeed.
        limiter.set_limit(3);

        // A slot taken before midnight is not taken off the new day's count.
        auto late = limiter.try_reserve();
        QVERIFY(late);
        *clock.now = DateTime::fromParts(2024, 3, 11, 0, 0, 1);
        // Puts the new day's count at 1, so that either mistake would show: taking the old slot
        // off would give 0, adding it would give 2.
        limiter.record_send();
        limiter.release_reservation(*late);
        QCOMPARE(limiter.get_sent_today(), 1);
        limiter.confirm_reservation(*late); // nor added to it
        QCOMPARE(limiter.get_sent_today(), 1);
    }
};

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "test_rate_limiter.moc"
