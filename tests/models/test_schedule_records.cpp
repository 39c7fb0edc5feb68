/*
 * Checks the in-memory rules of ScheduledCampaign and ScheduleExecutionHistory without opening a
 * database. The records are built around the fixed moment AT, and tests that depend on the current
 * time put a FakeClock in place first, which the records read without being handed it. From there
 * the tests call setters and mark operations in turn and read the fields back in between, so the
 * order of calls within a test matters.
 */
#include "models/schedule_execution_history.h"
#include "models/scheduled_campaign.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}
const DateTime AT = DateTime::fromParts(2024, 7, 1, 18, 30);
} // namespace

class TestScheduleRecords : public QObject {
    Q_OBJECT
private slots:
    void newScheduleDefaults() {
        const ScheduledCampaign sc(3, AT);
        QCOMPARE(sc.status(), s("pending"));
        QCOMPARE(sc.recurrence_type(), s("once"));
        QCOMPARE(sc.timezone(), s("UTC"));
        QVERIFY(sc.is_active());
        QVERIFY(sc.is_pending());
        QVERIFY(!sc.is_recurring());
        QVERIFY(!sc.last_executed_at());
        QVERIFY(!sc.next_run_at());
        QCOMPARE(ScheduledCampaign(3, AT, s("Europe/Berlin"), RecurrenceType::WEEKLY).is_recurring(), true);
    }

    void validators_data() {
        QTest::addColumn<bool>("recurrence");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("status ok") << false << s("missed") << s("");
        QTest::newRow("status unknown") << false << s("paused") << s("Invalid status: paused");
        QTest::newRow("status upper case") << false << s("PENDING") << s("Invalid status: PENDING");
        QTest::newRow("recurrence ok") << true << s("biweekly") << s("");
        QTest::newRow("recurrence unknown") << true << s("yearly") << s("Invalid recurrence type: yearly");
    }

    void validators() {
        QFETCH(bool, recurrence);
        QFETCH(QString, value);
        QFETCH(QString, message);
        ScheduledCampaign sc(1, AT);
        // One lambda drives both setters, so that a row's flag picks recurrence type or status and
        // the checks below stay the same.
        auto assign = [&] { recurrence ? sc.set_recurrence_type(value) : sc.set_status(value); };
        if (message.isEmpty()) {
            assign();
            QCOMPARE(recurrence ? sc.recurrence_type() : sc.status(), value);
            return;
        }
        try {
            assign();
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        // A refused value must leave the field as it was, here at the constructor's default.
        QCOMPARE(recurrence ? sc.recurrence_type() : sc.status(), recurrence ? s("once") : s("pending"));
    }

    void isDueAtExactlyTheTime() {
        // Due is inclusive: at 18:29:59.999999 the schedule is not due, at 18:30:00 it is.
        test::FakeClock clock(AT.addMicros(-1));
        ScheduledCampaign sc(1, AT);
        QVERIFY(!sc.is_due());
        clock.set(AT);
        QVERIFY(sc.is_due());
        // The time is still reached here, so leaving the pending status is what ends being due.
        sc.mark_executing();
        QVERIFY(!sc.is_due());
        ScheduledCampaign cancelled(1, AT.addSecs(-60));
        cancelled.mark_cancelled();
        QVERIFY(!cancelled.is_due());
        // Cancelling also clears the active flag, so this case keeps the status pending and tests
        // the flag alone.
        ScheduledCampaign inactive(1, AT.addSecs(-60));
        inactive.set_is_active(false);
        QVERIFY(!inactive.is_due());
    }

    void markOperations() {
        test::FakeClock clock(AT);
        ScheduledCampaign sc(1, AT);
        sc.mark_executing();
        QCOMPARE(sc.status(), s("executing"));
        QCOMPARE(sc.last_executed_at(), OptDateTime(AT));
        sc.mark_failed(s("SMTP down"));
        QCOMPARE(sc.status(), s("failed"));
        QCOMPARE(*sc.error_message(), s("SMTP down"));
        QVERIFY(sc.is_active());
        // Completing clears the error text that the failure stored; otherwise a good run would
        // still show SMTP down.
        sc.mark_completed();
        QCOMPARE(sc.status(), s("completed"));
        QVERIFY(!sc.error_message());
        // No transition table: a completed schedule may run again.
        clock.advanceSecs(5);
        sc.mark_executing();
        QCOMPARE(sc.status(), s("executing"));
        QCOMPARE(sc.last_executed_at(), OptDateTime(AT.addSecs(5)));
        clock.advanceSecs(5);
        // The clock now stands ten seconds past AT, yet the last execution stays at five:
        // cancelling is no execution.
        sc.mark_cancelled();
        QCOMPARE(sc.status(), s("cancelled"));
        QVERIFY(!sc.is_active());
        QCOMPARE(sc.last_executed_at(), OptDateTime(AT.addSecs(5)));
        sc.mark_missed();
        QCOMPARE(sc.status(), s("missed"));
    }

    void stringForms() {
        ScheduledCampaign sc(3, AT);
        sc.id = 2;
        QCOMPARE(sc.str(), s("<ScheduledCampaign(id=2, campaign_id=3, scheduled_time=2024-07-01 18:30:00, "
                             "status='pending')>"));
        // The fraction appears once it is not zero, padded to six digits: 250 microseconds print
        // as .000250.
        sc.set_scheduled_time(AT.addMicros(250));
        QCOMPARE(sc.str(), s("<ScheduledCampaign(id=2, campaign_id=3, scheduled_time=2024-07-01 18:30:00.000250, "
                             "status='pending')>"));
        ScheduleExecutionHistory h;
        h.set_scheduled_campaign_id(2);
        h.set_status(s("completed"));
        QCOMPARE(h.str(), s("<ScheduleExecutionHistory(id=None, scheduled_campaign_id=2, status='completed')>"));
        QCOMPARE(h.emails_sent(), 0);
    }
};

QTEST_GUILESS_MAIN(TestScheduleRecords)
#include "test_schedule_records.moc"
