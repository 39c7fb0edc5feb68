/*
 * Drives the sync and simulate dialogs through their real buttons, with a temporary database
 * behind them and a local HTTP server in place of SendGrid. For each test, init starts that server
 * and points the client at it through an environment variable, and the test scripts the replies it
 * needs. Data supplies the committed rows, the stored key and the campaign list handed to a
 * dialog. The dialogs run their work in a worker and report through modal boxes, so an answer to
 * the expected box is armed before the button is clicked. Results are then read from the box text,
 * the dialog result and the tables.
 */
#include "services/credential_store.h"
#include "services/sendgrid/client_config.h"
#include "support/delivery_rows.h"
#include "support/layout_check.h"
#include "support/memory_keychain.h"
#include "support/sendgrid_standin.h"
#include "support/temp_database.h"
#include "ui/analytics/simulate_events_dialog.h"
#include "ui/analytics/sync_events_dialog.h"
#include "ui/modal_helper.h"
#include "utils/logging.h"
#include "vonnel_paths.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QtTest>

using namespace vonnel;
using namespace vonnel::test;
using Answer = SendGridStandin::Answer;

namespace {

const QString KEY = QStringLiteral("SG.dialog-key.secret");

QByteArray delivered(int n) {
    QByteArray body = "{\"messages\": [";
    for (int i = 0; i < n; ++i)
        body += (i ? "," : "") + QByteArray("{\"msg_id\": \"m") + QByteArray::number(i) + ".f\", \"to_email\": \"r" +
                QByteArray::number(i) + "@example.org\", \"status\": \"delivered\"}";
    return body + "]}";
}

// Member order matters here: the session is declared after the database, so it closes before the
// database goes, and the credential store is initialised from the keychain declared above it.
struct Data {
    TempDatabase db;
    std::unique_ptr<Session> s = db.session();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    CredentialStore credentials{keychain};
    std::vector<Campaign> campaigns;

    // Leaves one sent campaign with a delivery for each reader and a second one with neither
    // sender nor deliveries. Tests rely on that order: campaigns[0] is "First" and campaigns[1] is
    // "No sender".
    explicit Data(int readers = 6) {
        credentials.store(CredentialType::SENDGRID_API_KEY, KEY);
        const DateTime sent = DateTime::now().addDays(-1);
        const qint64 a = addCampaign(*s, QStringLiteral("First"), QStringLiteral("sent"), sent);
        // The nullopt leaves from_email null, which is what makes a sync pass over this campaign.
        const qint64 b = addCampaign(*s, QStringLiteral("No sender"), QStringLiteral("sent"), sent, std::nullopt);
        for (int i = 0; i < readers; ++i)
            addDelivery(*s, a, addSubscriber(*s, QStringLiteral("r%1@example.org").arg(i)), QStringLiteral("sent"),
                        QStringLiteral("m%1").arg(i), sent);
        // The sync worker opens its own connection, and that sees committed rows only.
        s->commit();
        // The campaign objects are filled from the stored rows, so the dialogs get the values as
        // the database holds them; the column numbers follow the SELECT list.
        for (qint64 id : {a, b}) {
            Campaign c;
            auto q = s->query("SELECT name, from_email, sent_at, created_at FROM campaigns WHERE id = ?", id);
            q.next();
            c.id = id;
            c.set_name(q.toText(0));
            c.set_from_email(q.toOptText(1));
            c.set_sent_at(q.toDateTime(2));
            c.created_at = q.toDateTime(3);
            campaigns.push_back(c);
        }
    }
    // A query that yields no value counts as 0.
    qint64 count(const char* sql) const { return s->scalarInt(sql).value_or(0); }
    qint64 events() const { return count("SELECT count(*) FROM email_events"); }
};

QPushButton* button(QWidget* w, const char* name) {
    return w->findChild<QPushButton*>(QLatin1String(name));
}

// The Cancel button is found by its standard role in the dialog's first button box, so it needs no
// object name.
QPushButton* cancelButton(QDialog* d) {
    return d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel);
}

} // namespace

class TestEventDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setup_logging(QStringLiteral("WARNING")); }

    void init() {
        // A new server for each test starts with no script and an empty request list, which the
        // tests that count requests depend on.
        m_standin = std::make_unique<SendGridStandin>();
        QVERIFY2(m_standin->isRunning(), qPrintable(m_standin->error()));
        // Must be set before a dialog starts a request, or the client would not address the local
        // server.
        qputenv(ClientConfig::BASE_URL_ENV, m_standin->baseUrl().toUtf8());
    }
    void cleanup() {
        // The variable goes first, so it does not outlive the server whose address it holds.
        qunsetenv(ClientConfig::BASE_URL_ENV);
        m_standin.reset();
    }

    void syncSummarySkipsCampaignsWithoutSender() {
        Data d;
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(200, delivered(4))});
        // Declared after Data, so the dialog is destroyed before the session and the credential
        // store it refers to.
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(test::layout_problems(&dialog), QStringList());
        QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/sync_events_dialog.png")));
        // Armed before the click because the box is modal: nothing after its exec would run until
        // someone answers it.
        auto box = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Sync Complete"));
        // Four of the six deliveries are in the reply, hence 4 events and 4 updates, and one of
        // the two campaigns has a sender.
        QCOMPARE(box->text, QStringLiteral("Sync completed!\n\nCampaigns synced: 1\nEvents created: 4\n"
                                           "Deliveries updated: 4"));
        // The dialog ends only after its summary box has been answered, so the result is waited
        // for.
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(d.count("SELECT count(*) FROM delivery_logs WHERE status = 'delivered'"), 4);
        QCOMPARE(m_standin->requests().size(), 1); // the campaign without a sender is not polled
    }

    // Five of the seven errors are listed and 7 - 5 = 2 are counted in the last line, while the
    // heading gives the full 7. The text is built by a static function, so neither a database nor
    // a server reply is involved.
    void syncSummaryListsFiveErrorsAndCountsTheRest() {
        SyncResult r;
        r.campaigns_synced = 2;
        for (int i = 1; i <= 7; ++i)
            r.errors << QStringLiteral("C%1: boom").arg(i);
        QCOMPARE(SyncEventsDialog::summary_text(r),
                 QStringLiteral("Sync completed!\n\nCampaigns synced: 2\nEvents created: 0\nDeliveries updated: 0\n\n"
                                "Errors (7):\n  - C1: boom\n  - C2: boom\n  - C3: boom\n  - C4: boom\n  - C5: boom\n"
                                "  ... and 2 more"));
    }

    // A campaign named after the Activity API is no plan limitation: only the poller's refusal status is.
    void syncLimitedComesFromTheRefusalNotFromWords() {
        Data d;
        d.campaigns[0].set_name(QStringLiteral("Activity API authorization test"));
        // A 401 is a rejected key. The campaign's name carries the words of a plan refusal, so a
        // dialog that searched the error text would take the wrong branch here.
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(401, "{}")});
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        QSignalSpy authFailed(&dialog, &SyncEventsDialog::auth_failed);
        dialog.show();
        auto box = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Sync Failed"));
        QVERIFY(box->text.contains(
            QLatin1String("  - Activity API authorization test: Authentication failed - check API key")));
        QCOMPARE(authFailed.count(), 0);
        // A failed sync leaves the dialog open, so it is closed before the second one is shown.
        dialog.reject();

        // The same campaigns with a 403 take the other branch: the box is titled "Sync Limited"
        // and auth_failed is emitted once.
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(403, "{}")});
        SyncEventsDialog refused(*d.s, d.campaigns, nullptr, &d.credentials);
        QSignalSpy refusedSpy(&refused, &SyncEventsDialog::auth_failed);
        refused.show();
        auto limited = answerNextBox();
        button(&refused, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(limited->seen, 10000);
        QCOMPARE(limited->title, QStringLiteral("Sync Limited"));
        QTRY_COMPARE(refusedSpy.count(), 1);
    }

    // Every request refused: the summary says the sync failed, the dialog stays for another try, and a later
    // good run completes. One campaign answered is a completed sync that lists the other's error.
    void aSyncThatSyncedNothingIsAFailure_data() {
        // The reply body "down" appears in the 500 row's error, while the 401 row has a fixed text
        // that ignores the body.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error") << 500 << QStringLiteral("API error: 500 - down");
        QTest::newRow("rejected key") << 401 << QStringLiteral("Authentication failed - check API key");
    }
    void aSyncThatSyncedNothingIsAFailure() {
        QFETCH(int, status);
        QFETCH(QString, error);
        Data d;
        // The copy keeps the id and the sender of "First" and differs in name alone, so there are
        // two campaigns to poll and their errors can be told apart. "No sender" adds no error.
        Campaign second = d.campaigns[0];
        second.set_name(QStringLiteral("Second"));
        d.campaigns.push_back(second);
        // One scripted answer serves both requests, as the two errors in the summary show.
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(status, "down")});
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        QSignalSpy authFailed(&dialog, &SyncEventsDialog::auth_failed);
        dialog.show();
        auto box = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Sync Failed"));
        QCOMPARE(box->text, QStringLiteral("Sync failed: no campaign could be synced.\n\nCampaigns synced: 0\n"
                                           "Events created: 0\nDeliveries updated: 0\n\nErrors (2):\n"
                                           "  - First: %1\n  - Second: %1")
                                .arg(error));
        // The button comes back once the run has ended, so waiting for it also waits out the
        // worker.
        QTRY_VERIFY(button(&dialog, "syncNowButton")->isEnabled());
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/sync_events_failed.png")));
        QCOMPARE(dialog.result(), int(QDialog::Rejected)); // not ended: still open
        // The second group box holds the progress display, which is hidden again after a failed
        // run.
        QVERIFY(!dialog.findChildren<QGroupBox*>().at(1)->isVisible());
        QCOMPARE(authFailed.count(), 0);

        // The answers are used in order: the 200 goes to "First" and the error to "Second", giving
        // one campaign synced, four events and one error.
        m_standin->script(QStringLiteral("GET /v3/messages"),
                          {Answer::of(200, delivered(4)), Answer::of(status, "down")});
        auto retry = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(retry->seen, 10000);
        QCOMPARE(retry->title, QStringLiteral("Sync Complete"));
        QVERIFY2(retry->text.startsWith(QStringLiteral("Sync completed!\n\nCampaigns synced: 1\nEvents created: 4\n")),
                 qPrintable(retry->text));
        QVERIFY(retry->text.endsWith(QStringLiteral("Errors (1):\n  - Second: ") + error));
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Cancel asks the worker to stop; the dialog stays until it has ended, and nothing is kept.
    void syncCancelWaitsForTheWorkerAndKeepsNothing() {
        Data d;
        Campaign second = d.campaigns[0];
        second.set_name(QStringLiteral("Second"));
        d.campaigns.push_back(second);
        // The last argument stalls the reply for 20 seconds, so the worker is still waiting when
        // Cancel is clicked.
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(200, delivered(4), 20)});
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        dialog.show();
        button(&dialog, "syncNowButton")->click();
        // Without this wait the click could reach the dialog before there is a worker to stop.
        QTRY_VERIFY(dialog.is_running());
        cancelButton(&dialog)->click();
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.is_running());
        QVERIFY(!cancelButton(&dialog)->isEnabled());
        // Escape normally rejects a QDialog at once; during a run it must not, or the dialog would
        // go while its worker is still busy.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isVisible());
        // The waiting request is abandoned: the dialog closes long before the provider's 20 s stall ends.
        QElapsedTimer waited;
        waited.start();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 15000);
        // Well under the 20 s stall, so a pass shows that the request was dropped and not waited
        // out. The wait above allows 15 s, which lets a slow close reach this check.
        QVERIFY(waited.elapsed() < 10000);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(d.events(), 0);
        // All deliveries still stand at "sent", so no update was kept either.
        QCOMPARE(d.count("SELECT count(*) FROM delivery_logs WHERE status <> 'sent'"), 0);
    }

    // A run that fails as a whole is reported and rolled back; the dialog stays for another try.
    void syncErrorIsReportedAndTheDialogStays() {
        Data d;
        m_standin->script(QStringLiteral("GET /v3/messages"), {Answer::of(200, delivered(2))});
        // The worker opens its own connection: a database whose folder has gone cannot be opened.
        QVERIFY(QDir(d.db.dirPath()).removeRecursively());
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        dialog.show();
        auto box = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Sync Error"));
        // Only the fixed opening is compared, since the database's own error text follows it.
        QVERIFY(box->text.startsWith(QStringLiteral("An error occurred during sync:\n\n")));
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY(button(&dialog, "syncNowButton")->isEnabled());
        QVERIFY(!dialog.findChildren<QGroupBox*>().at(1)->isVisible()); // the Progress group
    }

    void syncWithoutKeyWarns() {
        Data d;
        // Takes away the key that Data stored, so the run must stop before it starts.
        d.credentials.delete_(CredentialType::SENDGRID_API_KEY);
        SyncEventsDialog dialog(*d.s, d.campaigns, nullptr, &d.credentials);
        dialog.show();
        auto box = answerNextBox();
        button(&dialog, "syncNowButton")->click();
        // Checked without waiting: the missing key is found inside the click handler, so the box
        // has been answered by the time click() returns.
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("API Key Required"));
        QVERIFY(!dialog.is_running());
        QCOMPARE(m_standin->requests().size(), 0);
    }

    void simulationDialogLayoutAndConfig() {
        Data d;
        SimulateEventsDialog dialog(*d.s, d.campaigns);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(test::layout_problems(&dialog), QStringList());
        QVERIFY(dialog.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/simulate_events_dialog.png")));
        auto* box = dialog.findChild<QComboBox*>(QStringLiteral("campaignBox"));
        // The entry shows the date alone, the first ten characters of the stored timestamp.
        QCOMPARE(box->itemText(0),
                 QStringLiteral("First (sent: %1)").arg(d.campaigns[0].sent_at()->toDbString().left(10)));
        const SimulationConfig c = dialog.config();
        // QCOMPARE compares doubles with a small tolerance, so a percentage divided by 100, such
        // as 95.0 / 100, passes in spite of rounding.
        QCOMPARE(c.delivery_rate, 0.95);
        QCOMPARE(c.open_rate, 0.25);
        QCOMPARE(c.click_rate, 0.1);
        QCOMPARE(c.bounce_rate, 0.02);
        QCOMPARE(c.spam_report_rate, 0.001);
        QCOMPARE(c.event_delay_ms, 50);
    }

    // A rate reads "95.0%" as the cards write one, on a computer whose locale writes "95,0".
    void simulationRatesAreWrittenAsTheCardsWriteThem() {
        // A default-constructed QLocale copies the current default, kept here to be put back.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        Data d;
        SimulateEventsDialog dialog(*d.s, d.campaigns);
        // Widgets take the default locale when they are built, so it can be restored now. Doing it
        // before the checks keeps a failed one from leaving German set for later tests.
        QLocale::setDefault(before);
        QCOMPARE(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("deliveryRate"))->text(), QStringLiteral("95.0%"));
        QCOMPARE(dialog.findChild<QDoubleSpinBox*>(QStringLiteral("openRate"))->text(), QStringLiteral("25.0%"));
    }

    void simulationCancelWaitsAndKeepsNothing() {
        // 200 deliveries with 20 ms between events make a run of some seconds, long enough for
        // Cancel to land in the middle.
        Data d(200);
        SimulateEventsDialog dialog(*d.s, d.campaigns);
        dialog.set_event_delay_ms(20);
        dialog.show();
        button(&dialog, "simulateButton")->click();
        auto* bar = dialog.findChild<QProgressBar*>();
        // Progress above zero means that work had been done, so the zero events at the end show it
        // was undone.
        QTRY_VERIFY(bar->value() > 0);
        cancelButton(&dialog)->click();
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 15000);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(d.events(), 0);
    }

    void simulationErrorIsReportedAndTheDialogStays() {
        Data d;
        // The session is already open, so Data stays usable while the run that starts now fails on
        // its database.
        QVERIFY(QDir(d.db.dirPath()).removeRecursively());
        SimulateEventsDialog dialog(*d.s, d.campaigns);
        dialog.show();
        auto box = answerNextBox();
        button(&dialog, "simulateButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->seen, 10000);
        QCOMPARE(box->title, QStringLiteral("Simulation Error"));
        QVERIFY(box->text.startsWith(QStringLiteral("An error occurred during simulation:\n\n")));
        QVERIFY(dialog.isVisible());
        QTRY_VERIFY(button(&dialog, "simulateButton")->isEnabled());
    }

    // The reset is confirmed first; declined, nothing runs; accepted, the earlier simulation is replaced.
    void resetIsConfirmed() {
        Data d;
        // Runs the dialog once from start to end. The confirm answer counts only when reset is
        // true; without it no question is expected and the run must complete.
        auto run = [&](bool reset, QMessageBox::StandardButton confirm) {
            SimulateEventsDialog dialog(*d.s, d.campaigns);
            // The fixed seed makes two runs over the same rows draw the same events, which the
            // last check depends on.
            dialog.set_seed(3);
            dialog.set_event_delay_ms(0);
            dialog.findChild<QCheckBox*>(QStringLiteral("resetBox"))->setChecked(reset);
            dialog.show();
            std::shared_ptr<BoxSeen> question;
            if (reset)
                question = answerNextBox(confirm);
            auto summary = std::make_shared<BoxSeen>();
            if (!reset || confirm == QMessageBox::Yes) {
                // The confirmation question is a QMessageBox too. The handler passes over it, and
                // over any box during the run, so that the answer armed above deals with the
                // question and this one with the summary.
                onNextModal<QMessageBox>([summary, &dialog](QMessageBox* b) {
                    if (dialog.is_running() || b->windowTitle() != QLatin1String("Simulation Complete"))
                        return;
                    summary->seen = true;
                    b->accept();
                });
            }
            button(&dialog, "simulateButton")->click();
            if (reset)
                QTRY_VERIFY(question->seen);
            if (!reset || confirm == QMessageBox::Yes)
                QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 10000);
            else
                QVERIFY(!dialog.is_running());
        };
        // The first run draws events for the six deliveries and moves at least one of them on from
        // "sent".
        run(false, QMessageBox::NoButton);
        const qint64 first = d.events();
        QVERIFY(first > 0);
        QCOMPARE(d.count("SELECT count(*) FROM delivery_logs WHERE status = 'sent'") < 6, true);
        run(true, QMessageBox::No);
        QCOMPARE(d.events(), first);
        run(true, QMessageBox::Yes);
        // The rows were put back to "sent" and drawn again with the same seed: the same number of events.
        QCOMPARE(d.events(), first);
    }

private:
    // Held by pointer so that init can build a new server and cleanup can end it between tests.
    std::unique_ptr<SendGridStandin> m_standin;
};

QTEST_MAIN(TestEventDialogs)
#include "test_event_dialogs.moc"
