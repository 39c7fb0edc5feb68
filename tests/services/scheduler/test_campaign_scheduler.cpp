#include "models/campaign.h"
#include "models/delivery_log.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/run_reports.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduler_manager.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vonnel;

namespace {

// Fixed start of the fake clock. The literal dates in the data tables are chosen around it:
// schedule_campaign() refuses a time that is not in the future, so a first run such as 2026-03-02
// 12:01:00 works because it lies 60 s after this.
const DateTime T0 = DateTime::fromParts(2026, 3, 2, 12, 0, 0);

// Stands in for the main window's scheduled send: on a session of its own, as the real send road does, it
// writes one "sent" delivery row per message and leaves the campaign "sent", or "failed" when nothing went out.
// SendThenRaise gives up half-way, before it could set the campaign's status.
class FakeSend {
public:
    enum class Mode { Send, SendThenRaise, NothingSent };

    // Read by run() without the lock, so set mode and perRun between runs, not while one is going
    // on.
    Mode mode = Mode::Send;
    int perRun = 3;
    // Filled by Fixture with the ids of stored subscribers. It must not be empty when messages are
    // to be sent, because run() takes an index modulo its size.
    std::vector<qint64> subscribers;

    // The lambda keeps a plain pointer to this object, which therefore has to outlive the
    // scheduler. The tests get that by declaring the Fixture before the scheduler, so that it is
    // destroyed after it.
    CampaignScheduler::SendCallback callback() {
        return [this](qint64 campaign_id) { run(campaign_id); };
    }
    // Hands out a copy taken under the lock, since a run on another thread may be appending an id
    // at the same moment.
    QList<qint64> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The next run waits inside the callback until release().
    void holdNextRun() {
        // Has to be called before the run starts. A run that has already passed its wait is not
        // stopped by setting the flag.
        std::lock_guard lock(m_mutex);
        m_hold = true;
    }
    // Returns once a held run has entered the callback. A run that is not held sets and clears
    // m_inside without giving up the mutex in between, so it is not noticed here and this call
    // would go on waiting.
    void waitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_inside; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_cv.notify_all();
    }

private:
    // One send, in two parts: first the call is recorded and the run waits if it is held, then the
    // database work is done without the lock. The id is noted before anything can fail, so calls()
    // also lists runs that raise or send nothing.
    void run(qint64 campaign_id) {
        {
            std::unique_lock lock(m_mutex);
            m_calls << campaign_id;
            m_inside = true;
            m_cv.notify_all();
            // Waiting gives up the mutex, which lets waitUntilHeld() see m_inside and lets
            // release() clear m_hold. With m_hold false the wait returns at once.
            m_cv.wait(lock, [this] { return !m_hold; });
            m_inside = false;
        }
        auto session = get_session();
        if (mode != Mode::NothingSent) {
            for (int i = 0; i < perRun; ++i) {
                // Subscribers are taken in turn across runs: with ten of them and perRun 3, the
                // first run uses indexes 0 to 2, the second 3 to 5, and the eleventh message goes
                // back to index 0. m_next is used outside the lock, so two runs must not be here
                // together.
                DeliveryLog row(campaign_id, subscribers.at(size_t(m_next++ % subscribers.size())));
                // m_next was already raised on the line before, so the first message is "msg-1"
                // and the numbers go on over later runs.
                row.mark_sent(QStringLiteral("msg-%1").arg(m_next));
                BaseRepository<DeliveryLog>::insertRecord(*session, row);
            }
            // The rows are committed before SendThenRaise throws. That is what lets a failed run
            // still be recorded with 3 emails sent.
            session->commit();
        }
        if (mode == Mode::SendThenRaise)
            throw std::runtime_error("SMTP connection lost");
        // Reached by Send and NothingSent, which both stamp sent_at. After SendThenRaise the
        // campaign keeps the status it had, and the scheduler has to settle it.
        session->exec("UPDATE campaigns SET status = ?, sent_at = ? WHERE id = ?",
                      QString::fromLatin1(mode == Mode::NothingSent ? "failed" : "sent"), DateTime::now(), campaign_id);
        session->commit();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    QList<qint64> m_calls;
    bool m_hold = false;
    bool m_inside = false;
    int m_next = 0;
};

// Holds what a test needs. The members are built in the order they are declared, so the clock is
// already fake when the database and its session are made, and on the way out the session goes
// before the database.
struct Fixture {
    test::FakeClock clock{T0};
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();
    FakeSend send;

    // Stores ten consenting subscribers and collects their ids. The commit makes them visible to
    // the sessions that the send callback opens for itself.
    Fixture() {
        for (int i = 0; i < 10; ++i) {
            Subscriber s(QStringLiteral("reader%1@example.org").arg(i));
            s.give_consent();
            BaseRepository<Subscriber>::insertRecord(*session, s);
            send.subscribers.push_back(*s.id);
        }
        session->commit();
    }

    // Inserts and commits a campaign and returns its id. Status and scheduled time are written as
    // given, without a schedule row, so "scheduled" with a time makes a campaign that the checker
    // can find by itself.
    qint64 campaign(const QString& status = QStringLiteral("draft"), OptDateTime scheduledFor = std::nullopt) {
        Campaign c(QStringLiteral("Spring appeal"), QStringLiteral("Help us plant trees"), QStringLiteral("<p>Hi</p>"));
        c.set_from_email(QStringLiteral("news@charity.org"));
        c.set_status(status);
        c.set_scheduled_for(scheduledFor);
        BaseRepository<Campaign>::insertRecord(*session, c);
        session->commit();
        return *c.id;
    }
    // A schedule row written directly, as a previous run of the program left it.
    qint64 storedSchedule(qint64 campaignId, const DateTime& when, const QString& status = QStringLiteral("pending"),
                          RecurrenceType recurrence = RecurrenceType::ONCE, OptDateTime lastExecuted = std::nullopt) {
        // Goes round schedule_campaign(), so a past time and any status are accepted, the
        // campaign's own row is not touched and no job is made. A scheduler started afterwards has
        // to find the row by itself.
        ScheduledCampaign s(campaignId, when, QStringLiteral("UTC"), recurrence);
        s.set_status(status);
        s.set_last_executed_at(lastExecuted);
        BaseRepository<ScheduledCampaign>::insertRecord(*session, s);
        session->commit();
        return *s.id;
    }
    // Empty when there is no such row. The tests dereference the result directly, so they pass ids
    // they have just stored.
    std::optional<ScheduledCampaign> schedule(qint64 id) {
        return BaseRepository<ScheduledCampaign>(*session).get_by_id(id);
    }
    std::optional<Campaign> campaignRow(qint64 id) { return BaseRepository<Campaign>(*session).get_by_id(id); }
    // Sorted by due time, not by when the rows were written, so back() is the run furthest in the
    // future. With equal times the row with the higher id comes last.
    std::vector<ScheduledCampaign> schedulesOf(qint64 campaignId) {
        static const std::string sql =
            BaseRepository<ScheduledCampaign>::selectWhere("WHERE campaign_id = ? ORDER BY scheduled_time, id");
        return BaseRepository<ScheduledCampaign>(*session).list(sql.c_str(), {toSql(campaignId)});
    }
    // Oldest row first by id, so rows[0] is the first outcome written for the schedule.
    std::vector<ScheduleExecutionHistory> history(qint64 scheduleId) {
        static const std::string sql =
            BaseRepository<ScheduleExecutionHistory>::selectWhere("WHERE scheduled_campaign_id = ? ORDER BY id");
        return BaseRepository<ScheduleExecutionHistory>(*session).list(sql.c_str(), {toSql(scheduleId)});
    }
    // A query that yields no value gives -1, which cannot pass for a real count of zero.
    qint64 count(const char* sql) { return session->scalarInt(sql).value_or(-1); }
};

// "a,b,c" as a list of times.
QStringList timeList(const char* commaSeparated) {
    // Nothing is trimmed, so the times must be written without spaces after the commas.
    return QString::fromLatin1(commaSeparated).split(QLatin1Char(','));
}

// Moves the fake clock and lets the due jobs run to their end.
void advanceAndRun(Fixture& f, CampaignScheduler& scheduler, qint64 secs) {
    // The clock has to move before the tick, because the tick decides by the current time which
    // jobs are due. With secs 0 the call just runs what is due already. Going past several due
    // times in one step counts as one late tick, not as one tick for each of them.
    f.clock.advanceSecs(secs);
    JobScheduler* js = scheduler.job_scheduler();
    // job_scheduler() is null once the scheduler has been stopped. The check leaves this helper
    // only: the test is marked as failed, but the calling function goes on with its next line.
    QVERIFY(js);
    js->tick();
    // Jobs may run on other threads, so the rows can be compared only after this returns. It
    // cannot be used while FakeSend is holding a run, as that job would not end.
    js->wait_idle();
}

} // namespace

