/*
 * Saves an SMTP password once through the settings page and once through the getting-started
 * wizard, while the process talks to a keyring that will not keep it. The fake keyring and one
 * database are set up once and shared by both tests. Each test fills in fields, saves, and
 * compares the exact words shown to the user. The page test then builds a second credential store
 * to prove the secret did not outlast the first.
 */
#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "settings_fixture.h"
#include "support/keyring_without_login.h"
#include "support/temp_database.h"
#include "support/temp_home.h"
#include "ui/modal_helper.h"
#include "ui/settings/settings_view.h"
#include "ui/wizards/email_config_step.h"
#include "ui/wizards/getting_started_wizard.h"
#include "ui/wizards/sender_step.h"

#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace vonnel::test;
using namespace Qt::StringLiterals;

// A Secret Service without a login collection, as on a desktop whose keyring was never set up: it answers and
// refuses every store, so the credential store keeps secrets in memory only. Nothing may say they were saved.
class TestSettingsRefusedSecret : public QObject {
    Q_OBJECT

    std::unique_ptr<KeyringWithoutLogin> m_keyring;
    std::unique_ptr<TempDatabase> m_db;

private slots:
    void initTestCase() {
        // Before anything in the process looks at the session bus.
        m_keyring = std::make_unique<KeyringWithoutLogin>();
        // Without the fake service the tests would run against whatever keyring the session has,
        // so a failed start stops here with its reason.
        QVERIFY2(m_keyring->isRunning(), qPrintable(m_keyring->errorString()));
        m_db = std::make_unique<TempDatabase>();
    }
    void cleanupTestCase() {
        // Taken down in the reverse order of set-up: the keyring was there before the database and
        // goes after it.
        m_db.reset();
        m_keyring.reset();
    }

    void settingsPageSaysWhichSecretWasNotKept() {
        SettingsView v;
        cards(v, "providerCards")->set_selected(u"smtp"_s);
        find<QLineEdit>(v, "smtpHostEdit")->setText(u"mail.example.org"_s);
        find<QLineEdit>(v, "smtpUsernameEdit")->setText(u"mailer"_s);
        find<QLineEdit>(v, "smtpPasswordEdit")->setText(u"never-kept-pw"_s);
        find<QLineEdit>(v, "fromNameEdit")->setText(u"Team"_s);
        QSignalSpy saved(&v, &SettingsView::settings_saved);
        v._on_save();

        const QString status = find<QLabel>(v, "saveStatus")->text();
        QVERIFY2(!status.startsWith(u"Settings saved"_s), qPrintable(status));
        QCOMPARE(status, u"The SMTP password was not stored: the system keyring did not keep it, so it works only "
                         "until the program closes. Set up or unlock a login keyring, then enter it again and save. "
                         "The other settings were saved."_s);
        const QString placeholder = find<QLineEdit>(v, "smtpPasswordEdit")->placeholderText();
        QVERIFY2(!placeholder.contains(u"stored"_s), qPrintable(placeholder));
        QCOMPARE(find<QLabel>(v, "storageBadge")->text(), u"Using temporary storage"_s);
        // The settings themselves were written; the secret works for this run and no further.
        QCOMPARE(saved.count(), 1);
        QCOMPARE(get_settings_manager()->get_sender_name(), u"Team"_s);
        QCOMPARE(get_credential_store()->retrieve(CredentialType::SMTP_PASSWORD), u"never-kept-pw"_s);
        // A new store holds nothing in memory from the first one, so it stands for the next start:
        // exists() could be true only if the keyring had kept the password.
        CredentialStore nextRun;
        QVERIFY(!nextRun.exists(CredentialType::SMTP_PASSWORD));

        // The page opened again in this run says the same, not "stored".
        SettingsView again;
        const QString later = find<QLineEdit>(again, "smtpPasswordEdit")->placeholderText();
        QVERIFY2(!later.contains(u"stored"_s) && later.contains(u"until the program closes"_s), qPrintable(later));
    }

    void wizardSaysWhichSecretWasNotKept() {
        TempHome home;
        GettingStartedWizard w(get_settings_manager());
        auto* email = static_cast<EmailConfigStep*>(w.step(2));
        email->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
        email->host_field()->setText(u"mail.example.org"_s);
        email->port_field()->setText(u"587"_s);
        email->password_field()->setText(u"wizard-pw"_s);
        auto* sender = static_cast<SenderStep*>(w.step(3));
        sender->name_field()->setText(u"News Team"_s);
        sender->email_field()->setText(u"news@example.org"_s);
        // Step 0 to step 5 takes five clicks. The guard allows six, so a step that refuses to
        // advance ends the loop and fails the check below instead of clicking forever.
        for (int guard = 0; w.current_index() < 5 && guard < 6; ++guard)
            w.next_button()->click();
        QCOMPARE(w.current_index(), 5);
        // The answerer has to be in place before the click, because the message box is modal and
        // the click does not return until it is closed.
        auto box = answerNextBox();
        w.next_button()->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, u"Not Stored"_s);
        QCOMPARE(box->text, u"The SMTP password was not stored: the system keyring did not keep it, so it works only "
                            "until the program closes. Set up or unlock a login keyring, then enter it again in "
                            "Settings > Email Provider and save."_s);
        QCOMPARE(w.result(), int(QDialog::Accepted)); // the rest of the set-up is done
    }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSettingsRefusedSecret)
#include "test_settings_refused_secret.moc"
