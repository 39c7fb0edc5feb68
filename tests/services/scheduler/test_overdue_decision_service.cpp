/*
 * Applies a batch of overdue decisions while a second SQLite connection holds a lock on the same
 * file, then applies the kept ones again once that lock is gone. The session and the scheduler
 * serve both passes, and the first pass's kept list is the second pass's input. The setup must be
 * committed before the other connection asks for its lock, and the lock released before any status
 * is read back.
 */
#include "models/database.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/overdue_decision_service.h"
#include "support/delivery_rows.h"
#include "support/temp_database.h"

#include <QElapsedTimer>
#include <QtTest>
#include <sqlite3.h>

using namespace vonnel;

namespace {

const DateTime T0 = DateTime::fromParts(2031, 3, 28, 8, 0, 0);
const QString BUSY = QStringLiteral("Another program is using the database file. Please try again in a moment.");

// A missing row yields a text that matches no status, so a failed comparison shows the row itself
// was lost.
QString statusOf(Session& s, qint64 schedule) {
    auto q = s.query("SELECT status FROM scheduled_campaigns WHERE id = ?", schedule);
    return q.next() ? q.toText(0) : QStringLiteral("<gone>");
}

} // namespace

// The user's overdue decisions while another program holds the file: told once, in the words every other road uses,
// within the window's short wait whatever their number, nothing of them written, and every one kept for a retry
// that then carries them out.
class TestOverdueDecisionService : public QObject {
    Q_OBJECT
private slots:
    // IMMEDIATE takes the write lock at once, while EXCLUSIVE can shut out readers too, depending
    // on the journal mode. The ten-decision rows show that the wait doesn't grow with the number,
    // and only they reach CANCEL, which first comes up at i = 2.
    void anotherProgramsLockKeepsEveryDecision_data() {
        QTest::addColumn<QString>("lock");
        QTest::addColumn<int>("campaigns");
        QTest::newRow("write lock, two decisions") << "IMMEDIATE" << 2;
        QTest::newRow("exclusive lock, two decisions") << "EXCLUSIVE" << 2;
        QTest::newRow("write lock, ten decisions") << "IMMEDIATE" << 10;
        QTest::newRow("exclusive lock, ten decisions") << "EXCLUSIVE" << 10;
    }
    void anotherProgramsLockKeepsEveryDecision() {
        QFETCH(QString, lock);
        QFETCH(int, campaigns);
        test::FakeClock clock(T0);
        test::TempDatabase db;
        auto window = db.session();
        QList<OverdueCampaignDecision> decisions;
        QList<qint64> schedules;
        for (int i = 0; i < campaigns; ++i) {
            const qint64 c = test::addCampaign(*window, QStringLiteral("Daily %1").arg(i), QStringLiteral("scheduled"));
            // Each schedule lies at least an hour before T0, one second apart: i = 2 gives
            // 06:59:58.
            ScheduledCampaign schedule(c, T0.addSecs(-3600 - i), QStringLiteral("UTC"), RecurrenceType::DAILY);
            BaseRepository<ScheduledCampaign>(*window).create(schedule);
            schedules << *schedule.id;
            const OverdueAction action = i % 3 == 0   ? OverdueAction::SKIP
                                         : i % 3 == 1 ? OverdueAction::SKIP_RUN
                                                      : OverdueAction::CANCEL;
            decisions << OverdueCampaignDecision{*schedule.id, c, action};
        }
        window->commit();
        // Set before the decisions are applied, since this wait bounds how long they can stall on
        // the lock.
        window->setBusyTimeout(GUI_THREAD_LOCK_WAIT_MS);
        CampaignScheduler scheduler(*window);

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(db.engine()->path().toUtf8().constData(), &other), SQLITE_OK);
        // A plain BEGIN would take no lock until its first statement, and nothing would block the
        // window.
        QCOMPARE(sqlite3_exec(other, qPrintable(QStringLiteral("BEGIN ") + lock), nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QElapsedTimer took;
        took.start();
        const OverdueDecisionService::Outcome outcome = OverdueDecisionService(*window, scheduler).apply(decisions);
        const qint64 ms = took.elapsed();
        // Released before the checks, because a failing QCOMPARE returns from the method at once
        // and would leave the lock held.
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);

        // One short wait for all of them, not one per decision.
        QVERIFY2(ms < 1000, qPrintable(QString::number(ms)));
        QCOMPARE(outcome.kept_reason, BUSY);
        QCOMPARE(outcome.kept.size(), decisions.size());
        QVERIFY(outcome.not_done.isEmpty());
        QCOMPARE(outcome.cancelled + outcome.deferred + outcome.skipped, 0);
        QVERIFY(!window->inTransaction());
        for (const qint64 id : schedules)
            QCOMPARE(statusOf(*window, id), QStringLiteral("pending"));

        // Tried again once the other program is done: each is carried out.
        const OverdueDecisionService::Outcome retried = OverdueDecisionService(*window, scheduler).apply(outcome.kept);
        QVERIFY(retried.kept.isEmpty());
        QVERIFY2(retried.not_done.isEmpty(), qPrintable(retried.not_done.join(QLatin1Char('\n'))));
        // A skipped schedule stays pending, so its status alone can't show that the decision was
        // carried out; this sum does. The loop below repeats the i % 3 choice made above, and the
        // two must change together.
        QCOMPARE(retried.cancelled + retried.deferred + retried.skipped, campaigns);
        for (int i = 0; i < campaigns; ++i)
            QCOMPARE(statusOf(*window, schedules[i]), i % 3 == 0   ? QStringLiteral("pending")
                                                      : i % 3 == 1 ? QStringLiteral("missed")
                                                                   : QStringLiteral("cancelled"));
    }
};

QTEST_GUILESS_MAIN(TestOverdueDecisionService)
#include "test_overdue_decision_service.moc"
