#include "models/campaign.h"
#include "vonnel_paths.h"
#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "repositories/base_repository.h"
#include "services/campaign_status_retry.h"
#include "services/interrupted_send_recovery.h"
#include "services/run_summary.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/full_disk.h"
#include "support/temp_database.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/campaigns/campaign_table_model.h"
#include "ui/components/run_report_notice.h"
#include "ui/main_window.h"
#include "ui/scheduling/scheduled_send_fixture.h"
#include "services/run_reports.h"

#include "ui/modal_helper.h"

#include <QLabel>
#include <QStatusBar>
#include <QtTest>
#include <thread>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

qint64 addCampaign(Session& session, const char* name, const char* status) {
    Campaign c(S(name), S("Hello"), S("<p>Body</p>"));
    c.set_status(S(status));
    BaseRepository<Campaign>(session).create(c);
    session.commit();
    return *c.id;
}

QVariant shown(CampaignListView* view, qint64 id, CampaignColumn column, int role = Qt::DisplayRole) {
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->get_campaign(r)->id == id)
            return view->model()->index(r, int(column)).data(role);
    return {};
}

QString statusShown(CampaignListView* view, qint64 id) {
    return shown(view, id, CampaignColumn::STATUS).toString();
}

} // namespace

// How the main window tells what runs nobody watched have done, and what such a run leaves when the program ends.
class TestRunReports : public QObject {
    Q_OBJECT

private slots:
    void init() {
        reset_scheduler_for_testing();
        get_settings_manager()->set_setup_complete(true);
    }
    void cleanup() { reset_scheduler_for_testing(); }

