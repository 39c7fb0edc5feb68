#include "models/delivery_log.h"
#include "models/scheduled_campaign.h"
#include "services/scheduler/campaign_scheduler.h"
#include "support/temp_database.h"
#include "ui/scheduling/scheduled_send_fixture.h"

#include <QProcess>
#include <QtTest>

using namespace vonnel;

namespace {

// Runs the built program on the database until it closes itself after ms.
int runProgram(const QString& dbPath, const QString& workDir, int ms, QString* output) {
    QProcess p;
    p.setProgram(QStringLiteral(VONNEL_APP_EXECUTABLE));
    p.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DB_PATH"), dbPath);
    env.remove(QStringLiteral("DATABASE_URL"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VONNEL_AUTO_DISMISS_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("VONNEL_EXIT_AFTER_MS"), QString::number(ms));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start();
    if (!p.waitForFinished(ms + 60000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

} // namespace

// The real program, started on a database with a campaign due in 20 s, sends it once through the local SMTP
// server; a second start sends nothing again.
class TestScheduledSendProgram : public QObject {
    Q_OBJECT
private slots:
    void sendsDueCampaignOnceAcrossRestarts() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
            qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").startsWith(QLatin1String("disabled")))
            QSKIP("the program reads the SMTP password from the Secret Service; run under scripts/test");
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::TempDatabase db;
        test::configureSmtpProvider(server);
        QVERIFY(get_credential_store()->is_secure());
        get_settings_manager()->set_setup_complete(true);
        get_settings_manager()->sync();

        auto session = db.session();
        test::addSubscriber(*session, QStringLiteral("ada@example.org"));
        test::addSubscriber(*session, QStringLiteral("bob@example.org"));
        test::addSubscriber(*session, QStringLiteral("nope@example.org"), false);
        const qint64 campaignId = test::addCampaign(*session, QStringLiteral("Spring appeal"));
        qint64 scheduleId = 0;
        {
            CampaignScheduler scheduler(*session, SchedulerConfig(), [](qint64) {});
            scheduleId = *scheduler.schedule_campaign(campaignId, DateTime::now().addSecs(20)).id;
        }
        session->commit();

        QString out;
        QCOMPARE(runProgram(db.path(), db.dirPath(), 45000, &out), 0);
        const auto received = test::receivedPerAddress(server);
        if (received.size() != 2)
            qInfo().noquote() << out; // the program's log says why
        QCOMPARE(received.value(QStringLiteral("ada@example.org")), 1);
        QCOMPARE(received.value(QStringLiteral("bob@example.org")), 1);
        QCOMPARE(received.size(), 2);

        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs WHERE campaign_id = ? AND status = 'sent'",
                                    campaignId)
                     .value_or(-1),
                 2);
        {
            auto q = session->query("SELECT status FROM scheduled_campaigns WHERE id = ?", scheduleId);
            QVERIFY(q.next());
            QCOMPARE(q.toText(0), QStringLiteral("completed"));
        }
        {
            auto q = session->query("SELECT status FROM campaigns WHERE id = ?", campaignId);
            QVERIFY(q.next());
            QCOMPARE(q.toText(0), QStringLiteral("sent"));
        }
        QCOMPARE(session->scalarInt("SELECT count(*) FROM schedule_execution_history WHERE scheduled_campaign_id = ?",
                                    scheduleId)
                     .value_or(-1),
                 1);

        // Long enough for the 30-second checker to run at least once.
        QCOMPARE(runProgram(db.path(), db.dirPath(), 35000, &out), 0);
        QCOMPARE(server.messages().size(), 2);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM delivery_logs").value_or(-1), 2);
    }
};

QTEST_MAIN(TestScheduledSendProgram)
#include "test_scheduled_send_program.moc"
