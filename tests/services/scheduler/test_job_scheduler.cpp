/*
 * Exercises JobScheduler in simulated time: each test hands it a clock that moves only when told,
 * so due times, lateness and missed runs come out exact without real waiting. Most tests start the
 * scheduler without its timer thread, advance the clock, call tick() to hand due jobs over, then
 * wait_idle() before checking results, because the jobs run on other threads. Where a job must be
 * caught in the middle of its run, a gate blocks it until the test lets go. Log messages are
 * checked as well where a run is dropped or fails.
 */
#include "services/scheduler/job_scheduler.h"
#include "support/log_capture.h"

#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace vonnel;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Shared and atomic because the scheduler's copy of the clock function reads this value,
    // possibly from another thread, while the test changes it.
    std::shared_ptr<std::atomic<qint64>> micros =
        std::make_shared<std::atomic<qint64>>(DateTime::fromParts(2026, 3, 1, 12, 0, 0).microsSinceEpoch());
    // Captures the pointer by value, so the returned function sees later advance() calls and keeps
    // the counter alive by itself.
    JobScheduler::Clock fn() const {
        auto m = micros;
        return [m] { return DateTime::fromMicrosSinceEpoch(m->load()); };
    }
    DateTime now() const { return DateTime::fromMicrosSinceEpoch(micros->load()); }
    void advance(qint64 secs) { micros->fetch_add(secs * 1000000); }
};

// Holds jobs inside their run until the test opens it.
class Gate {
public:
    // Counts the caller before blocking, so waiting() tells the test how many jobs are inside. The
    // condition variable releases the mutex while it sleeps, which lets open() and waiting() take
    // it.
    void wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    int waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waiting = 0;
    // Goes one way: once open, later wait() calls return at once, so open() may also come before
    // wait().
    bool m_open = false;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Every test builds its own clock and scheduler, so none depends on
// another.
class TestJobScheduler : public QObject {
    Q_OBJECT

private slots:
    void dateJobRunsOnceAtItsTime() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        std::atomic<int> runs{0};
        js.add_date_job(QStringLiteral("campaign_1"), QStringLiteral("Campaign 1 send"), clock.now().addSecs(10),
                        [&] { ++runs; });
        QCOMPARE(js.next_run_time(QStringLiteral("campaign_1")), clock.now().addSecs(10));

        clock.advance(9);
        QCOMPARE(js.tick(), 0);
        // Now exactly 10 seconds in: a job is due at its time, not only after it.
        clock.advance(1);
        QCOMPARE(js.tick(), 1);
        js.wait_idle();
        QCOMPARE(runs.load(), 1);
        QVERIFY(!js.has_job(QStringLiteral("campaign_1")));
        clock.advance(100);
        QCOMPARE(js.tick(), 0);
        js.wait_idle();
        QCOMPARE(runs.load(), 1);
    }

    void missedIntervalRuns_data() {
        QTest::addColumn<bool>("coalesce");
        QTest::addColumn<int>("runs");
        QTest::newRow("coalesced into one") << true << 1;
        QTest::newRow("each made up") << false << 3;
    }
    void missedIntervalRuns() {
        QFETCH(bool, coalesce);
        ManualClock clock;
        JobScheduler::Options options;
        options.coalesce = coalesce;
        // At second 95 the run due at 30 is 65 seconds late. The default grace time, 60 seconds as
        // graceTime() shows, would drop it and spoil the count of three.
        options.misfire_grace_time = 3600;
        JobScheduler js(options, clock.fn());
        js.start(false);
        std::atomic<int> runs{0};
        const DateTime start = clock.now();
        js.add_interval_job(QStringLiteral("job_checker"), QStringLiteral("Pending Job Checker"), 30, [&] { ++runs; });
        QCOMPARE(js.next_run_time(QStringLiteral("job_checker")), start.addSecs(30));

        clock.advance(95); // runs at 30, 60 and 90 were due
        // tick() counts jobs, not runs: it returns 1 even when three missed runs are made up.
        QCOMPARE(js.tick(), 1);
        js.wait_idle();
        QTEST(runs.load(), "runs");
        // The next run stays on the grid laid from the start, 120, rather than 95 + 30 = 125.
        QCOMPARE(js.next_run_time(QStringLiteral("job_checker")), start.addSecs(120));
    }

    // A run more than the grace time late is dropped; a coalesced interval run counts from its latest time.
    void graceTime_data() {
        QTest::addColumn<bool>("interval");
        QTest::addColumn<qint64>("late");
        QTest::addColumn<int>("runs");
        QTest::newRow("on time") << false << qint64(0) << 1;
        QTest::newRow("exactly the grace time") << false << qint64(60) << 1;
        QTest::newRow("past the grace time") << false << qint64(61) << 0;
        // The clock moves 259235 seconds. The latest due time is 8641 * 30 = 259230, only 5
        // seconds ago, so the run is within the grace time although the first one was missed by
        // days.
        QTest::newRow("interval after three days asleep") << true << qint64(3 * 86400 + 5) << 1;
    }
    void graceTime() {
        QFETCH(bool, interval);
        QFETCH(qint64, late);
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        std::atomic<int> runs{0};
        if (interval)
            js.add_interval_job(QStringLiteral("j"), QStringLiteral("J"), 30, [&] { ++runs; });
        else
            js.add_date_job(QStringLiteral("j"), QStringLiteral("J"), clock.now().addSecs(30), [&] { ++runs; });
        test::LogCapture log;
        clock.advance(30 + late);
        js.tick();
        js.wait_idle();
        QTEST(runs.load(), "runs");
        QCOMPARE(log.contains(QStringLiteral("Run time of job \"J\" was missed by")), runs.load() == 0);
        // A date job is gone after its time whether it ran or was dropped; an interval job stays
        // scheduled.
        QCOMPARE(js.has_job(QStringLiteral("j")), interval);
    }