    // The counts of a run in the words the user reads, with every kind of row.
    void counts_are_told_with_their_reasons_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<int>("noConsent");
        QTest::addColumn<int>("notRecipient");
        QTest::addColumn<int>("remaining");
        QTest::addColumn<QString>("text");
        QTest::newRow("sent and left out")
            << 26 << 0 << QStringList() << 3 << 1 << 0
            << S("26 sent, 4 left out: 3 no valid consent, 1 no longer in the segment");
        // One cause for many rows is said once; the address in front of it is not part of it.
        QTest::newRow("failed with the peer's cause")
            << 0 << 5 << QStringList{S("a@example.org: Connection refused"), S("b@example.org: Connection refused")}
            << 0 << 0 << 0 << S("0 sent, 5 failed (Connection refused)");
        QTest::newRow("cut short")
            << 71 << 1 << QStringList{S("c@example.org: SMTP authentication failed: 535")} << 0 << 0 << 131
            << S("71 sent, 1 failed (SMTP authentication failed: 535), 131 remaining");
    }
    void counts_are_told_with_their_reasons() {
        QFETCH(int, sent);
        QFETCH(int, failed);
        QFETCH(QStringList, errors);
        QFETCH(int, noConsent);
        QFETCH(int, notRecipient);
        QFETCH(int, remaining);
        RunSummary summary;
        summary.sent = sent;
        summary.failed = failed;
        summary.add_errors(errors);
        summary.left_out_no_consent = noConsent;
        summary.left_out_not_recipient = notRecipient;
        summary.remaining = remaining;
        summary.has_segment = true;
        QTEST(summary.counts_text(), "text");
    }

    // A weekly run against the local SMTP server, cut short by the daily limit, with a row left out: its report
    // reaches the main window from the scheduler's thread. The notice shows it within its room and whole in its
    // tooltip, it stays until read (a click shows every unread one in full), and the Campaigns list shows the run
    // as partly sent without a Refresh.
    void a_scheduled_run_is_reported_and_the_list_follows() {
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        for (int i = 0; i < 5; ++i)
            test::addSubscriber(*session, QStringLiteral("friend%1@example.org").arg(i));
        const qint64 quiet = test::addSubscriber(*session, S("quiet@example.org"), false);
        const qint64 c = test::addCampaign(*session, S("Weekly news"));
        DeliveryLog leftOver(c, quiet); // queued by an earlier run, before consent was withdrawn
        BaseRepository<DeliveryLog>(*session).create(leftOver);
        DateTime due = DateTime::now().addSecs(3600); // set again below, once the window is open
        session->exec("UPDATE campaigns SET status = 'scheduled', scheduled_for = ? WHERE id = ?", due, c);
        ScheduledCampaign weekly(c, due, S("UTC"), RecurrenceType::WEEKLY);
        BaseRepository<ScheduledCampaign>(*session).create(weekly);
        session->commit();
        get_email_provider()->get_services()->rate_limiter->restore_state(97, DateTime::now()); // 3 left today

        MainWindow window(nullptr, {}, {}, MainWindow::Writers::WHEN_TOLD);
        window.resize(1000, 640);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window._switch_view(MainWindow::VIEW_CAMPAIGNS);
        CampaignListView* list = window.campaign_view();
        QCOMPARE(statusShown(list, c), S("Scheduled"));
        // Due a few seconds after the scheduler starts, however long the window took to open: not yet overdue
        // at the start-up check.
        due = DateTime::now().addSecs(6);
        session->exec("UPDATE campaigns SET scheduled_for = ? WHERE id = ?", due, c);
        session->exec("UPDATE scheduled_campaigns SET scheduled_time = ? WHERE campaign_id = ?", due, c);
        session->commit();
        window.start_writers();

        RunReportNotice* notice = window.run_report_notice();
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 40000);
        QCOMPARE(server.messages().size(), qsizetype(3));
        const QString report = S("Scheduled run of 'Weekly news' was cut short: Daily rate limit reached: 3 sent, "
                                 "2 remaining, 1 left out: 1 no valid consent. Retry Send sends the rest");
        QCOMPARE(notice->unread(), QStringList{report});
        QCOMPARE(statusShown(list, c), S("Partly sent (3 of 5)"));
        // The next weekly run is booked after the report: the list follows that too, without a Refresh.
        const QString nextWeek = CampaignTableModel::format_time(due.addSecs(7 * 24 * 3600));
        QTRY_COMPARE(shown(list, c, CampaignColumn::SCHEDULED).toString(), nextWeek + S(" (weekly)"));
        QVERIFY(shown(list, c, CampaignColumn::SCHEDULED, Qt::ToolTipRole).toString().startsWith(S("Next run booked for ") + nextWeek));
        QVERIFY2(notice->text().contains(QChar(0x2026)), qPrintable(notice->text())); // shortened, not cut
        QVERIFY(notice->toolTip().contains(S("1 left out: 1 no valid consent")));
        QVERIFY(notice->geometry().right() < window.count_label()->geometry().left());
        window.grab().save(S(VONNEL_BINARY_DIR "/run_report_notice.png"));

        RunReports::instance()->post(c, S("Scheduled run of 'Weekly news' did not send: Email provider not configured"));
        QTRY_COMPARE(notice->unread().size(), 2);
        auto box = test::answerNextBox(QMessageBox::Ok);
        QTest::mouseClick(notice, Qt::LeftButton);
        QVERIFY(box->seen);
        QVERIFY(box->text.contains(report));
        QVERIFY(box->text.contains(S("Email provider not configured")));
        QVERIFY(notice->unread().isEmpty());
        QVERIFY(!notice->isVisible());

        // A status message longer than its room is whole in its tooltip.
        window.statusBar()->showMessage(report);
        bool whole = false;
        for (QLabel* label : window.statusBar()->findChildren<QLabel*>())
            whole = whole || label->toolTip().contains(S("Retry Send sends the rest"));
        QVERIFY(whole);
        window.close();
    }

    // A send whose final status could not be written (a full disk) leaves its campaign "sending" while the retry
    // waits. When the disk has room again at a normal exit, the exit writes it, so the next start does not take
    // the campaign for one a crash cut off.
    void a_normal_exit_writes_the_status_still_waiting() {
        test::FullDisk disk; // before any connection is opened, so that every one writes through it
        test::TempDatabase db;
        auto session = db.session();
        auto window = std::make_unique<MainWindow>(); // its start-up recovery is over before the send "ends"
        const qint64 c = addCampaign(*session, "Harvest", "sending");
        disk.fill();
        auto writer = db.session();
        QVERIFY(!CampaignStatusRetry::store(*writer, c, S("failed")));
        QVERIFY(CampaignStatusRetry::is_pending(c));
        disk.free();
        window->close(); // before the retry's own timer comes round
        window.reset();
        QVERIFY(!CampaignStatusRetry::is_pending(c));
        QCOMPARE(BaseRepository<Campaign>(*session).get_by_id(c)->status(), S("failed"));
        for (const InterruptedSend& s : InterruptedSendRecovery::recover(*session))
            QVERIFY2(!s.was_sending, qPrintable(s.campaign_name));
    }
};

QTEST_MAIN(TestRunReports)
#include "test_run_reports.moc"
