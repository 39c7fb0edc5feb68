/*
 * Checks who may take a campaign for sending: a person by hand, a scheduled run, or a due campaign
 * without a live run row. The cases put a campaign, and where needed a run, into a given status,
 * make the claim and read the rows back from the database. A claim that succeeds must leave the
 * campaign as "sending", and a refused one must leave its status as it was. The data tables hold
 * the rules, one combination per row.
 */
#include "models/campaign.h"
#include "models/database.h"
#include "repositories/base_repository.h"
#include "services/campaign_claim.h"
#include "support/temp_database.h"

#include <QtTest>

using namespace vonnel;

namespace {

// A fresh database for each data row. The session is made from db, so db has to be declared first.
struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    qint64 campaign(const QString& status) {
        Campaign c(QStringLiteral("Appeal"), QStringLiteral("Hello"), QStringLiteral("<p>Hello</p>"));
        BaseRepository<Campaign>(*session).create(c);
        // The status is written with plain SQL after create(), so a case can start from any status
        // without going through the steps that normally lead to it.
        session->exec("UPDATE campaigns SET status = ? WHERE id = ?", status, *c.id);
        session->commit();
        return *c.id;
    }
    qint64 run(qint64 campaign_id, const QString& status, const QString& recurrence = QStringLiteral("once")) {
        const DateTime now = DateTime::now();
        session->exec("INSERT INTO scheduled_campaigns (campaign_id, scheduled_time, timezone, recurrence_type, "
                      "status, is_active, created_at, updated_at) VALUES (?, ?, 'UTC', ?, ?, 1, ?, ?)",
                      campaign_id, now, recurrence, status, now, now);
        session->commit();
        // Ids grow with each insert and the database belongs to this case alone, so the highest id
        // is the row just added.
        return session->scalarInt("SELECT max(id) FROM scheduled_campaigns").value_or(0);
    }
    QString status(qint64 campaign_id) {
        // Reads the row anew, so the check sees what the claim wrote and not a cached object. An
        // empty result means that the row does not exist.
        auto q = session->query("SELECT status FROM campaigns WHERE id = ?", campaign_id);
        return q.next() ? q.toText(0) : QString();
    }
    QString runStatus(qint64 run_id) {
        auto q = session->query("SELECT status FROM scheduled_campaigns WHERE id = ?", run_id);
        return q.next() ? q.toText(0) : QString();
    }
};

} // namespace