// Qt Test calls each private slot as a test of its own, and a slot whose name ends in _data fills
// the rows for the test of the same name. The tests share no data with one another: each builds
// its own Fixture.
class TestCampaignScheduler : public QObject {
    Q_OBJECT

private slots:
    // The process-wide scheduler outlives a single test, so it is dropped before and after each
    // one. Qt Test also calls this pair around every data row, and cleanup() runs after a failed
    // test too.
    void init() { reset_scheduler_for_testing(); }
    void cleanup() { reset_scheduler_for_testing(); }

    // Booking has three effects, all checked here: a pending schedule row, a campaign set to
    // "scheduled" with the same time, and a job in the running scheduler.
    void schedulingWritesRowAndJob() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();

        const DateTime when = T0.addSecs(3600);
        ScheduledCampaign s =
            scheduler.schedule_campaign(cid, when, QStringLiteral("Europe/Berlin"), RecurrenceType::WEEKLY);
        QVERIFY(s.id);
        const auto stored = f.schedule(*s.id);
        QCOMPARE(stored->status(), QStringLiteral("pending"));
        QCOMPARE(stored->scheduled_time(), when);
        QCOMPARE(stored->timezone(), QStringLiteral("Europe/Berlin"));
        QCOMPARE(stored->recurrence_type(), QStringLiteral("weekly"));
        QVERIFY(stored->is_active());
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("scheduled"));
        QCOMPARE(f.campaignRow(cid)->scheduled_for(), OptDateTime(when));

        // The job's id is made from the schedule id, while its readable name carries the campaign
        // id. A campaign can have several schedules, so the campaign id would not tell their jobs
        // apart.
        const QString job = QStringLiteral("campaign_%1").arg(*s.id);
        QCOMPARE(scheduler.job_scheduler()->next_run_time(job), std::optional<DateTime>(when));
        QCOMPARE(scheduler.job_scheduler()->job_name(job), QStringLiteral("Campaign %1 send").arg(cid));
    }

    void schedulingRefusals_data() {
        QTest::addColumn<bool>("known");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown campaign") << false << qint64(60) << "Campaign 999 not found";
        // The time must be strictly later than now: an offset of 0 is refused just as -60 is.
        QTest::newRow("exactly now") << true << qint64(0) << "Scheduled time must be in the future";
        QTest::newRow("in the past") << true << qint64(-60) << "Scheduled time must be in the future";
    }
    void schedulingRefusals() {
        QFETCH(bool, known);
        QFETCH(qint64, offset);
        Fixture f;
        const qint64 cid = f.campaign();
        // Not started on purpose: the checks on campaign and time belong to the booking itself and
        // do not need running jobs.
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        try {
            // The database is new and holds a single campaign, so 999 is an id that does not
            // exist.
            scheduler.schedule_campaign(known ? cid : 999, T0.addSecs(offset));
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QTEST(e.message(), "message");
        }
        // A refused booking leaves nothing half done: no schedule row is stored, and the campaign
        // that does exist stays a draft.
        QCOMPARE(f.count("SELECT count(*) FROM scheduled_campaigns"), qint64(0));
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("draft"));
    }

    void oneShotJobSendsAndRecords() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(20)).id;

        test::LogCapture log;
        // At T0 + 20 s the checker, first due at T0 + 30 s, has not run yet, so it is the one-shot
        // job itself that sends.
        advanceAndRun(f, scheduler, 20);
        QCOMPARE(f.send.calls(), QList<qint64>{cid});
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("completed"));
        QCOMPARE(f.schedule(sid)->last_executed_at(), OptDateTime(T0.addSecs(20)));
        const auto rows = f.history(sid);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].status(), QStringLiteral("completed"));
        // The count comes from the delivery rows, three for one run of FakeSend with its default
        // perRun.
        QCOMPARE(rows[0].emails_sent(), qint64(3));
        // The fake clock stands still during the run, which makes the measured time exactly 0 and
        // the log text below predictable.
        QCOMPARE(rows[0].duration_ms(), std::optional<qint64>(0));
        QVERIFY(!rows[0].error_message());
        QVERIFY(log.contains(QStringLiteral("Completed scheduled campaign %1 in 0ms (3 emails)").arg(sid)));
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(sid)));
        QCOMPARE(f.schedulesOf(cid).size(), size_t(1)); // "once": nothing more booked

        // Later checker runs find nothing to do.
        advanceAndRun(f, scheduler, 30);
        QCOMPARE(f.send.calls().size(), 1);
    }

    // A one-shot run that comes more than 60 s late is dropped; the checker runs the schedule instead, once.
    void lateJobLeftToTheChecker() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(20)).id;

        test::LogCapture log;
        // 10820 s in one step: the job due at T0 + 20 s is now 10800 s late, far over its limit of
        // 60 s. The checker's own run is late as well, but it is made up in the same tick and
        // picks the schedule up.
        advanceAndRun(f, scheduler, 20 + 3 * 3600); // the computer slept
        QVERIFY(log.contains(QStringLiteral("Run time of job \"Campaign %1 send\" was missed by").arg(cid)));
        QVERIFY(log.contains(QStringLiteral("Executing pending scheduled campaign: %1").arg(sid)));
        QCOMPARE(f.send.calls(), QList<qint64>{cid});
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("completed"));
        QCOMPARE(f.history(sid).size(), size_t(1));
    }

    // The job and the checker (or the overdue dialog's Send Now) reaching one schedule together send once.
    void secondRunnerLosesTheClaim() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        // The scheduler is not started, so no job or timer can reach the schedule and the test
        // alone decides who runs it and when.
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(20)).id;
        f.clock.advanceSecs(20);

        // The hold comes before the thread starts and the wait after it. Only when the first run
        // is inside the callback is it certain that it has claimed the schedule, so that the
        // second call meets the status "executing".
        f.send.holdNextRun();
        ScheduleRunResult first;
        std::thread runner([&] { first = scheduler.execute_campaign(sid); });
        f.send.waitUntilHeld();

        test::LogCapture log;
        // The losing call must come back at once. If it waited for the first run, the test would
        // hang, because release() comes further down on this same thread.
        const ScheduleRunResult second = scheduler.execute_campaign(sid);
        QVERIFY(!second.executed);
        QVERIFY(log.contains(QStringLiteral("Scheduled campaign %1 not pending (status: executing)").arg(sid)));
        scheduler.check_pending_jobs(); // the checker sees it executing and leaves it
        f.send.release();
        // The runner thread writes into first, so the result may be read only after the join.
        runner.join();

        QVERIFY(first.executed);
        QCOMPARE(first.status, QStringLiteral("completed"));
        QCOMPARE(f.send.calls(), QList<qint64>{cid});
        QCOMPARE(f.history(sid).size(), size_t(1));

        log.clear();
        // The claim depends on the stored status and not just on a run being in progress: a
        // finished schedule is turned away too, and so is an id that does not exist.
        QVERIFY(!scheduler.execute_campaign(sid).executed);
        QVERIFY(log.contains(QStringLiteral("Scheduled campaign %1 not pending (status: completed)").arg(sid)));
        QVERIFY(!scheduler.execute_campaign(4242).executed);
        QVERIFY(log.contains(QStringLiteral("Scheduled campaign 4242 not found")));
        // Still the single row of the first run, so the refused calls leave no trace in the
        // history.
        QCOMPARE(f.count("SELECT count(*) FROM schedule_execution_history"), qint64(1));
    }

    void failedRuns_data() {
        // The enum travels as a plain int column and is cast back in the test.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("sent");
        QTest::newRow("callback raises after some sends")
            << int(FakeSend::Mode::SendThenRaise) << "SMTP connection lost" << qint64(3);
        QTest::newRow("nothing was sent") << int(FakeSend::Mode::NothingSent) << "No emails were sent" << qint64(0);
    }
    void failedRuns() {
        QFETCH(int, mode);
        QFETCH(QString, error);
        QFETCH(qint64, sent);
        Fixture f;
        f.send.mode = FakeSend::Mode(mode);
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        // A daily schedule is used so that the test can also see what a failure does to the
        // series.
        const qint64 sid =
            *scheduler.schedule_campaign(cid, T0.addSecs(20), QStringLiteral("UTC"), RecurrenceType::DAILY).id;
        f.clock.advanceSecs(20);

        const ScheduleRunResult result = scheduler.execute_campaign(sid);
        QCOMPARE(result.status, QStringLiteral("failed"));
        QCOMPARE(result.error_message, std::optional<QString>(error));
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("failed"));
        QCOMPARE(f.schedule(sid)->error_message(), std::optional<QString>(error));
        const auto rows = f.history(sid);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].status(), QStringLiteral("failed"));
        QCOMPARE(rows[0].error_message(), std::optional<QString>(error));
        // Messages that went out before the error still count: 3 for the callback that raises
        // half-way, 0 when nothing was sent.
        QCOMPARE(rows[0].emails_sent(), sent);
        // A failed run ends its occurrence, not the chain: the next one is booked as after any other run.
        const auto chain = f.schedulesOf(cid);
        QCOMPARE(chain.size(), size_t(2));
        QCOMPARE(chain.back().status(), QStringLiteral("pending"));
        // Due at 12:00:20 on 2 March, failed, and booked again for 12:00:20 on 3 March.
        QCOMPARE(chain.back().scheduled_time(), T0.addSecs(20).addDays(1));
    }

    // Times are in UTC. New York moves its clocks on 8 March 2026, so 09:00 there is 14:00 UTC
    // before and 13:00 UTC from that day on. London moves on 29 March, so 09:00 goes from 09:00 to
    // 08:00 UTC. The expected values therefore keep the local time and not a fixed number of
    // hours. April has no 31st, so the monthly run falls on the 30th.
    void recurringBooksTheNextOccurrence_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("next");
        QTest::newRow("daily across the spring change")
            << "America/New_York" << int(RecurrenceType::DAILY) << "2026-03-07 14:00:00"
            << "2026-03-08 13:00:00";
        QTest::newRow("weekly across the spring change")
            << "America/New_York" << int(RecurrenceType::WEEKLY) << "2026-03-03 14:00:00"
            << "2026-03-10 13:00:00";
        QTest::newRow("biweekly across the london change")
            << "Europe/London" << int(RecurrenceType::BIWEEKLY) << "2026-03-20 09:00:00"
            << "2026-04-03 08:00:00";
        QTest::newRow("monthly from the 31st") << "UTC" << int(RecurrenceType::MONTHLY) << "2026-03-31 10:00:00"
                                               << "2026-04-30 10:00:00";
    }
    void recurringBooksTheNextOccurrence() {
        QFETCH(QString, zone);
        QFETCH(int, recurrence);
        QFETCH(QString, first);
        QFETCH(QString, next);
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const DateTime firstTime = *DateTime::parse(first);
        const qint64 sid = *scheduler.schedule_campaign(cid, firstTime, zone, RecurrenceType(recurrence)).id;

        // Run 45 s late: the next time still counts from the due time, not the run time.
        advanceAndRun(f, scheduler, T0.secsTo(firstTime) + 45);
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("completed"));
        const auto all = f.schedulesOf(cid);
        QCOMPARE(all.size(), size_t(2));
        const ScheduledCampaign& following = all[1];
        QCOMPARE(following.scheduled_time(), *DateTime::parse(next));
        QCOMPARE(following.status(), QStringLiteral("pending"));
        QCOMPARE(following.timezone(), zone);
        QCOMPARE(following.recurrence_type(), toString(RecurrenceType(recurrence)));
        // The follow-up is more than a row: a running scheduler gives it a job at once, without a
        // restart.
        QCOMPARE(scheduler.job_scheduler()->next_run_time(QStringLiteral("campaign_%1").arg(*following.id)),
                 std::optional<DateTime>(*DateTime::parse(next)));

        // The second occurrence counts its own sends, not the first one's rows as well.
        f.send.perRun = 2;
        // The clock stands 45 s after the first run, so the step is measured from there and lands
        // exactly on the next due time.
        advanceAndRun(f, scheduler, firstTime.addSecs(45).secsTo(*DateTime::parse(next)));
        QCOMPARE(f.send.calls().size(), 2);
        const auto rows = f.history(*following.id);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].emails_sent(), qint64(2));
        // The second run has booked a third, so the series goes on by itself.
        QCOMPARE(f.schedulesOf(cid).size(), size_t(3));
    }

    // Occurrences missed while the program was not running (or the computer slept) are covered by one run,
    // whichever road runs it, and the next one booked is the first after now on the schedule's calendar.
    void missedOccurrencesAreCoalesced_data() {
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("byChecker");
        // Each recurrence is tested once for each road, because both have to end with the same
        // single send and the same next time.
        const std::pair<const char*, bool> roads[] = {{"checker", true}, {"overdue send now", false}};
        for (const auto& [road, byChecker] : roads) {
            // Daily at 12:01 from 2 March: by 5 March 12:01:30 the runs of the 2nd, 3rd, 4th and
            // 5th are past, so the next is the 6th. Weekly, the 2nd, 9th and 16th are past on the
            // 17th, which leaves the 23rd. Monthly on the 15th, March to June are past on 20 June,
            // which leaves 15 July.
            QTest::addRow("daily, 3 missed, %s", road) << int(RecurrenceType::DAILY) << "2026-03-02 12:01:00"
                                                       << "2026-03-05 12:01:30"
                                                       << "2026-03-06 12:01:00" << byChecker;
            QTest::addRow("weekly, 3 missed, %s", road) << int(RecurrenceType::WEEKLY) << "2026-03-02 12:01:00"
                                                        << "2026-03-17 09:00:00"
                                                        << "2026-03-23 12:01:00" << byChecker;
            QTest::addRow("monthly, 3 missed, %s", road) << int(RecurrenceType::MONTHLY) << "2026-03-15 12:00:00"
                                                         << "2026-06-20 08:00:00"
                                                         << "2026-07-15 12:00:00" << byChecker;
        }
    }

    void missedOccurrencesAreCoalesced() {
        QFETCH(int, recurrence);
        QFETCH(QString, first);
        QFETCH(QString, now);
        QFETCH(QString, next);
        QFETCH(bool, byChecker);
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        qint64 sid = 0;
        if (byChecker) {
            scheduler.start();
            sid =
                *scheduler
                     .schedule_campaign(cid, *DateTime::parse(first), QStringLiteral("UTC"), RecurrenceType(recurrence))
                     .id;
            // One long step stands for a sleeping computer. The job is days late and gets dropped,
            // which leaves the schedule to the checker.
            advanceAndRun(f, scheduler, T0.secsTo(*DateTime::parse(now)));
        } else {
            // Overdue at start: held for the user, who chose "Send Now".
            f.session->exec("UPDATE campaigns SET status = 'scheduled' WHERE id = ?", cid);
            f.session->commit();
            f.clock.set(*DateTime::parse(now));
            // The row is stored with a due time already past and before start(), since it is at
            // start that overdue schedules are put on hold.
            sid = f.storedSchedule(cid, *DateTime::parse(first), QStringLiteral("pending"), RecurrenceType(recurrence));
            scheduler.start();
            QVERIFY(scheduler.is_schedule_held(sid));
            // Being held keeps the checker away but does not stop a direct call, which is how the
            // user's decision gets through.
            QCOMPARE(scheduler.execute_campaign(sid).status, QStringLiteral("completed"));
        }
        QCOMPARE(f.send.calls().size(), 1);

        // No catching up afterwards: the checker finds nothing due.
        advanceAndRun(f, scheduler, 30);
        advanceAndRun(f, scheduler, 30);
        QCOMPARE(f.send.calls().size(), 1);
        QCOMPARE(f.history(sid).size(), size_t(1));
        const auto schedules = f.schedulesOf(cid);
        QCOMPARE(schedules.size(), size_t(2));
        QCOMPARE(schedules[0].status(), QStringLiteral("completed"));
        QCOMPARE(schedules[1].status(), QStringLiteral("pending"));
        QCOMPARE(schedules[1].scheduled_time(), *DateTime::parse(next));
        QCOMPARE(schedules[1].recurrence_type(), toString(RecurrenceType(recurrence)));
        QVERIFY(scheduler.job_scheduler()->next_run_time(QStringLiteral("campaign_%1").arg(*schedules[1].id)));
    }

    // Each run of a chain is worked out from the run the user chose, on every road: the one-shot jobs, a restart
    // between two runs (the choice is read back from the stored chain), and the catch-up of a "Send Now" after
    // the program was away for months.
    void recurringRunsKeepTheChosenDayAndTime_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<QStringList>("runs"); // the chosen run first
        QTest::addColumn<QString>("backAt");   // the program starts again, the last booked run missed
        QTest::addColumn<QString>("caughtUp"); // what the Send Now of that run books
        // Counting from the previous run would turn 30 April into 30 May. The expected 31 May, and
        // 31 December after the long break, follow the day first chosen.
        QTest::newRow("monthly on the 31st")
            << "UTC" << int(RecurrenceType::MONTHLY)
            << timeList("2026-03-31 10:00:00,2026-04-30 10:00:00,2026-05-31 10:00:00") << "2026-12-05 09:00:00"
            << "2026-12-31 10:00:00";
        // In Berlin, 02:30 is 01:30 UTC in winter and 00:30 UTC in summer. On 29 March that hour
        // is skipped, so the run keeps the winter offset and goes at 01:30 UTC, which is 03:30 on
        // the clock. The day after it is back at 02:30, and in November at 01:30 UTC again.
        QTest::newRow("daily 02:30 berlin over spring forward")
            << "Europe/Berlin" << int(RecurrenceType::DAILY)
            << timeList("2026-03-28 01:30:00,2026-03-29 01:30:00,2026-03-30 00:30:00,2026-03-31 00:30:00")
            << "2026-11-10 12:00:00"
            << "2026-11-11 01:30:00";
    }
    void recurringRunsKeepTheChosenDayAndTime() {
        QFETCH(QString, zone);
        QFETCH(int, recurrence);
        QFETCH(QStringList, runs);
        QFETCH(QString, backAt);
        QFETCH(QString, caughtUp);
        Fixture f;
        const qint64 cid = f.campaign();
        // Reads the rows anew on each call and returns the one due last, which is the run most
        // recently booked in these chains.
        const auto pending = [&] {
            const auto all = f.schedulesOf(cid);
            return all.back();
        };
        {
            // This scheduler ends with the block without having been started, so the stored row is
            // all that the next one has to go on.
            CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
            scheduler.schedule_campaign(cid, *DateTime::parse(runs[0]), zone, RecurrenceType(recurrence));
        }
        // Round i sends runs[i] and then expects runs[i + 1] to be booked. The last entry is
        // booked but not sent here, which is why the number of sends is one less than the number
        // of runs.
        for (int i = 0; i + 1 < runs.size(); ++i) {
            // A scheduler of its own for each run, as after a restart.
            CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
            scheduler.start();
            // DateTime::now() follows the fake clock, which keeps its time from one round to the
            // next.
            advanceAndRun(f, scheduler, DateTime::now().secsTo(*DateTime::parse(runs[i])));
            QCOMPARE(pending().status(), QStringLiteral("pending"));
            QCOMPARE(pending().scheduled_time().toDbString(), DateTime::parse(runs[i + 1])->toDbString());
        }
        QCOMPARE(f.send.calls().size(), runs.size() - 1);

        f.clock.set(*DateTime::parse(backAt));
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        // The last entry of runs, booked by the final round and by now months overdue.
        const qint64 missed = *pending().id;
        QVERIFY(scheduler.is_schedule_held(missed));
        QCOMPARE(scheduler.execute_campaign(missed).status, QStringLiteral("completed"));
        // One send covers the whole gap, and the next time is worked out from the day and hour
        // first chosen, not from the missed run or from today.
        QCOMPARE(pending().scheduled_time().toDbString(), DateTime::parse(caughtUp)->toDbString());
    }

    // A daily run chosen for the day of a clock change keeps the wall-clock time chosen, in every kind of zone and
    // over a restart between runs: a time the clocks skip goes once with the offset before the change, then at the
    // chosen time every day; a repeated time goes at its first reading.
    void aDailyRunChosenOnTheDayOfAChangeKeepsItsTime_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("chosen");   // local
        QTest::addColumn<QStringList>("runs"); // UTC
        // New York skips 02:30 on 12 March. With the winter offset of five hours the run goes at
        // 07:30 UTC, and from the next day 02:30 summer time is 06:30 UTC.
        QTest::newRow("new york, 02:30 on spring forward")
            << "America/New_York"
            << "2028-03-12 02:30:00" << timeList("2028-03-12 07:30:00,2028-03-13 06:30:00,2028-03-14 06:30:00");
        // 01:30 comes twice on 5 November. The first reading is still summer time, 05:30 UTC, and
        // the day after the same clock time is 06:30 UTC.
        QTest::newRow("new york, 01:30 on fall back")
            << "America/New_York"
            << "2028-11-05 01:30:00" << timeList("2028-11-05 05:30:00,2028-11-06 06:30:00,2028-11-07 06:30:00");
        QTest::newRow("london, 01:30 on spring forward")
            << "Europe/London"
            << "2028-03-26 01:30:00" << timeList("2028-03-26 01:30:00,2028-03-27 00:30:00,2028-03-28 00:30:00");
        QTest::newRow("london, 01:30 on fall back")
            << "Europe/London"
            << "2028-10-29 01:30:00" << timeList("2028-10-29 00:30:00,2028-10-30 01:30:00");
        // East of Greenwich the UTC date can be the day before: 02:30 on 1 October at ten hours
        // ahead is 16:30 UTC on 30 September, then 15:30 UTC once the offset is eleven hours.
        QTest::newRow("sydney, 02:30 on spring forward")
            << "Australia/Sydney"
            << "2028-10-01 02:30:00" << timeList("2028-09-30 16:30:00,2028-10-01 15:30:00,2028-10-02 15:30:00");
        QTest::newRow("sydney, 02:30 on fall back")
            << "Australia/Sydney"
            << "2028-04-02 02:30:00" << timeList("2028-04-01 15:30:00,2028-04-02 16:30:00");
        // A zone without clock changes, and with a half-hour offset: 02:30 is 21:00 UTC of the day
        // before on each of the days.
        QTest::newRow("kolkata") << "Asia/Kolkata"
                                 << "2028-03-12 02:30:00" << timeList("2028-03-11 21:00:00,2028-03-12 21:00:00");
        // The offsets here are 12:45 and 13:45 hours, and the clocks jump from 02:45 to 03:45, so
        // 03:00 is skipped. The run goes at 14:15 UTC with the old offset and at 13:15 UTC from
        // the next day.
        QTest::newRow("chatham, 03:00 on spring forward")
            << "Pacific/Chatham"
            << "2028-09-24 03:00:00" << timeList("2028-09-23 14:15:00,2028-09-24 13:15:00,2028-09-25 13:15:00");
        QTest::newRow("chatham, 03:00 on fall back")
            << "Pacific/Chatham"
            << "2028-04-02 03:00:00" << timeList("2028-04-01 13:15:00,2028-04-02 14:15:00");
    }
    void aDailyRunChosenOnTheDayOfAChangeKeepsItsTime() {
        QFETCH(QString, zone);
        QFETCH(QString, chosen);
        QFETCH(QStringList, runs);
        Fixture f;
        // The clock is set one day before the first run, because a booking has to lie in the
        // future.
        f.clock.set(DateTime::parse(runs[0])->addDays(-1));
        const qint64 cid = f.campaign();
        {
            CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
            // The local variant takes the time as read on a clock in the zone and turns it into
            // UTC itself. The comparison below checks that step before any run takes place.
            const ScheduledCampaign first =
                scheduler.schedule_campaign_local(cid, *DateTime::parse(chosen), zone, RecurrenceType::DAILY);
            QCOMPARE(first.scheduled_time().toDbString(), DateTime::parse(runs[0])->toDbString());
        }
        for (int i = 0; i + 1 < runs.size(); ++i) {
            // A new scheduler for each run means that the chosen local time has to come from the
            // database and not from memory.
            CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
            scheduler.start();
            advanceAndRun(f, scheduler, DateTime::now().secsTo(*DateTime::parse(runs[i])));
            const ScheduledCampaign next = f.schedulesOf(cid).back();
            QCOMPARE(next.status(), QStringLiteral("pending"));
            QCOMPARE(next.scheduled_time().toDbString(), DateTime::parse(runs[i + 1])->toDbString());
        }
        QCOMPARE(f.send.calls().size(), runs.size() - 1);
    }

    // A run the user books, even on the very date a cancelled booked run had, starts a series of its own: booked
    // again for 28 February, a monthly campaign chosen on 31 January goes on on the 28th. Rows of an older file,
    // which have no stored anchor, are read the same way.
    void aNewBookingStartsANewSeries_data() {
        QTest::addColumn<bool>("olderFile");
        QTest::newRow("this version") << false;
        QTest::newRow("rows of an older file") << true;
    }
    void aNewBookingStartsANewSeries() {
        QFETCH(bool, olderFile);
        Fixture f;
        f.clock.set(DateTime::fromParts(2027, 1, 30, 12, 0));
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        scheduler.schedule_campaign(cid, DateTime::fromParts(2027, 1, 31, 10, 0), QStringLiteral("UTC"),
                                    RecurrenceType::MONTHLY);
        advanceAndRun(f, scheduler, DateTime::now().secsTo(DateTime::fromParts(2027, 1, 31, 10, 0)));
        const ScheduledCampaign booked = f.schedulesOf(cid).back();
        // 2027 is not a leap year, so a run chosen for the 31st lands on 28 February.
        QCOMPARE(booked.scheduled_time(), DateTime::fromParts(2027, 2, 28, 10, 0));
        // The automatic booking is cancelled and the user books the very same moment again, which
        // leaves two rows with equal times and different origins.
        QVERIFY(scheduler.cancel_schedule(*booked.id));
        scheduler.schedule_campaign(cid, DateTime::fromParts(2027, 2, 28, 10, 0), QStringLiteral("UTC"),
                                    RecurrenceType::MONTHLY);
        if (olderFile) {
            // Clears the anchor on all rows, so the start of the series has to be found from the
            // chain of rows itself.
            f.session->exec("UPDATE scheduled_campaigns SET anchor_local = NULL");
            f.session->commit();
        }
        advanceAndRun(f, scheduler, DateTime::now().secsTo(DateTime::fromParts(2027, 2, 28, 10, 0)));
        // 28 March shows that the new booking counts. Going on with the January series would have
        // given 31 March.
        QCOMPARE(f.schedulesOf(cid).back().scheduled_time(), DateTime::fromParts(2027, 3, 28, 10, 0));
        advanceAndRun(f, scheduler, DateTime::now().secsTo(DateTime::fromParts(2027, 3, 28, 10, 0)));
        QCOMPARE(f.schedulesOf(cid).back().scheduled_time(), DateTime::fromParts(2027, 4, 28, 10, 0));
        // 31 January, 28 February and 28 March were sent. The cancelled February booking adds
        // nothing.
        QCOMPARE(f.send.calls().size(), 3);
    }

    // "Decide Later" on a missed run of a weekly series keeps that run for a later decision while the series goes
    // on: this week's run is booked and sent while the program runs, and the campaign waits for it, not for the
    // past time. Skipping a missed run sends nothing for it and keeps the series too.
    void aMissedRunLeavesTheSeriesRunning_data() {
        QTest::addColumn<bool>("skip");
        QTest::newRow("Decide Later") << false;
        QTest::newRow("skip the run") << true;
    }
    void aMissedRunLeavesTheSeriesRunning() {
        QFETCH(bool, skip);
        Fixture f;
        const DateTime missed = T0.addDays(-6); // "Overdue by 6 days"
        const qint64 cid = f.campaign(QStringLiteral("scheduled"), missed);
        // Six days overdue and weekly, so the next run of the series is due at T0 plus one day.
        const qint64 sid = f.storedSchedule(cid, missed, QStringLiteral("pending"), RecurrenceType::WEEKLY);
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        QVERIFY(scheduler.is_schedule_held(sid));
        if (skip) {
            // Skipping closes the run: status "missed", a history row with 0 emails, and no longer
            // held. It can be done once, so the second call returns false.
            QVERIFY(scheduler.skip_missed_run(sid));
            QCOMPARE(f.schedule(sid)->status(), QStringLiteral("missed"));
            QVERIFY(!scheduler.is_schedule_held(sid));
            QCOMPARE(f.history(sid).size(), size_t(1));
            QCOMPARE(f.history(sid)[0].emails_sent(), qint64(0));
            QVERIFY(!scheduler.skip_missed_run(sid));
        } else {
            // Deferring returns the time of the run that was booked to carry the series on, while
            // the missed row itself stays pending and held.
            QCOMPARE(scheduler.defer_missed_run(sid), OptDateTime(missed.addDays(7)));
            QCOMPARE(f.schedule(sid)->status(), QStringLiteral("pending"));
            QVERIFY(scheduler.is_schedule_held(sid));
        }
        const DateTime thisWeek = missed.addDays(7);
        // The held run is older and, when deferred, still pending, yet it is not what counts as
        // booked. The campaign's own scheduled time has to agree with this.
        QCOMPARE(CampaignScheduler::booked_run(*f.session, cid), OptDateTime(thisWeek));
        QCOMPARE(f.campaignRow(cid)->scheduled_for(), OptDateTime(thisWeek));

        advanceAndRun(f, scheduler, DateTime::now().secsTo(thisWeek));
        QCOMPARE(f.send.calls(), QList<qint64>{cid});
        // One week on, the series has sent twice and the missed run still waits, untouched by the
        // checker.
        advanceAndRun(f, scheduler, DateTime::now().secsTo(thisWeek.addDays(7)));
        QCOMPARE(f.send.calls().size(), 2);
        QCOMPARE(CampaignScheduler::booked_run(*f.session, cid), OptDateTime(thisWeek.addDays(14)));

        if (!skip) {
            // Decided at last: the missed run goes, and the series is not booked twice.
            QCOMPARE(scheduler.execute_campaign(sid).status, QStringLiteral("completed"));
            QCOMPARE(f.send.calls().size(), 3);
            QCOMPARE(f.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'pending'"), qint64(1));
        }
    }

    void checkerSendsScheduledCampaignsWithoutSchedule() {
        Fixture f;
        // Of these five campaigns only the first qualifies for the checker: status "scheduled",
        // time reached, and no schedule still pending or executing. The others each fail one of
        // these conditions.
        const qint64 due = f.campaign(QStringLiteral("scheduled"), T0.addSecs(10));
        const qint64 later = f.campaign(QStringLiteral("scheduled"), T0.addSecs(3600));
        const qint64 withPending = f.campaign(QStringLiteral("scheduled"), T0.addSecs(10));
        // Its pending schedule is due two hours on. As long as that row exists it decides the
        // time, even though the campaign's own time has passed.
        f.storedSchedule(withPending, T0.addSecs(7200));
        const qint64 withExecuting = f.campaign(QStringLiteral("scheduled"), T0.addSecs(10));
        f.storedSchedule(withExecuting, T0.addSecs(-10), QStringLiteral("executing"));
        const qint64 draft = f.campaign(QStringLiteral("draft"), T0.addSecs(10));
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());

        f.clock.advanceSecs(30);
        test::LogCapture log;
        scheduler.check_pending_jobs();
        // The second call shows that a campaign is sent once: after the first one its status is
        // "sent", so it is not found again.
        scheduler.check_pending_jobs();
        QCOMPARE(f.send.calls(), QList<qint64>{due});
        QVERIFY(log.contains(QStringLiteral("Executing campaign %1 (no ScheduledCampaign record)").arg(due)));
        // History rows belong to a schedule, and this campaign has none, so the run is seen just
        // in the log and in the campaign's status.
        QCOMPARE(f.count("SELECT count(*) FROM schedule_execution_history"), qint64(0));
        Q_UNUSED(later);
        Q_UNUSED(draft);

        // A callback that raises ends the run and does not leave the campaign "sending".
        const qint64 failing = f.campaign(QStringLiteral("scheduled"), T0.addSecs(20));
        f.send.mode = FakeSend::Mode::SendThenRaise;
        scheduler.check_pending_jobs();
        QVERIFY(log.contains(QStringLiteral("Error checking pending jobs: SMTP connection lost")));
        // FakeSend threw before it set a status, so "failed" was written by the scheduler. That
        // status also keeps the campaign from being tried again, as the next line shows.
        QCOMPARE(f.campaignRow(failing)->status(), QStringLiteral("failed"));
        QVERIFY(!scheduler.execute_unscheduled_campaign(failing));
    }

    // Items overdue at start wait for the user's decision; the checker leaves them alone until released.
    void overdueAtStartAreHeld() {
        Fixture f;
        const qint64 cid = f.campaign(QStringLiteral("scheduled"), T0.addSecs(-3600));
        const qint64 overdue = f.storedSchedule(cid, T0.addSecs(-3600));
        const qint64 upcoming = f.storedSchedule(f.campaign(), T0.addSecs(600));
        // A "scheduled" campaign in the past without any schedule row, which is held by its
        // campaign id and not by a schedule id.
        const qint64 orphan = f.campaign(QStringLiteral("scheduled"), T0.addSecs(-60));

        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        // The capture has to exist before start(), which writes the lines checked here.
        test::LogCapture log;
        scheduler.start();
        QVERIFY(log.contains(QStringLiteral("Loading 2 pending schedules")));
        QVERIFY(log.contains(
            QStringLiteral("Schedule %1 is overdue, skipping (will be handled by startup dialog)").arg(overdue)));
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(overdue)));
        QVERIFY(scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(upcoming)));
        QCOMPARE(scheduler.held_schedule_ids(), QList<qint64>{overdue});
        // The first campaign is overdue too but is not listed here, because it is already held
        // through its schedule. Otherwise the user would be asked about it twice.
        QCOMPARE(scheduler.held_campaign_ids(), QList<qint64>{orphan});
        const auto listed = scheduler.get_overdue_campaigns();
        QCOMPARE(listed.size(), size_t(1));
        QCOMPARE(*listed[0].id, overdue);

        // Two checker runs pass while both items are held, and nothing may go out.
        advanceAndRun(f, scheduler, 30);
        advanceAndRun(f, scheduler, 30);
        QVERIFY(f.send.calls().isEmpty());

        // "Send Now" runs the held schedule through the scheduler's own path.
        const ScheduleRunResult sent = scheduler.execute_campaign(overdue);
        QCOMPARE(sent.status, QStringLiteral("completed"));
        QCOMPARE(f.history(overdue).size(), size_t(1));
        QVERIFY(!scheduler.is_schedule_held(overdue));

        // Releasing the campaign-only one hands it to the next checker run.
        scheduler.release_campaign(orphan);
        // The clock reaches T0 + 90 s, well before the upcoming schedule at T0 + 600 s, so just
        // the released campaign is added to the calls.
        advanceAndRun(f, scheduler, 30);
        QCOMPARE(f.send.calls(), (QList<qint64>{cid, orphan}));
    }

    void interruptedRunsFailAtStart() {
        Fixture f;
        const qint64 cid = f.campaign(QStringLiteral("scheduled"), T0.addSecs(-600));
        // A row still "executing" when a scheduler starts can only come from a run that was cut
        // off, and the time of its last execution tells when that run began.
        const qint64 stuck = f.storedSchedule(cid, T0.addSecs(-600), QStringLiteral("executing"), RecurrenceType::DAILY,
                                              T0.addSecs(-600));
        // Two messages went out before the crash.
        {
            auto s = get_session();
            for (int i = 0; i < 2; ++i) {
                DeliveryLog row(cid, f.send.subscribers[size_t(i)]);
                row.mark_sent(QStringLiteral("m%1").arg(i));
                BaseRepository<DeliveryLog>::insertRecord(*s, row);
            }
            s->commit();
        }
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();

        const auto row = f.schedule(stuck);
        QCOMPARE(row->status(), QStringLiteral("failed"));
        QVERIFY(row->error_message() && !row->error_message()->isEmpty());
        const auto rows = f.history(stuck);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].status(), QStringLiteral("failed"));
        QCOMPARE(rows[0].error_message(), row->error_message());
        // The callback has not been called in this test, so the 2 comes from the delivery rows
        // left in the database.
        QCOMPARE(rows[0].emails_sent(), qint64(2));
        // The cut-off run is not sent again by itself; the chain goes on from the first time after now.
        advanceAndRun(f, scheduler, 30);
        QVERIFY(f.send.calls().isEmpty());
        const auto schedules = f.schedulesOf(cid);
        QCOMPARE(schedules.size(), size_t(2));
        QCOMPARE(schedules[1].status(), QStringLiteral("pending"));
        // The daily run was due ten minutes before T0, so the next one is at T0 plus a day less
        // 600 s, which is 11:50 on 3 March.
        QCOMPARE(schedules[1].scheduled_time(), T0.addSecs(86400 - 600));
        // The failed schedule must not make its campaign look like one without a schedule, as it
        // would then be offered to the user as well.
        QVERIFY(scheduler.held_campaign_ids().isEmpty());
    }

    void cancelling() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(600)).id;
        const qint64 done = f.storedSchedule(cid, T0.addSecs(-600), QStringLiteral("completed"));

        test::LogCapture log;
        // Only a pending schedule can be cancelled. A finished one and an unknown id give false
        // and a log line, and the stored row is left as it was.
        QVERIFY(!scheduler.cancel_schedule(done));
        QVERIFY(log.contains(QStringLiteral("Cannot cancel non-pending schedule %1").arg(done)));
        QCOMPARE(f.schedule(done)->status(), QStringLiteral("completed"));
        QVERIFY(!scheduler.cancel_schedule(777));
        QVERIFY(log.contains(QStringLiteral("Scheduled campaign 777 not found")));

        QVERIFY(scheduler.cancel_schedule(sid));
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("cancelled"));
        QVERIFY(!f.schedule(sid)->is_active());
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("draft"));
        // The campaign's own time is cleared together with its status. Left as "scheduled" with a
        // time, it would be sent by the checker as a campaign without a schedule.
        QVERIFY(!f.campaignRow(cid)->scheduled_for());
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(sid)));
        // 700 s takes the clock past the cancelled time and past checker runs, so both roads had a
        // chance to send.
        advanceAndRun(f, scheduler, 700);
        QVERIFY(f.send.calls().isEmpty());
    }

    // A campaign the user set back to draft is never sent by a run found pending for it (a file of an earlier
    // version may hold one): whether its job or "Send Now" reaches it, the schedule is cancelled and logged,
    // nothing is sent and no next occurrence is booked.
    void aDraftsPendingRunIsCancelledNotSent_data() {
        QTest::addColumn<int>("recurrence");
        QTest::addColumn<bool>("byJob");
        QTest::newRow("once, its job") << int(RecurrenceType::ONCE) << true;
        QTest::newRow("weekly, its job") << int(RecurrenceType::WEEKLY) << true;
        QTest::newRow("weekly, Send Now") << int(RecurrenceType::WEEKLY) << false;
    }
    void aDraftsPendingRunIsCancelledNotSent() {
        QFETCH(int, recurrence);
        QFETCH(bool, byJob);
        Fixture f;
        const qint64 cid = f.campaign();
        // Still in the future when the scheduler starts, so the row gets a job and is not held as
        // overdue.
        const qint64 sid =
            f.storedSchedule(cid, T0.addSecs(600), QStringLiteral("pending"), RecurrenceType(recurrence));
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        test::LogCapture log;
        if (byJob) {
            advanceAndRun(f, scheduler, 600);
        } else {
            // Moves the clock without a tick, so that the direct call is the one to reach the
            // schedule and not its job.
            f.clock.advanceSecs(600);
            QVERIFY(!scheduler.execute_campaign(sid).executed);
        }
        QVERIFY(f.send.calls().isEmpty());
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("cancelled"));
        QVERIFY(!f.schedule(sid)->is_active());
        // The single row shows that a weekly series ends here as well: cancelling is not treated
        // as a run, so it books nothing and writes no history.
        QCOMPARE(f.schedulesOf(cid).size(), size_t(1));
        QVERIFY(f.history(sid).empty());
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("draft"));
        QVERIFY(log.contains(
            QStringLiteral("Campaign %1 is a draft: its pending schedule %2 was cancelled, nothing was sent")
                .arg(cid)
                .arg(sid)));
    }

    // Taking one campaign out of its chain cancels each of its pending runs and drops their jobs; runs already
    // over and other campaigns' runs stay. The earliest booked run is what a confirmation names.
    void cancellingACampaignsRuns() {
        Fixture f;
        const qint64 cid = f.campaign();
        const qint64 otherCampaign = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const qint64 weekly =
            *scheduler.schedule_campaign(cid, T0.addSecs(7200), QStringLiteral("UTC"), RecurrenceType::WEEKLY).id;
        const qint64 once = *scheduler.schedule_campaign(cid, T0.addSecs(600)).id;
        const qint64 done = f.storedSchedule(cid, T0.addSecs(-600), QStringLiteral("completed"));
        const qint64 other = *scheduler.schedule_campaign(otherCampaign, T0.addSecs(900)).id;
        // The one-off run at T0 + 600 s comes before the weekly one at T0 + 7200 s. The completed
        // row is earlier still but is over, so it does not count.
        QCOMPARE(CampaignScheduler::booked_run(*f.session, cid), OptDateTime(T0.addSecs(600)));

        // Returns how many pending runs were cancelled. It works on the session it is given.
        QCOMPARE(scheduler.cancel_campaign_runs(*f.session, cid), 2);
        // Resetting the campaign is up to the caller here. With no pending schedule left, a
        // campaign still "scheduled" with its time passed would be sent by the checker.
        f.session->exec("UPDATE campaigns SET status = 'draft' WHERE id = ?", cid);
        f.session->commit();
        QCOMPARE(f.schedule(weekly)->status(), QStringLiteral("cancelled"));
        QCOMPARE(f.schedule(once)->status(), QStringLiteral("cancelled"));
        QCOMPARE(f.schedule(done)->status(), QStringLiteral("completed"));
        QCOMPARE(f.schedule(other)->status(), QStringLiteral("pending"));
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(weekly)));
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(once)));
        QVERIFY(!CampaignScheduler::booked_run(*f.session, cid));
        // The other campaign's run is 6300 s late by then, so its job is dropped and the checker
        // sends it.
        advanceAndRun(f, scheduler, 7200);
        QCOMPARE(f.send.calls(), QList<qint64>{otherCampaign});
    }

    // A run whose next occurrence cannot be booked says so in its own history row: one row per run, whether the
    // run itself completed or failed.
    void aRunWhoseBookingFailsWritesOneHistoryRow_data() {
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("status");
        QTest::newRow("completed run") << true << QStringLiteral("completed");
        QTest::newRow("failed run") << false << QStringLiteral("failed");
    }
    void aRunWhoseBookingFailsWritesOneHistoryRow() {
        QFETCH(bool, sends);
        QFETCH(QString, status);
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        const qint64 sid =
            *scheduler.schedule_campaign(cid, T0.addSecs(600), QStringLiteral("UTC"), RecurrenceType::WEEKLY).id;
        // The trigger is added after the first booking, so the one insert it refuses is that of
        // the next occurrence.
        f.session->execScript("CREATE TRIGGER refuse_booking BEFORE INSERT ON scheduled_campaigns "
                              "BEGIN SELECT RAISE(ABORT, 'booking refused'); END");
        if (!sends)
            f.send.mode = FakeSend::Mode::NothingSent;
        f.clock.advanceSecs(600);
        // The result tells how the sending went. A booking that fails afterwards does not turn a
        // completed run into a failed one.
        QCOMPARE(scheduler.execute_campaign(sid).status, status);

        const auto rows = f.history(sid);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].status(), status);
        const QString told = rows[0].error_message().value_or(QString());
        QVERIFY2(told.contains(QStringLiteral("The next occurrence could not be booked: ")) &&
                     told.contains(QStringLiteral("booking refused")),
                 qPrintable(told));
        // The run's own error stays in front and the booking error is added after a semicolon, so
        // neither hides the other.
        if (!sends)
            QVERIFY2(told.startsWith(QStringLiteral("No emails were sent; ")), qPrintable(told));
        QCOMPARE(f.schedulesOf(cid).size(), size_t(1));
    }

    // Cancel Schedule landing while a weekly run ends (its messages out, its end not yet written): the run is
    // recorded as it went, and nothing more is booked.
    void aStopWhileARunEndsBooksNothingMore() {
        Fixture f;
        const qint64 cid = f.campaign();
        // The callback needs the scheduler, which does not exist yet while its constructor
        // arguments are being built. The pointer is set right after that and before a run can
        // start.
        CampaignScheduler* self = nullptr;
        const CampaignScheduler::SendCallback send = f.send.callback();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), [&](qint64 id) {
            // The messages go out first and the cancelling follows inside the same callback, so it
            // lands after the send and before the scheduler writes the end of the run.
            send(id);
            // Acts as the user's side on a session of its own. Cancelling the runs and clearing
            // the booking are committed together.
            auto user = get_session();
            self->cancel_campaign_runs(*user, id);
            CampaignScheduler::clear_booking(*user, id);
            user->commit();
        });
        self = &scheduler;
        const qint64 sid =
            *scheduler.schedule_campaign(cid, T0.addSecs(600), QStringLiteral("UTC"), RecurrenceType::WEEKLY).id;
        f.clock.advanceSecs(600);
        QCOMPARE(scheduler.execute_campaign(sid).status, QStringLiteral("completed"));
        QCOMPARE(f.send.calls().size(), 1);
        const auto rows = f.history(sid);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].emails_sent(), qint64(3));
        // The stored schedule keeps "cancelled" although the run reports "completed", and that is
        // what stops the weekly series from being booked on.
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("cancelled"));
        QCOMPARE(f.schedulesOf(cid).size(), size_t(1));
        // Clearing the booking must not undo the result: the messages are out, so the campaign
        // stays "sent" and does not become a draft.
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("sent"));
    }

    // A booking error is told on this run's own row, also when this run could not write its row before: an
    // earlier row of the schedule (as an earlier version left one) is not changed.
    void aBookingErrorIsToldOnThisRunsRow() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        const qint64 sid =
            *scheduler.schedule_campaign(cid, T0.addSecs(600), QStringLiteral("UTC"), RecurrenceType::WEEKLY).id;
        // An older history row with the high id 900, so that the row written by this run sorts
        // after it.
        f.session->exec("INSERT INTO schedule_execution_history (scheduled_campaign_id, executed_at, status, "
                        "duration_ms, error_message, emails_sent, id, created_at, updated_at) "
                        "VALUES (?, ?, 'completed', 5, NULL, 3, 900, ?, ?)",
                        sid, T0.addSecs(-86400), T0.addSecs(-86400), T0.addSecs(-86400));
        // Three refusals together: the history row of a completed run, the change of the schedule
        // to "failed", and the next booking. Neither usual end of a run can then write its row, so
        // the booking error has to bring a row of its own. A history row with the status "failed"
        // is still accepted.
        f.session->execScript(
            "CREATE TRIGGER refuse_completed BEFORE INSERT ON schedule_execution_history WHEN NEW.status = "
            "'completed' BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"
            "CREATE TRIGGER refuse_failed BEFORE UPDATE OF status ON scheduled_campaigns WHEN NEW.status = 'failed' "
            "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;"
            "CREATE TRIGGER refuse_booking BEFORE INSERT ON scheduled_campaigns "
            "BEGIN SELECT RAISE(ABORT, 'booking refused'); END");
        f.session->commit();
        f.clock.advanceSecs(600);
        scheduler.execute_campaign(sid);

        const auto rows = f.history(sid);
        // One old row and one new. The old one keeps its empty error message, and the new one
        // carries the booking error.
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(*rows[0].id, qint64(900));
        QVERIFY(!rows[0].error_message());
        QCOMPARE(rows[1].status(), QStringLiteral("failed"));
        QVERIFY2(rows[1].error_message().value_or(QString()).contains(QStringLiteral("booking refused")),
                 qPrintable(rows[1].error_message().value_or(QString())));
    }

    // When the run cannot read whether it may send, it fails like any other run: no send, a "failed" schedule with
    // its history row, and a report on the main window. It is never left "executing" with nothing said.
    void aRunThatCannotCheckItsCampaignFailsAndSaysSo() {
        Fixture f;
        const qint64 cid = f.campaign(QStringLiteral("scheduled"), T0.addSecs(600));
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(600)).id;
        // The spy is connected before the run, since it records just the signals sent from then
        // on.
        QSignalSpy reported(RunReports::instance(), &RunReports::reported);
        // With the table renamed, any statement on campaigns fails, while the schedule and history
        // tables can still be written.
        f.session->execScript("ALTER TABLE campaigns RENAME TO campaigns_away");
        f.clock.advanceSecs(600);
        const ScheduleRunResult run = scheduler.execute_campaign(sid);
        // The name is put back before the checks, so that a failing comparison, which leaves the
        // test at once, does not skip it.
        f.session->execScript("ALTER TABLE campaigns_away RENAME TO campaigns");

        QVERIFY(f.send.calls().isEmpty());
        QCOMPARE(run.status, QStringLiteral("failed"));
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("failed"));
        const auto rows = f.history(sid);
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].status(), QStringLiteral("failed"));
        // The text of the database error has to reach the history row, here recognised by the name
        // of the table.
        QVERIFY(rows[0].error_message().value_or(QString()).contains(QStringLiteral("campaigns")));
        QCOMPARE(reported.size(), 1);
        // The first argument of the signal is the campaign id, not the schedule id.
        QCOMPARE(reported[0][0].toLongLong(), cid);
    }

    void pendingAndHistoryQueries() {
        Fixture f;
        const qint64 cid = f.campaign();
        // The later run is stored first, so a list in order of insertion would fail the checks
        // below.
        const qint64 late = f.storedSchedule(cid, T0.addSecs(900));
        const qint64 early = f.storedSchedule(cid, T0.addSecs(300));
        f.storedSchedule(cid, T0.addSecs(100), QStringLiteral("completed"));
        // Still "pending" but switched off by is_active, which has to be enough to leave it out of
        // the list.
        const qint64 inactive = f.storedSchedule(cid, T0.addSecs(200));
        f.session->exec("UPDATE scheduled_campaigns SET is_active = 0 WHERE id = ?", inactive);
        f.session->commit();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());

        const auto pending = scheduler.get_pending_schedules();
        QCOMPARE(pending.size(), size_t(2));
        QCOMPARE(*pending[0].id, early);
        QCOMPARE(*pending[1].id, late);
        QVERIFY(scheduler.get_overdue_campaigns().empty());
        f.clock.advanceSecs(300);
        // At T0 + 300 s the earlier run is exactly due. One second later it counts as overdue.
        QVERIFY(scheduler.get_overdue_campaigns().empty()); // due now is not yet overdue
        f.clock.advanceSecs(1);
        QCOMPARE(scheduler.get_overdue_campaigns().size(), size_t(1));

        // Two rows more than the default limit of 10. The newest come first, so the list runs from
        // T0 + 11 s down to T0 + 2 s and the two oldest fall away.
        for (int i = 0; i < 12; ++i) {
            ScheduleExecutionHistory h;
            h.set_scheduled_campaign_id(early);
            h.set_status(QStringLiteral("completed"));
            h.set_executed_at(T0.addSecs(i));
            BaseRepository<ScheduleExecutionHistory>::insertRecord(*f.session, h);
        }
        f.session->commit();
        const auto history = scheduler.get_schedule_history(early);
        QCOMPARE(history.size(), size_t(10));
        QCOMPARE(history.front().executed_at(), OptDateTime(T0.addSecs(11)));
        QCOMPARE(history.back().executed_at(), OptDateTime(T0.addSecs(2)));
        QCOMPARE(scheduler.get_schedule_history(early, 3).size(), size_t(3));
    }

    void lifecycle() {
        Fixture f;
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        test::LogCapture log;
        QCOMPARE(toString(scheduler.state()), toString(SchedulerState::STOPPED));
        // Stopping a stopped scheduler, like starting a running one further down, is just logged
        // and changes nothing.
        scheduler.stop();
        QVERIFY(log.contains(QStringLiteral("Scheduler already stopped")));

        scheduler.start();
        QCOMPARE(toString(scheduler.state()), toString(SchedulerState::RUNNING));
        QVERIFY(scheduler.job_scheduler()->has_job(QStringLiteral("job_checker")));
        QCOMPARE(scheduler.job_scheduler()->job_name(QStringLiteral("job_checker")),
                 QStringLiteral("Pending Job Checker"));
        // The checker's first run comes a full interval after the start, not at once. Other tests
        // rely on this to let a job go before it.
        QCOMPARE(scheduler.job_scheduler()->next_run_time(QStringLiteral("job_checker")),
                 std::optional<DateTime>(T0.addSecs(30)));
        scheduler.start();
        QVERIFY(log.contains(QStringLiteral("Scheduler already running")));

        // While paused nothing runs, and new schedules get no job.
        const qint64 cid = f.campaign();
        scheduler.pause();
        QCOMPARE(toString(scheduler.state()), toString(SchedulerState::PAUSED));
        QVERIFY(!scheduler.is_running());
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(10)).id;
        // The row is stored all the same, so the booking is not lost and can be found after
        // resume().
        QVERIFY(!scheduler.job_scheduler()->has_job(QStringLiteral("campaign_%1").arg(sid)));
        // Both the booked time and the checker's run pass during the pause, and neither may send.
        advanceAndRun(f, scheduler, 30);
        QVERIFY(f.send.calls().isEmpty());
        scheduler.resume();
        QVERIFY(scheduler.is_running());
        // A step of 0 s leaves the clock alone and just ticks, so what is sent now was due during
        // the pause.
        advanceAndRun(f, scheduler, 0); // the checker's missed run is made up
        QCOMPARE(f.send.calls(), QList<qint64>{cid});

        scheduler.stop();
        QCOMPARE(toString(scheduler.state()), toString(SchedulerState::STOPPED));
        // The job scheduler is gone after stop(), so a pointer taken from job_scheduler() earlier
        // must not be used any more.
        QVERIFY(!scheduler.job_scheduler());
        QVERIFY(log.contains(QStringLiteral("Campaign scheduler stopped")));
    }

    void stopWaitsForARunningSend() {
        Fixture f;
        const qint64 cid = f.campaign();
        CampaignScheduler scheduler(*f.session, SchedulerConfig(), f.send.callback());
        scheduler.start();
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(5)).id;
        f.send.holdNextRun();
        f.clock.advanceSecs(5);
        // Ticks directly instead of using advanceAndRun(), which would wait for a job that is
        // being held and so would not return.
        scheduler.job_scheduler()->tick();
        f.send.waitUntilHeld();
        // stop() blocks this thread until the send is over, so the release has to come from
        // another one. The 50 ms give stop() time to be waiting by then.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            f.send.release();
        });
        scheduler.stop();
        releaser.join();
        // The run had to reach its normal end: a schedule left "executing" would be treated as
        // interrupted at the next start.
        QCOMPARE(f.schedule(sid)->status(), QStringLiteral("completed"));
    }

    void defaultCallbackMarksSentButRecordsNothingSent() {
        Fixture f;
        const qint64 cid = f.campaign();
        // Without a callback the scheduler uses its own default, which sets the campaign to "sent"
        // but writes no delivery rows.
        CampaignScheduler scheduler(*f.session);
        const qint64 sid = *scheduler.schedule_campaign(cid, T0.addSecs(5)).id;
        f.clock.advanceSecs(5);
        const ScheduleRunResult result = scheduler.execute_campaign(sid);
        QCOMPARE(f.campaignRow(cid)->status(), QStringLiteral("sent"));
        QCOMPARE(f.campaignRow(cid)->sent_at(), OptDateTime(T0.addSecs(5)));
        // The outcome of a run follows the number of emails counted, not the campaign's status, so
        // the run is "failed" although the campaign says "sent".
        QCOMPARE(result.status, QStringLiteral("failed"));
        QCOMPARE(f.history(sid).at(0).error_message(), std::optional<QString>(QStringLiteral("No emails were sent")));
    }

    void processWideScheduler() {
        Fixture f;
        test::LogCapture log;
        stop_scheduler(); // nothing exists yet: nothing happens
        try {
            // With no scheduler yet and no session to build one, this has to throw. It depends on
            // init() having dropped any instance of an earlier test.
            get_scheduler();
            QFAIL("no error");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), QStringLiteral("Session required to initialize scheduler"));
        }
        CampaignScheduler& first = start_scheduler(*f.session, f.send.callback());
        QVERIFY(first.is_running());
        QVERIFY(log.contains(QStringLiteral("Global scheduler instance created")));
        QVERIFY(log.contains(QStringLiteral("Global scheduler started")));
        auto other = f.db.session();
        // Once the instance exists, another session is not used to make a second one: both
        // functions return the same object.
        QCOMPARE(&get_scheduler(other.get()), &first);
        QCOMPARE(&start_scheduler(*other), &first);
        stop_scheduler();
        // Stopping does not destroy the instance, so the reference is still valid here. It is
        // dropped by the reset in cleanup().
        QCOMPARE(toString(first.state()), toString(SchedulerState::STOPPED));
        QVERIFY(log.contains(QStringLiteral("Global scheduler stopped")));
    }
};

// Provides main() with an application object that needs no display. The .moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCampaignScheduler)
#include "test_campaign_scheduler.moc"
