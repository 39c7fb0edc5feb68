/*
 * Runs a scheduled campaign through the real sender callback against a local SMTP server that
 * refuses one of three recipients, then reads the status cell that the campaign list shows for it.
 */
#include "services/scheduler/campaign_scheduler.h"
#include "services/scheduler/scheduled_campaign_sender.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/scheduling/scheduled_send_fixture.h"

#include <QtTest>

using namespace vonnel;

class TestScheduledRunInCampaignList : public QObject {
    Q_OBJECT
private slots:
    // A scheduled run that reached all but a refused recipient shows on the list as sent with failures, counted
    // from that run's rows.
    void a_completed_run_with_a_refusal_shows_as_sent_with_failures() {
        test::FakeClock clock(DateTime::fromParts(2031, 3, 28, 8, 0, 0));
        test::SmtpTestServer::Options options = test::smtpServerOptions();
        // Matches the second of the three subscribers added below, reader0 to reader2, so two of
        // the three are reached.
        options.rejectRecipient = QStringLiteral("reader1@");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::TempDatabase db;
        auto session = db.session();
        CampaignScheduler scheduler(*session, SchedulerConfig(), ScheduledCampaignSender::scheduler_callback());
        test::configureSmtpProvider(server);
        for (int i = 0; i < 3; ++i)
            test::addSubscriber(*session, QStringLiteral("reader%1@example.org").arg(i));
        const qint64 c = test::addCampaign(*session, QStringLiteral("Newsletter"));
        const ScheduledCampaign s = scheduler.schedule_campaign(c, clock.now().addSecs(3600));

        // The run is booked an hour ahead; moving the fake clock to that time makes it due without
        // waiting.
        clock.set(s.scheduled_time());
        // A refused recipient does not fail the run: it still ends as completed, and only the
        // list's text tells of the failure.
        QCOMPARE(scheduler.execute_campaign(*s.id).status, QStringLiteral("completed"));
        CampaignListView list(*session);
        QCOMPARE(list.model()->index(0, int(CampaignColumn::STATUS)).data().toString(),
                 QStringLiteral("Sent with failures (2 of 3)"));
    }
};

QTEST_MAIN(TestScheduledRunInCampaignList)
#include "test_scheduled_run_in_campaign_list.moc"