// Every road claims through one service: only the statement that changed the campaign's row lets a send go on.
class TestCampaignClaim : public QObject {
    Q_OBJECT
private slots:
    void by_hand_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("failuresOnly");
        QTest::addColumn<bool>("claimed");
        QTest::addColumn<QString>("pendingRunAfter");
        // A full send that is claimed cancels the pending run, as otherwise the campaign would go
        // out again at its scheduled time. A refused claim leaves the run alone.
        QTest::newRow("draft") << "draft" << false << true << "cancelled";
        QTest::newRow("scheduled") << "scheduled" << false << true << "cancelled";
        QTest::newRow("failed") << "failed" << false << true << "cancelled";
        QTest::newRow("already sending") << "sending" << false << false << "pending";
        QTest::newRow("sent, all again") << "sent" << false << false << "pending";
        // Resending only the failures is open to a "sent" campaign and closed to a "failed" one,
        // the reverse of a full send. It also leaves the pending run in place.
        QTest::newRow("sent, failures only") << "sent" << true << true << "pending";
        QTest::newRow("failed, failures only") << "failed" << true << false << "pending";
    }
    void by_hand() {
        QFETCH(QString, status);
        QFETCH(bool, failuresOnly);
        QFETCH(bool, claimed);
        QFETCH(QString, pendingRunAfter);
        Stand st;
        const qint64 c = st.campaign(status);
        const qint64 run = st.run(c, QStringLiteral("pending"));
        const CampaignClaim::Result r = CampaignClaim::for_send_by_hand(*st.session, c, failuresOnly);
        QCOMPARE(r.claimed, claimed);
        // The earlier status is reported for refused claims too, and the refusal text below quotes
        // it.
        QCOMPARE(r.previous_status, status);
        QCOMPARE(st.status(c), claimed ? QStringLiteral("sending") : status);
        QCOMPARE(st.runStatus(run), pendingRunAfter);
        QCOMPARE(r.refusal,
                 claimed ? QString() : QStringLiteral("The campaign is \"%1\" and cannot be sent now").arg(status));
        // A second claim of the same campaign never passes while the first holds it.
        if (claimed)
            QVERIFY(!CampaignClaim::for_send_by_hand(*st.session, c, failuresOnly).claimed);
    }

    void by_hand_of_a_campaign_that_is_gone() {
        Stand st;
        // The new database holds no campaigns, so id 99 matches nothing. The refusal must say so
        // instead of quoting an empty status.
        const CampaignClaim::Result r = CampaignClaim::for_send_by_hand(*st.session, 99, false);
        QVERIFY(!r.claimed);
        QCOMPARE(r.refusal, QStringLiteral("Campaign 99 no longer exists"));
    }

    void scheduled_run_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("runStatus"); // empty: no run row
        QTest::addColumn<bool>("claimed");
        // Both sides have to agree: the campaign must still be "scheduled" and its run must not
        // have been cancelled. Either change, made between planning and sending, stops the send.
        QTest::newRow("executing run") << "scheduled"
                                       << "executing" << true;
        QTest::newRow("run cancelled meanwhile") << "scheduled"
                                                 << "cancelled" << false;
        QTest::newRow("set back to draft") << "draft"
                                           << "executing" << false;
        QTest::newRow("no run row") << "scheduled"
                                    << "" << true;
    }
    void scheduled_run() {
        QFETCH(QString, status);
        QFETCH(QString, runStatus);
        QFETCH(bool, claimed);
        Stand st;
        const qint64 c = st.campaign(status);
        // Run id 0 stands for no run row; the claim then rests on the campaign's status alone.
        const qint64 run = runStatus.isEmpty() ? 0 : st.run(c, runStatus);
        QCOMPARE(CampaignClaim::for_scheduled_run(*st.session, c, run), claimed);
        QCOMPARE(st.status(c), claimed ? QStringLiteral("sending") : status);
    }

    void due_without_a_schedule_row_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("dueInSeconds");
        QTest::addColumn<QString>("runStatus"); // empty: no run row
        QTest::addColumn<bool>("claimed");
        // The offset is in seconds from now, so -60 was due a minute ago and 600 is ten minutes
        // ahead.
        QTest::newRow("due") << "scheduled" << -60 << "" << true;
        QTest::newRow("not due yet") << "scheduled" << 600 << "" << false;
        QTest::newRow("set back to draft") << "draft" << -60 << "" << false;
        // A pending or executing run will send the campaign itself, so claiming it here as well
        // could send it twice. A cancelled run no longer will, so it does not block the claim.
        QTest::newRow("a run of it is pending") << "scheduled" << -60 << "pending" << false;
        QTest::newRow("a run of it is executing") << "scheduled" << -60 << "executing" << false;
        QTest::newRow("its run was cancelled") << "scheduled" << -60 << "cancelled" << true;
    }
    void due_without_a_schedule_row() {
        QFETCH(QString, status);
        QFETCH(int, dueInSeconds);
        QFETCH(QString, runStatus);
        QFETCH(bool, claimed);
        Stand st;
        const qint64 c = st.campaign(status);
        // Sets the due time on the campaign itself, which is what this claim goes by; the time in
        // a run row is just the moment it was inserted.
        st.session->exec("UPDATE campaigns SET scheduled_for = ? WHERE id = ?", DateTime::now().addSecs(dueInSeconds),
                         c);
        st.session->commit();
        if (!runStatus.isEmpty())
            st.run(c, runStatus);
        QCOMPARE(CampaignClaim::for_due_unscheduled(*st.session, c), claimed);
        QCOMPARE(st.status(c), claimed ? QStringLiteral("sending") : status);
    }
};

QTEST_GUILESS_MAIN(TestCampaignClaim)
#include "test_campaign_claim.moc"
