/*
 * Drives a send from the campaign editor through to a local SMTP server or to a refused send
 * check, and looks at what reaches the server, the database, the Campaigns page and the status
 * bar. The dialogs are modal, so a test first arms a handler for the next dialog, then makes the
 * click that opens it, and reads the results once that click has returned. Handlers nest the same
 * way, from editor to send dialog to confirmation box. The email provider, scheduler and rate
 * limiters are shared by the whole process, so cleanup() resets them after each test.
 */
#include "services/credential_store.h"
#include "vonnel_paths.h"
#include "services/email_provider.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/campaigns/campaign_list_view.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/main_window.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/scheduled_send_fixture.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/token_editor_widget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Fills a confirmed template so that nothing is left unfilled.
void fillMinimal(CampaignEditorDialog& editor) {
    editor.name_edit()->setText(S("Harbour News"));
    // The signal is emitted directly, as if the user had confirmed the template in the gallery. It
    // comes before set_values() because the token values belong to the template chosen here.
    emit editor.gallery()->template_confirmed(*find_builtin_template(S("Blank - Minimal")));
    editor.token_editor()->set_values(
        {{S("custom_content"), S("<p>Hello {{first_name}}</p>")}, {S("subject_line"), S("Harbour news")}});
    editor.from_email_edit()->setText(S("news@charity.org"));
}

// Runs fn on the send dialog once it is open, then closes it when no send is running any more.
void onSendDialog(std::function<void(SendCampaignDialog*)> fn) {
    // fn is copied into the handler, since the dialog opens only after this function has returned.
    test::onNextModal<SendCampaignDialog>([fn](SendCampaignDialog* d) {
        fn(d);
        // fn may return while a send is still running, so the dialog is polled every 50 ms instead
        // of being closed at once. The timer is a child of the dialog and goes with it. If fn
        // starts no send, the first tick closes the dialog.
        auto* poll = new QTimer(d);
        QObject::connect(poll, &QTimer::timeout, d, [d, poll] {
            if (!d->is_sending()) {
                poll->stop();
                d->reject();
            }
        });
        poll->start(50);
    });
}

test::SmtpTestServer::Options serverOptions(bool refusing) {
    auto options = test::smtpServerOptions();
    // The subscribers in this file all have example.org addresses, so this one setting refuses
    // every recipient.
    if (refusing)
        options.rejectRecipient = S("example.org");
    return options;
}

// What a main window needs to send from the editor: a local SMTP server (refusing every recipient, or not) as
// the configured provider, and a database with one consenting subscriber.
struct WindowStand {
    // The order of the members matters: the session is opened from db, so db must be built before
    // it and destroyed after it.
    test::SmtpTestServer server;
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    // The server has to exist before configureSmtpProvider() can point the settings at it. A test
    // still has to check isRunning() itself, as a constructor cannot fail a Qt test.
    explicit WindowStand(bool refusing) : server(serverOptions(refusing)) {
        test::configureSmtpProvider(server);
        get_settings_manager()->set_setup_complete(true);
        test::addSubscriber(*session, S("ann@example.org"));
    }
};

} // namespace

