#include "models/campaign.h"
#include "repositories/base_repository.h"
#include "services/scheduler/campaign_scheduler.h"
#include "support/temp_database.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/scheduling/schedule_date_time_widget.h"
#include "ui/scheduling/timezone_selector.h"

#include <QDateEdit>
#include <QLabel>
#include <QTimeEdit>
#include <QtTest>
#include <ctime>

using namespace vonnel;

// A volunteer in São Paulo: the schedule opens on the computer's zone, in its wall-clock time.
class TestScheduleOnComputerZone : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qputenv("TZ", "America/Sao_Paulo");
        tzset();
    }

    void schedule_opens_on_the_computers_zone_and_clock() {
        // 20:09 UTC is 17:09 in São Paulo (three hours behind all year).
        test::FakeClock clock(DateTime::fromParts(2031, 3, 8, 20, 9, 0));
        test::TempDatabase db;
        std::unique_ptr<Session> session = db.session();
        CampaignScheduler scheduler(*session);
        Campaign c;
        c.set_name(QStringLiteral("Spring"));
        c.set_subject(QStringLiteral("Spring appeal"));
        c.set_body(QStringLiteral("<p>Hello</p>"));
        BaseRepository<Campaign>(*session).create(c);
        session->commit();

        CampaignScheduleDialog dialog(c, scheduler);
        ScheduleDateTimeWidget* w = dialog.findChild<ScheduleDateTimeWidget*>();
        QVERIFY(w);
        QCOMPARE(w->timezone(), QStringLiteral("America/Sao_Paulo"));
        QCOMPARE(w->timezone_selector()->combo()->currentData().toString(), QStringLiteral("America/Sao_Paulo"));
        QCOMPARE(w->date_edit()->date(), QDate(2031, 3, 8));
        QCOMPARE(w->time_edit()->time(), QTime(17, 15));
        QVERIFY(w->is_valid());
        QCOMPARE(*w->utc_datetime(), DateTime::fromParts(2031, 3, 8, 20, 15));
        QVERIFY2(w->timezone_selector()->time_label()->text().startsWith(QStringLiteral("17:09")),
                 qPrintable(w->timezone_selector()->time_label()->text()));
    }

    // Late in the evening the computer's date is still today while UTC has moved on: the fields keep the local date.
    void the_local_date_is_kept_after_utc_midnight() {
        test::FakeClock clock(DateTime::fromParts(2031, 3, 9, 1, 30, 0)); // 22:30 on the 8th in São Paulo
        ScheduleDateTimeWidget w;
        QCOMPARE(w.date_edit()->date(), QDate(2031, 3, 8));
        QCOMPARE(w.time_edit()->time(), QTime(22, 40));
        QCOMPARE(*w.utc_datetime(), DateTime::fromParts(2031, 3, 9, 1, 40));
    }
};

QTEST_MAIN(TestScheduleOnComputerZone)
#include "test_schedule_on_computer_zone.moc"