    void oneRunningInstancePerJob() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        Gate gate;
        std::atomic<int> runs{0};
        js.add_interval_job(QStringLiteral("job_checker"), QStringLiteral("Pending Job Checker"), 30, [&] {
            ++runs;
            // Only the first run blocks; the later one must pass straight through.
            if (runs == 1)
                gate.wait();
        });
        clock.advance(30);
        QCOMPARE(js.tick(), 1);
        // Polls, because the job reaches the gate on another thread some time after tick()
        // returns.
        QTRY_COMPARE(gate.waiting(), 1);

        test::LogCapture log;
        clock.advance(30);
        QCOMPARE(js.tick(), 0); // the first run still works: this one is dropped
        QVERIFY(log.contains(QStringLiteral(
            "Execution of job \"Pending Job Checker\" skipped: maximum number of running instances reached (1)")));
        QCOMPARE(js.running_instances(QStringLiteral("job_checker")), 1);

        gate.open();
        js.wait_idle();
        clock.advance(30);
        QCOMPARE(js.tick(), 1);
        js.wait_idle();
        // The runs at 30 and 90 happened. The one at 60 was dropped, not queued for later.
        QCOMPARE(runs.load(), 2);
    }

    void poolRunsAtMostFourAtOnce() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        Gate gate;
        std::atomic<int> active{0}, peak{0}, done{0};
        for (int i = 0; i < 6; ++i) {
            js.add_date_job(QStringLiteral("campaign_%1").arg(i), QStringLiteral("C"), clock.now(), [&] {
                const int now = ++active;
                int seen = peak.load();
                // Raises peak to now without a lock. A failed exchange reloads seen, so the loop
                // ends once this or another thread has stored a value at least as high.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                gate.wait();
                --active;
                ++done;
            });
        }
        // All six are handed over at once, though only four can start; the other two wait for a
        // free thread.
        QCOMPARE(js.tick(), 6);
        QTRY_COMPARE(gate.waiting(), 4);
        QCOMPARE(done.load(), 0);
        gate.open();
        js.wait_idle();
        QCOMPARE(done.load(), 6);
        QCOMPARE(peak.load(), 4);
    }

    void failingJobIsContained() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        std::atomic<int> runs{0};
        js.add_date_job(QStringLiteral("bad"), QStringLiteral("Bad"), clock.now(),
                        [] { throw std::runtime_error("boom"); });
        js.add_date_job(QStringLiteral("good"), QStringLiteral("Good"), clock.now(), [&] { ++runs; });
        test::LogCapture log;
        js.tick();
        js.wait_idle();
        QCOMPARE(runs.load(), 1);
        QVERIFY(log.contains(QStringLiteral("Job \"Bad\" raised an exception: boom")));
        // The instance count must drop after a throw too, not just after a normal return.
        QCOMPARE(js.running_instances(QStringLiteral("bad")), 0);
    }

    void replaceRemovePause() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        QStringList ran;
        std::mutex m;
        auto record = [&](const char* what) {
            // Copies what, since that parameter is gone once record returns; ran and m outlive the
            // jobs' runs and are taken by reference.
            return [&, what] {
                std::lock_guard lock(m);
                ran << QString::fromLatin1(what);
            };
        };
        js.add_date_job(QStringLiteral("a"), QStringLiteral("A"), clock.now().addSecs(10), record("first"));
        // Same id, so this takes the place of the first job: nothing runs at 10.
        js.add_date_job(QStringLiteral("a"), QStringLiteral("A"), clock.now().addSecs(20), record("replacement"));
        js.add_date_job(QStringLiteral("b"), QStringLiteral("B"), clock.now().addSecs(10), record("removed"));
        QVERIFY(js.remove_job(QStringLiteral("b")));
        QVERIFY(!js.remove_job(QStringLiteral("b")));
        QCOMPARE(js.job_ids(), QStringList{QStringLiteral("a")});

        js.pause();
        clock.advance(20);
        QCOMPARE(js.tick(), 0);
        js.resume();
        // The job came due during the pause and was kept, so it runs on the first tick after
        // resume().
        QCOMPARE(js.tick(), 1);
        js.wait_idle();
        QCOMPARE(ran, QStringList{QStringLiteral("replacement")});
    }

    void timerThreadNoticesTheClock() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        std::atomic<int> runs{0};
        js.add_date_job(QStringLiteral("a"), QStringLiteral("A"), clock.now().addSecs(3600), [&] { ++runs; });
        js.start(true);
        clock.advance(3600);
        // Moving the manual clock signals nobody, so the timer thread is prompted to look at the
        // time again. No tick() is called here.
        js.wakeup();
        QTRY_COMPARE(runs.load(), 1);
    }

    void shutdownWaitsForRunningJobs() {
        ManualClock clock;
        JobScheduler js({}, clock.fn());
        js.start(false);
        std::atomic<bool> finished{false};
        // Used the other way round: the job opens it and the test waits, so shutdown() is called
        // with the job already under way.
        Gate started;
        js.add_date_job(QStringLiteral("a"), QStringLiteral("A"), clock.now(), [&] {
            started.open();
            // Keeps the job busy long enough that a shutdown() that did not wait would return
            // before finished is set.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        js.tick();
        started.wait();
        js.shutdown(true);
        QVERIFY(finished.load());
        QVERIFY(!js.is_running());
        clock.advance(10);
        QCOMPARE(js.tick(), 0);
    }
};

// Needs no GUI application, so the tests can run without a display.
QTEST_GUILESS_MAIN(TestJobScheduler)
#include "test_job_scheduler.moc"