class TestCampaignEditorSend : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test and after each data row, also when the test stopped early
    // at a failed check. Without it, the provider set up for one local server would still be there
    // when the next test starts its own.
    void cleanup() {
        reset_scheduler_for_testing();
        RateLimiterRegistry::instance().clear();
        reset_email_provider();
    }

    void send_now_goes_through_the_configured_smtp_server() {
        test::SmtpTestServer server(test::smtpServerOptions());
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        test::configureSmtpProvider(server);
        test::TempDatabase db;
        auto session = db.session();
        test::addSubscriber(*session, S("ann@example.org"));
        test::addSubscriber(*session, S("bo@example.org"));
        // This subscriber is added with false and must get no mail; the address check further down
        // relies on it.
        test::addSubscriber(*session, S("no@example.org"), false);

        CampaignEditorDialog editor(*session);
        fillMinimal(editor);
        // Starts as false, so the test also fails if the send dialog never opens.
        bool sendable = false;
        onSendDialog([&sendable](SendCampaignDialog* d) {
            sendable = d->send_button()->isEnabled();
            // Armed before the click, because the click opens the confirmation box and does not
            // return until that is answered.
            test::answerNextBox(QMessageBox::Yes);
            d->send_button()->click();
        });
        QSignalSpy saved(&editor, &CampaignEditorDialog::campaign_saved);
        editor.send_button()->click();
        QVERIFY(sendable);
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(saved.size(), 1);
        const QMap<QString, int> received = test::receivedPerAddress(server);
        // QMap returns its keys in ascending order, so the expected list can be fixed whatever
        // order the mails arrived in.
        QCOMPARE(received.keys(), (QStringList{S("ann@example.org"), S("bo@example.org")}));
        const qint64 id = *editor.campaign()->id;
        QCOMPARE(session->scalarInt("SELECT count(*) FROM campaigns WHERE id = ? AND status = 'sent'", id).value_or(0),
                 1);
        // at(0) needs at least one message; the address check above has already ended the test if
        // there was none.
        const QString first = QString::fromUtf8(server.messages().at(0).content);
        QVERIFY2(first.contains(S("Subject: Harbour news")), qPrintable(first.left(400)));
    }

    // A send from the editor that does not end in success leaves the editor open; however it is then closed, the
    // Campaigns page shows the campaign as the send left it.
    void closing_the_editor_after_a_send_refreshes_the_campaign_list() {
        WindowStand st(true);
        QVERIFY2(st.server.isRunning(), qPrintable(st.server.error()));
        Session* session = st.session.get();
        MainWindow window;
        CampaignListView* page = window.campaign_view();
        // The page is read once before the send, so the later count of 1 can only come from a
        // refresh.
        QCOMPARE(page->count_text(S("Total")), S("0"));

        bool editorOpenAfterSend = false;
        test::onNextModal<CampaignEditorDialog>(
            [&editorOpenAfterSend](CampaignEditorDialog* editor) {
                fillMinimal(*editor);
                onSendDialog([](SendCampaignDialog* d) {
                    test::answerNextBox(QMessageBox::Yes);
                    d->send_button()->click();
                });
                editor->send_button()->click();
                // Read before reject(), which would hide the editor in any case.
                editorOpenAfterSend = editor->isVisible();
                editor->reject();
            },
            10000);
        // Returns once the handler above has closed the editor, so the checks below see the
        // finished state.
        window._on_new_campaign();
        QVERIFY(editorOpenAfterSend);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM campaigns WHERE status = 'failed'").value_or(0), 1);
        QCOMPARE(page->count_text(S("Total")), S("1"));
        QCOMPARE(page->count_text(S("Failed")), S("1"));
        window.close();
    }

    // The status bar keeps what the send did, not that the campaign was saved, whether the send went well (the
    // editor closes) or not (the editor stays until closed).
    void after_send_now_the_status_bar_tells_the_send_data() {
        // Qt Test runs this slot first, then the test of the same name once for each row.
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("message");
        QTest::newRow("sent") << false << S("Campaign sent successfully!");
        // WindowStand adds one subscriber, and the server refuses that one: hence 0 sent and 1
        // failed.
        QTest::newRow("refused") << true << S("Campaign send completed with errors: 0 sent, 1 failed");
    }
    void after_send_now_the_status_bar_tells_the_send() {
        QFETCH(bool, refused);
        QFETCH(QString, message);
        WindowStand st(refused);
        QVERIFY2(st.server.isRunning(), qPrintable(st.server.error()));
        MainWindow window;
        test::onNextModal<CampaignEditorDialog>(
            [](CampaignEditorDialog* editor) {
                fillMinimal(*editor);
                onSendDialog([](SendCampaignDialog* d) {
                    test::answerNextBox(QMessageBox::Yes);
                    d->send_button()->click();
                });
                editor->send_button()->click();
                // After a good send the editor has closed by itself. After a refused one it must
                // be closed here, or the call that opened it would not return.
                if (editor->isVisible())
                    editor->reject();
            },
            10000);
        window._on_new_campaign();
        QCOMPARE(window.statusBar()->currentMessage(), message);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The row's tag goes into the file name, giving editor_send_status_sent.png and
        // editor_send_status_refused.png, so the second row does not overwrite the first.
        QVERIFY(window.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/editor_send_status_%1.png")
                                       .arg(QString::fromLatin1(QTest::currentDataTag()))));
        window.close();
    }

    void a_missing_provider_is_named_in_the_send_checks_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("failure");
        QTest::newRow("sendgrid without key")
            << S("sendgrid")
            << S("SendGrid not configured: the API key is missing. Set it in Settings, on the Email Provider tab "
                 "(SendGrid Configuration).");
        QTest::newRow("smtp without host")
            << S("smtp")
            << S("SMTP not configured: the host is missing. Set it in Settings, on the Email Provider tab (SMTP "
                 "Configuration).");
    }
    void a_missing_provider_is_named_in_the_send_checks() {
        QFETCH(QString, provider);
        QFETCH(QString, failure);
        SettingsManager* s = get_settings_manager();
        s->set_email_provider(provider);
        // Both rows share this setup. For smtp the port, username and password are filled in,
        // which leaves the host as the one thing to complain about; for sendgrid the key is
        // deleted below.
        s->set_value(SettingsManager::KEY_SMTP_HOST, QString());
        s->set_value(SettingsManager::KEY_SMTP_PORT, 587);
        s->set_value(SettingsManager::KEY_SMTP_USERNAME, S("mailer"));
        get_credential_store()->store(CredentialType::SMTP_PASSWORD, S("s3cret"));
        get_credential_store()->delete_(CredentialType::SENDGRID_API_KEY);
        // Comes after the settings and credentials are written, so the checks do not work with a
        // provider made from earlier values.
        reset_email_provider();
        test::TempDatabase db;
        auto session = db.session();
        test::addSubscriber(*session, S("ann@example.org"));
        CampaignEditorDialog editor(*session);
        fillMinimal(editor);
        QStringList failures;
        // Starts as true, the opposite of what is expected, so a dialog that never opens fails the
        // test.
        bool sendable = true;
        // Nothing is clicked here: the handler only reads the checks, and the polling in
        // onSendDialog() then closes the dialog.
        onSendDialog([&](SendCampaignDialog* d) {
            sendable = d->send_button()->isEnabled();
            for (const SendCampaignDialog::Check& check : d->checks())
                if (!check.passed)
                    failures.append(check.failure);
        });
        editor.send_button()->click();
        QVERIFY(!sendable);
        // Compares the whole list, so a second failed check would fail the test as well as a wrong
        // text.
        QCOMPARE(failures, QStringList{failure});
        // The campaign stays saved as a draft and the editor open for another try.
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(session->scalarInt("SELECT count(*) FROM campaigns WHERE status = 'draft'").value_or(0), 1);
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included below it for its
// slots to be found.
QTEST_MAIN(TestCampaignEditorSend)
#include "test_campaign_editor_send_nodbus.moc"
