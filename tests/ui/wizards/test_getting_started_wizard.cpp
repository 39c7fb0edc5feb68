/*
 * Drives the getting-started wizard and its step widgets with Qt Test: first single steps on their
 * own, then the whole wizard, then the hand-over from the main window to the CSV import wizard.
 * Every test starts in a fresh temporary home, with the sender and provider keys unset in the
 * settings manager they share. Small helpers fetch the steps by fixed index, fill their fields and
 * press the wizard's own buttons. The checks then read what the user or the next start would see:
 * label texts, button states, the progress file, the settings and the credential store. Tests that
 * put a secret into the credential store delete it again at their end.
 */
#include "services/credential_store.h"
#include "services/csv_text_decoder.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/settings_manager.h"
#include "services/subscriber_csv_file.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "support/temp_home.h"
#include "ui/main_window.h"
#include "ui/wizards/completion_step.h"
#include "ui/wizards/csv_import_wizard.h"
#include "ui/wizards/database_step.h"
#include "ui/wizards/email_config_step.h"
#include "ui/wizards/file_selection_step.h"
#include "ui/wizards/getting_started_wizard.h"
#include "ui/wizards/import_step.h"
#include "ui/wizards/sender_step.h"

#include "../modal_helper.h"

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QtTest>

using namespace vonnel;

namespace {

// init() unsets these before each test. Tests below count on that: an unset sender name reads as
// an empty string, and a completion summary says "Not configured" only while no sender is set.
const QString SENDER_KEYS[] = {SettingsManager::KEY_ORG_NAME, SettingsManager::KEY_SENDER_NAME,
                               SettingsManager::KEY_SENDER_EMAIL, SettingsManager::KEY_REPLY_TO};
// Besides being unset in init(), this list is walked by failingFinishWritesNothing() to show that
// a refused Finish left each provider key invalid. A new provider setting written by the wizard
// belongs here, or both places miss it.
const QString PROVIDER_KEYS[] = {SettingsManager::KEY_PROVIDER, SettingsManager::KEY_SMTP_HOST,
                                 SettingsManager::KEY_SMTP_PORT, SettingsManager::KEY_SMTP_USERNAME,
                                 SettingsManager::KEY_SMTP_USE_TLS};

// Replaces any content the file had and writes the bytes unchanged, since no text mode is asked
// for: "\n" stays one byte on every platform. The folder must exist, as QFile does not create it.
// The file is closed before the caller goes on, and the path is returned so that a call can stand
// in an initializer.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A missing or unreadable file gives an empty array, the same as an empty file. A check that
// something is absent from the progress therefore needs a second one that the bytes are not empty,
// as in secretsGoToTheCredentialStore().
QByteArray progressBytes() {
    QFile f(GettingStartedWizard::progress_file_path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The cast is unchecked, so the index must match the wizard's order: 0 welcome, 1 database, 2
// email, 3 sender, 4 import, 5 completion. The steps exist as soon as the wizard is constructed,
// so tests can fill a step long before the wizard gets to it.
EmailConfigStep* emailStep(GettingStartedWizard& w) {
    return static_cast<EmailConfigStep*>(w.step(2));
}
SenderStep* senderStep(GettingStartedWizard& w) {
    return static_cast<SenderStep*>(w.step(3));
}
ImportStep* importStep(GettingStartedWizard& w) {
    return static_cast<ImportStep*>(w.step(4));
}

// Gives the sender step the name and valid address without which it keeps Next disabled. A test
// that wants to get past index 3 calls this first. The reply-to field is left alone, and empty is
// valid there.
void fillSender(GettingStartedWizard& w, const QString& org = QStringLiteral("Riverside Fund")) {
    senderStep(w)->org_field()->setText(org);
    senderStep(w)->name_field()->setText(QStringLiteral("News Team"));
    senderStep(w)->email_field()->setText(QStringLiteral("news@riverside.example.org"));
}

// Chooses a file on the import step as "Browse..." does and waits until it has been read.
bool chooseAndWait(ImportStep& step, const QString& file) {
    // QSignalSpy::wait() counts only signals that arrive after it was called. The result is
    // therefore true only because loading_finished comes through the event loop; were it sent from
    // inside choose_file(), this would wait the full 20 seconds and return false.
    QSignalSpy finished(&step, &ImportStep::loading_finished);
    step.choose_file(file);
    return finished.wait(20000);
}

// Rows "email,name" enough to keep a reading thread busy for a while.
QByteArray manyRecords(int count) {
    QByteArray bytes = "email,name\n";
    // 32 bytes is the length of a row with a six-digit number: 6 for "member", 6 digits, 20 for
    // the rest. Rows with smaller numbers are shorter and make up for the header, so 300000
    // records fit into the 9.6 million bytes reserved without the array having to grow.
    bytes.reserve(count * 32);
    for (int i = 0; i < count; ++i)
        bytes += "member" + QByteArray::number(i) + "@example.org,Member\n";
    return bytes;
}

// Presses the forward button until the wizard reaches index (or refuses to go on).
void forwardTo(GettingStartedWizard& w, int index) {
    // click() does nothing on a disabled button, so on a step that is not valid the index stays
    // put and only the guard ends the loop. Tests that depend on arriving compare current_index()
    // afterwards. With index 5 the loop stops on the completion step, before a click would mean
    // Finish. At or beyond the index nothing is pressed, so it never goes back.
    for (int guard = 0; w.current_index() < index && guard < 6; ++guard)
        w.next_button()->click();
}

} // namespace

// Qt Test runs init() and cleanup() around every data row, not just once per test function, so two
// rows of one test never share a home or its progress file. A function ending in _data supplies
// the rows for the test of the same name.
class TestGettingStartedWizard : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> m_home;
    SettingsManager* settings() { return get_settings_manager(); }

private slots:
    void init() {
        // The right-hand side is built before an old value would be dropped. cleanup() has already
        // emptied m_home by then, so two temporary homes never exist at the same time.
        m_home = std::make_unique<test::TempHome>();
        // An invalid QVariant stands for "not set". The tests compare get_value() with QVariant()
        // or ask isValid() to tell a key that was never written from one written as empty.
        for (const QString& key : SENDER_KEYS)
            settings()->set_value(key, QVariant());
        for (const QString& key : PROVIDER_KEYS)
            settings()->set_value(key, QVariant());
    }
    void cleanup() {
        // A check that fails returns from the test at once and can leave a modal dialog up, which
        // would keep input from the windows of the next test. It is closed while the temporary
        // home still exists, in case closing makes it write something.
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
        m_home.reset();
    }

    // ---- steps ----

    void emailStepValidity_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no choice") << EmailConfigStep::CHOICE_NONE << QString() << QString() << QString() << true;
        QTest::newRow("later") << EmailConfigStep::CHOICE_LATER << QString() << QString() << QString() << true;
        // This row and the next mark the length limit: "SG." with seven more characters makes ten
        // and is refused, with eight it makes eleven and passes. The row after them shows that
        // blanks around the key are not counted.
        QTest::newRow("key of ten") << EmailConfigStep::CHOICE_SENDGRID << QStringLiteral("SG.1234567") << QString()
                                    << QString() << false;
        QTest::newRow("key of eleven") << EmailConfigStep::CHOICE_SENDGRID << QStringLiteral("SG.12345678") << QString()
                                       << QString() << true;
        QTest::newRow("key with blanks") << EmailConfigStep::CHOICE_SENDGRID << QStringLiteral("  SG.12345678  ")
                                         << QString() << QString() << true;
        // Eleven characters, as many as the shortest key accepted above, so only the missing "SG."
        // can be what makes it invalid.
        QTest::newRow("key without prefix")
            << EmailConfigStep::CHOICE_SENDGRID << QStringLiteral("XX.12345678") << QString() << QString() << false;
        QTest::newRow("smtp") << EmailConfigStep::CHOICE_SMTP << QString() << QStringLiteral("mail.example.org")
                              << QStringLiteral("587") << true;
        // Blanks around the port are dropped before it is judged, whereas a single letter, as in
        // "58a" below, makes the whole entry invalid instead of being read as 58.
        QTest::newRow("port with blanks") << EmailConfigStep::CHOICE_SMTP << QString()
                                          << QStringLiteral("mail.example.org") << QStringLiteral(" 25 ") << true;
        QTest::newRow("port with a letter") << EmailConfigStep::CHOICE_SMTP << QString()
                                            << QStringLiteral("mail.example.org") << QStringLiteral("58a") << false;
        QTest::newRow("no port") << EmailConfigStep::CHOICE_SMTP << QString() << QStringLiteral("mail.example.org")
                                 << QString() << false;
        // The port is good here, so the row shows that a host made only of blanks counts as no
        // host.
        QTest::newRow("blank host") << EmailConfigStep::CHOICE_SMTP << QString() << QStringLiteral("  ")
                                    << QStringLiteral("587") << false;
    }
    void emailStepValidity() {
        QFETCH(QString, provider);
        QFETCH(QString, key);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(bool, valid);
        EmailConfigStep step;
        QVERIFY(step.is_optional());
        step.provider_choice()->setCurrentText(provider);
        step.api_key_field()->setText(key);
        step.host_field()->setText(host);
        step.port_field()->setText(port);
        QCOMPARE(step.is_valid(), valid);
        // The step is never shown in this test, so isVisible() would be false for both groups.
        // isVisibleTo() asks whether the group would appear if the step did, which is what the
        // choice of provider controls.
        QCOMPARE(step.sendgrid_group()->isVisibleTo(&step), provider == EmailConfigStep::CHOICE_SENDGRID);
        QCOMPARE(step.smtp_group()->isVisibleTo(&step), provider == EmailConfigStep::CHOICE_SMTP);
        // Going back to no choice makes any half-typed entry irrelevant.
        step.provider_choice()->setCurrentText(EmailConfigStep::CHOICE_NONE);
        QVERIFY(step.is_valid());
        QVERIFY(step.help_label()->text().isEmpty());
    }

    void keyFormatCheck_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("status");
        QTest::newRow("empty") << QStringLiteral("  ") << QStringLiteral("Please enter an API key first");
        // Ten characters is a key that emailStepValidity() finds invalid, yet the button reports
        // its format as correct: the button does not apply the length limit. The two checks are
        // separate, so changing one leaves the other as it is.
        QTest::newRow("short but prefixed")
            << QStringLiteral("SG.1234567") << QStringLiteral("API key format looks correct");
        QTest::newRow("wrong prefix") << QStringLiteral("key-123") << QStringLiteral("API key should start with 'SG.'");
    }
    void keyFormatCheck() {
        QFETCH(QString, key);
        QFETCH(QString, status);
        EmailConfigStep step;
        // The provider comes first because the help text depends on it: SendGrid brings up the
        // recommendation compared next, and no choice leaves the label empty.
        step.provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SENDGRID);
        QCOMPARE(step.help_label()->text(),
                 QStringLiteral("SendGrid is recommended for reliable email delivery with analytics."));
        step.api_key_field()->setText(key);
        step.test_button()->click();
        QCOMPARE(step.status_label()->text(), status);
        // The status outlives a change of provider.
        step.provider_choice()->setCurrentText(EmailConfigStep::CHOICE_LATER);
        QCOMPARE(step.status_label()->text(), status);
    }

    void senderStepValidation_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("reply");
        // This column does double duty: an empty status also means that the step must be valid.
        // The test derives the expected is_valid() from it, so a row cannot ask for a message on a
        // valid step.
        QTest::addColumn<QString>("status");
        QTest::newRow("valid") << QStringLiteral("Team") << QStringLiteral("team@example.org") << QString()
                               << QString();
        QTest::newRow("blank name") << QStringLiteral("   ") << QStringLiteral("team@example.org") << QString()
                                    << QStringLiteral("Sender name is required");
        // Reply-to may be left empty, as the first row shows, but once something is entered it has
        // to be an address.
        QTest::newRow("bad reply-to") << QStringLiteral("Team") << QStringLiteral("team@example.org")
                                      << QStringLiteral("no-at-sign") << QStringLiteral("Reply-to email is invalid");
        // Problems are joined with "; " in a fixed order: name, sender address, reply-to. The row
        // after this one has all three.
        QTest::newRow("name and address") << QString() << QStringLiteral("team@") << QString()
                                          << QStringLiteral("Sender name is required; Valid sender email is required");
        QTest::newRow("all three") << QString() << QStringLiteral("x") << QStringLiteral("y")
                                   << QStringLiteral("Sender name is required; Valid sender email is required; "
                                                     "Reply-to email is invalid");
        QTest::newRow("address with blanks")
            << QStringLiteral("Team") << QStringLiteral("  team@example.org ") << QString() << QString();
        // The name becomes the From header: nothing in it may start a header of its own.
        QTest::newRow("line break in the name")
            << QStringLiteral("Team\r\nBcc: all@example.org") << QStringLiteral("team@example.org") << QString()
            << QStringLiteral("Sender name must not contain line breaks, control characters or invisible formatting "
                              "characters");
        QTest::newRow("override in the name")
            << QStringLiteral("Team\u202Ewen") << QStringLiteral("team@example.org") << QString()
            << QStringLiteral("Sender name must not contain line breaks, control characters or invisible formatting "
                              "characters");
    }
    void senderStepValidation() {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, reply);
        QFETCH(QString, status);
        SenderStep step;
        // An untouched step is not valid but does not complain either: the status stays empty
        // until the user has entered something, and the preview shows placeholder values.
        QVERIFY(!step.is_valid());
        QVERIFY(step.status_label()->text().isEmpty());
        QCOMPARE(step.preview_label()->text(),
                 QStringLiteral("From: Newsletter <newsletter@example.org>\nOrganization: Your Organization"));
        // The address goes in last and is not empty in any row, so a text change always follows
        // the other two fields. That matters for rows with an empty name or reply-to: setting a
        // field to the text it already has sends no signal, and the status would not be worked out
        // again.
        step.reply_to_field()->setText(reply);
        step.name_field()->setText(name);
        step.email_field()->setText(email);
        QCOMPARE(step.is_valid(), status.isEmpty());
        QCOMPARE(step.status_label()->text(), status);
        // Recorded as typed.
        QCOMPARE(step.get_data().find(QStringLiteral("sender_email"))->toString(), email);
    }

    void importStepValidity_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("valid");
        // The test creates list.CSV and list.txt but not missing.csv. Each refused name thus fails
        // for one reason: missing.csv has the right ending but no file, list.txt exists but has
        // the wrong ending.
        QTest::newRow("upper-case ending") << QStringLiteral("list.CSV") << true;
        QTest::newRow("missing file") << QStringLiteral("missing.csv") << false;
        QTest::newRow("not csv") << QStringLiteral("list.txt") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void importStepValidity() {
        QFETCH(QString, file);
        QFETCH(bool, valid);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("list.CSV")), "email\na@example.org\n");
        writeFile(dir.filePath(QStringLiteral("list.txt")), "email\n");
        ImportStep step;
        // Skipping is the default, and a skipped import is always complete. The path field and the
        // Browse button come into play only once the import is chosen.
        QVERIFY(step.is_valid());
        QVERIFY(!step.file_field()->isEnabled());
        step.import_option()->setChecked(true);
        QVERIFY(step.file_field()->isEnabled() && step.browse_button()->isEnabled());
        // For an empty name QTemporaryDir::filePath() returns the folder itself. The empty row
        // therefore sets an empty text directly, or it would test a folder path instead of no
        // entry.
        step.file_field()->setText(file.isEmpty() ? QString() : dir.filePath(file));
        QCOMPARE(step.is_valid(), valid);
        QVERIFY(step.info_label()->text().isEmpty()); // typing is validated, not analysed
    }

    void importAnalysis_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("status");
        QTest::newRow("header only") << QByteArray("email,first_name\n") << QStringLiteral("File appears empty")
                                     << QString();
        // The header has a blank before "email" and one after "first_name", and the expected text
        // has neither: column names are trimmed before they are shown and before "email" is looked
        // for. The header is not counted, so four lines give 3 records.
        QTest::newRow("three rows") << QByteArray(" email,first_name \na@x.org,A\nb@x.org,B\nc@x.org,C\n")
                                    << QStringLiteral("Found approximately 3 records\nColumns: email,first_name")
                                    << QStringLiteral("File looks valid");
        QTest::newRow("no email column") << QByteArray("name,city\nA,B\n")
                                         << QStringLiteral("Found approximately 1 records\nColumns: name,city")
                                         << QStringLiteral("Warning: 'email' column not found");
        // 2 << 20 is 2097152 bytes of "x", twice the limit, with no line break until the end. The
        // reader has to give up on the length alone, without having seen a complete line.
        QTest::newRow("one line longer than 1 MB")
            << QByteArray("email,") + QByteArray(2 << 20, 'x') + "\n"
            << QStringLiteral("Error loading file: The first line is longer than 1 MB: this is not a CSV list of "
                              "subscribers (one record per line)")
            << QString();
        // A file the import refuses is refused here in the import's words.
        QByteArray utf16("\xff\xfe");
        // Each character becomes its low byte followed by a zero byte, which is little-endian
        // UTF-16 as long as the text is plain ASCII: "e" turns into 65 00. The two bytes put in
        // front are the matching byte order mark.
        for (const QChar c : QStringLiteral("email\na@x.org\n"))
            utf16 += char(c.unicode()) + QByteArray(1, '\0');
        // The second sample has zero bytes inside, so its length is passed: 6 for "email\n", 3
        // zeros, 2 control bytes and a line break make 12. Without the number the array would end
        // at the first zero and hold only a proper header line.
        for (const QByteArray& bytes : {utf16, QByteArray("email\n\0\0\0\x01\x02\n", 12)}) {
            QString reason;
            // The expected wording is taken from the decoder the import uses instead of being
            // written out here. If the step ever refused a file in different words, the row would
            // fail; if the decoder changes its words, the row follows.
            try {
                CsvTextDecoder::decode(bytes);
            } catch (const CsvLoadError& e) {
                reason = e.reason();
            }
            // An empty reason means that decode() threw nothing. The sample would then no longer
            // be one the import refuses, and the row would prove nothing.
            QVERIFY(!reason.isEmpty());
            QTest::newRow(qPrintable(QStringLiteral("refused: ") + reason.left(30)))
                << bytes << QStringLiteral("Error loading file: ") + reason << QString();
        }
        // Bytes that are no UTF-8 but Windows-1252 text are read as the import reads them.
        QTest::newRow("Windows-1252") << QByteArray("email,name\nrene@x.org,Ren\xe9\n")
                                      << QStringLiteral("Found approximately 1 records\nColumns: email,name")
                                      << QStringLiteral("File looks valid");
    }
    void importAnalysis() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, info);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("people.csv")), bytes);
        ImportStep step;
        step.import_option()->setChecked(true);
        // The labels are filled when the reading thread is done, so they can be compared only
        // after this wait. The label texts are left over from the finished read until the option
        // changes.
        QVERIFY(chooseAndWait(step, file));
        QCOMPARE(step.info_label()->text(), info);
        QCOMPARE(step.status_label()->text(), status);
        QVERIFY(step.is_valid()); // an unreadable file is the import wizard's to report
        // Back to skipping: both lines go, the path stays in the field but not in the record.
        step.skip_option()->setChecked(true);
        QVERIFY(step.info_label()->text().isEmpty() && step.status_label()->text().isEmpty());
        QCOMPARE(step.file_field()->text(), file);
        QVERIFY(step.get_data().find(QStringLiteral("import_file"))->isNull());
    }

    // A large file is read on a thread of its own: the window answers meanwhile and says so, the wizard does not go
    // on until the verdict is in, and of files chosen one after another only the last one's verdict shows.
    void importIsReadWhileTheWindowAnswers() {
        QTemporaryDir dir;
        // 300000 records come to about 9.5 MB, enough for the read to be still running when the
        // test looks at the window or makes its next choice.
        const QString big = writeFile(dir.filePath(QStringLiteral("big.csv")), manyRecords(300000));
        const QString small = writeFile(dir.filePath(QStringLiteral("small.csv")), "name,city\nA,B\n");
        const QString bigInfo = QStringLiteral("Found approximately 300000 records\nColumns: email,name");
        const QString smallInfo = QStringLiteral("Found approximately 1 records\nColumns: name,city");
        GettingStartedWizard w(settings());
        w.show();
        // Without a sender the wizard would stop at index 3 and the import step would never be the
        // current one. That matters here, because the button states and isVisible() are checked on
        // the page actually shown.
        fillSender(w);
        forwardTo(w, 4);
        QCOMPARE(w.current_index(), 4);
        ImportStep* step = importStep(w);
        step->import_option()->setChecked(true);
        // One spy serves the whole test, and its size is the number of reads that came to a
        // verdict. A read that was replaced or skipped must not add to it, so the count is 1 after
        // the first pair of choices, 2 after the second and still 2 after the skip.
        QSignalSpy finished(step, &ImportStep::loading_finished);

        // While it reads, a timer fires, the step says what it reads and the wizard goes neither on nor skips.
        step->choose_file(big);
        // The state is copied inside the timer and checked outside it. QVERIFY returns from the
        // function it stands in, so in the lambda a failure would end only the lambda and the test
        // would go on.
        struct Seen {
            bool fired = false;
            QString info;
            bool loading = false, next = false, skip = false, back = false, cancel = false;
        } seen;
        // A timer of 0 ms fires on the next turn of the event loop. If choose_file() did the
        // reading itself, the loop would turn only after the read was over, and is_loading() would
        // be false by the time the state is copied.
        QTimer::singleShot(0, &w, [&] {
            seen = {true,
                    step->info_label()->text(),
                    step->is_loading(),
                    w.next_button()->isEnabled(),
                    w.skip_button()->isEnabled(),
                    w.back_button()->isEnabled(),
                    w.cancel_button()->isEnabled()};
        });
        QVERIFY(QTest::qWaitFor([&] { return seen.fired; }, 5000));
        QCOMPARE(seen.info, QStringLiteral("Reading big.csv..."));
        // Next and Skip both lead forward past an unfinished verdict, so both are held. Back and
        // Cancel stay usable, so a slow file does not trap the user on this page.
        QVERIFY(seen.loading && !seen.next && !seen.skip && seen.back && seen.cancel);

        // Another choice while the first is read: the second's verdict stays, also once the first read is over.
        step->choose_file(small);
        QVERIFY(finished.wait(20000));
        QCOMPARE(step->info_label()->text(), smallInfo);
        QCOMPARE(step->status_label()->text(), QStringLiteral("Warning: 'email' column not found"));
        QVERIFY(step->status_label()->isVisible());
        QVERIFY(w.next_button()->isEnabled() && w.skip_button()->isEnabled());
        // The replaced read of the large file may still be running. Waiting for the pool lets it
        // end, and the 50 ms after that let the event loop deliver anything it had queued. Only
        // then do the unchanged text and the count of 1 show that a late result is dropped.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTest::qWait(50);
        QCOMPARE(step->info_label()->text(), smallInfo);
        QCOMPARE(finished.size(), 1);

        // The other way round: the small file's verdict, ready first, never shows. The earlier verdict is hidden
        // while the large file is read.
        step->choose_file(small);
        // Chosen directly after the small file, with no turn of the event loop in between, so the
        // first result cannot be delivered before it has been replaced.
        step->choose_file(big);
        QVERIFY(!step->status_label()->isVisible());
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 2);
        QCOMPARE(step->info_label()->text(), bigInfo);
        QCOMPARE(step->status_label()->text(), QStringLiteral("File looks valid"));
        QVERIFY(step->status_label()->isVisible());

        // Skipping the import while a file is read: both lines go and stay gone.
        step->choose_file(big);
        QVERIFY(!w.next_button()->isEnabled());
        step->skip_option()->setChecked(true);
        // Checked without waiting: choosing to skip must end the loading state and free Next at
        // once, not when the thread gets round to stopping.
        QVERIFY(!step->is_loading() && w.next_button()->isEnabled());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        QTest::qWait(50);
        QVERIFY(step->info_label()->text().isEmpty() && step->status_label()->text().isEmpty());
        QCOMPARE(finished.size(), 2);

        // Back works while a file is read, and its verdict is there on the way forward again.
        step->import_option()->setChecked(true);
        step->choose_file(big);
        // The verdict arrives while the sender step is shown. It has to be kept by the import step
        // and be there when Next returns to it, without the file being chosen again.
        w.back_button()->click();
        QCOMPARE(w.current_index(), 3);
        QVERIFY(finished.wait(20000));
        w.next_button()->click();
        QCOMPARE(w.current_index(), 4);
        QCOMPARE(step->info_label()->text(), bigInfo);
        QVERIFY(w.next_button()->isEnabled());
    }

    // Closing a wizard while its file step reads a file stops the read and waits for it, briefly: nothing is left
    // reading once the window is gone.
    void closingWhileAFileIsReadStopsTheRead_data() {
        QTest::addColumn<QString>("wizard");
        QTest::newRow("getting started") << QStringLiteral("getting started");
        QTest::newRow("CSV import") << QStringLiteral("CSV import");
    }
    void closingWhileAFileIsReadStopsTheRead() {
        QFETCH(QString, wizard);
        QTemporaryDir dir;
        // A million records, close to 32 MB, so that the read is still under way when the dialog
        // is cancelled about 20 ms later.
        const QString big = writeFile(dir.filePath(QStringLiteral("big.csv")), manyRecords(1000000));
        // The order of declaration matters for clean-up: the dialog is declared last and so
        // destroyed first, before the session the import wizard refers to, then the database, then
        // the folder holding the file that is read.
        test::TempDatabase db;
        const std::unique_ptr<Session> session = db.session();
        // Empties the global pool of reads left by earlier tests, so that the check at the end
        // speaks only about the read started here.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(20000));
        std::unique_ptr<QDialog> dialog;
        if (wizard == QStringLiteral("getting started")) {
            auto w = std::make_unique<GettingStartedWizard>(settings());
            importStep(*w)->import_option()->setChecked(true);
            importStep(*w)->choose_file(big);
            QVERIFY(importStep(*w)->is_loading());
            dialog = std::move(w);
        } else {
            auto w = std::make_unique<CSVImportWizard>(*session);
            auto* step = w->findChild<FileSelectionStep*>();
            step->_load_file(big);
            QVERIFY(step->is_loading());
            dialog = std::move(w);
        }
        dialog->show();
        // Lets the window appear and the read get going. Cancelling before the thread had started
        // would not show that a running read is stopped.
        QTest::qWait(20);
        dialog->findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
        QVERIFY(!dialog->isVisible());
        // The time is only printed, since it depends on the machine. What has to hold is the check
        // after it: once the dialog is destroyed, the pool is idle within 200 ms, far less than
        // the 20 seconds allowed elsewhere for a read to finish.
        QElapsedTimer clock;
        clock.start();
        dialog.reset();
        qInfo("closed in %lld ms", clock.elapsed());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(200));
    }

    void databaseStep() {
        QTemporaryDir dir;
        DatabaseStep step;
        QVERIFY(step.is_valid());
        // The page names the database file in use, in the default folder, as the one location; it does not
        // pretend to move it, nor name a second folder beside it.
        const QString inUseFile = DatabaseStep::database_file_in_use();
        QVERIFY(QFileInfo(inUseFile).isAbsolute());
        QCOMPARE(DatabaseStep::default_folder(), QFileInfo(inUseFile).absolutePath());
        auto* inUse = step.findChild<QLabel*>(QStringLiteral("databaseFileLabel"));
        QVERIFY(inUse);
        QCOMPARE(inUse->text(), QStringLiteral("  Database file in use: ") + inUseFile);
        // Goes through every label of the page, so a text added later is covered too: only the
        // label with the file in use may contain the name of the data folder, and none may promise
        // that the location can be changed later.
        for (QLabel* l : step.findChildren<QLabel*>()) {
            QVERIFY2(!l->text().contains(QLatin1String("change the location later")), qPrintable(l->text()));
            QVERIFY2(l == inUse || !l->text().contains(QLatin1String(".quarrin-vonnel")), qPrintable(l->text()));
        }

        auto* note = step.findChild<QLabel*>(QStringLiteral("customLocationNote"));
        // isHidden() is used because the step is never shown: it tells whether the note was hidden
        // explicitly, while isVisible() would be false in either state.
        QVERIFY(note && note->isHidden());
        step.custom_option()->setChecked(true);
        // Choosing a folder does not move the database: the step says where the file stays.
        QVERIFY(!note->isHidden());
        QVERIFY2(note->text().contains(inUseFile), qPrintable(note->text()));
        // Choosing a custom folder without naming one is not a complete answer, so the step is
        // invalid until a path is entered.
        QVERIFY(!step.is_valid());
        // The folder does not exist yet but its parent does, which is enough to be valid; save()
        // then creates it. With "missing/deeper" below the parent is missing as well, and the step
        // refuses the path.
        step.path_field()->setText(dir.filePath(QStringLiteral("new")));
        QVERIFY(step.is_valid());
        QVERIFY(step.save());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("new"))).isDir());
        step.path_field()->setText(dir.filePath(QStringLiteral("missing/deeper")));
        QVERIFY(!step.is_valid());
        const QString file = writeFile(dir.filePath(QStringLiteral("a-file")), "x");
        step.path_field()->setText(file);
        // An existing file at the path gets through validate() and is noticed only when save()
        // fails to have a folder there. A caller must therefore look at the result of save() and
        // not rely on validity alone.
        QVERIFY(step.validate());
        QVERIFY(!step.save());

        // Back on the default, the path typed before no longer counts: the step is valid although
        // the field still holds the path of a file, and the record has null for it.
        step.default_option()->setChecked(true);
        QVERIFY(step.is_valid());
        QVERIFY(!step.path_field()->isEnabled());
        QVERIFY(step.get_data().find(QStringLiteral("custom_path"))->isNull());
        QVERIFY(step.save());
        QVERIFY(QFileInfo(DatabaseStep::default_folder()).isDir());
    }

    void summary_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("summary");
        // A sender name without an address is not enough to send with, so the summary reports the
        // sender as not configured. This also needs the settings to be empty, since the summary
        // falls back on them when a step was left blank.
        QTest::newRow("name only")
            << QByteArray(R"({"database": {"use_default": true}, "email_config": {"provider": "Configure Later"},
                             "sender": {"sender_name": "Team", "sender_email": ""}, "import": {"skip_import": true}})")
            << QStringLiteral("Database: %1\nEmail Provider: Not configured (can set later)\n"
                              "Sender: Not configured\nImport: Skipped")
                   .arg(DatabaseStep::database_file_in_use());
        // The raw string needs the delimiter j because the text contains SMTP (Generic) followed
        // by a quote, and )" would end a plain R"( string there. As for the result, an import
        // chosen without a file gets no Import line at all, neither a file name nor "Skipped".
        QTest::newRow("import chosen without file")
            << QByteArray(R"j({"database": {"use_default": false, "custom_path": "/data/v"},
                             "email_config": {"provider": "SMTP (Generic)"},
                             "sender": {"sender_name": "Team", "sender_email": "t@example.org"},
                             "import": {"skip_import": false, "import_file": ""}})j")
            << QStringLiteral("Database: %1\nData folder: /data/v\nEmail Provider: SMTP (Generic)\n"
                              "Sender: Team <t@example.org>")
                   .arg(DatabaseStep::database_file_in_use());
    }
    void summary() {
        QFETCH(QByteArray, record);
        QFETCH(QString, summary);
        // parse() yields something that has to hold a value before it is dereferenced; the records
        // in the rows are well-formed JSON, so it does.
        QCOMPARE(CompletionStep::summary_text(*OrderedJson::parse(record)), summary);
    }

    // Steps skipped over a provider and a sender already set in Settings: the summary says what will be used.
    void summaryOfSkippedStepsSaysWhatSettingsHold() {
        settings()->set_email_provider(QStringLiteral("smtp"));
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, QStringLiteral("mail.example.org"));
        settings()->set_value(SettingsManager::KEY_SENDER_NAME, QStringLiteral("News Team"));
        settings()->set_value(SettingsManager::KEY_SENDER_EMAIL, QStringLiteral("news@example.org"));
        // Nothing in this record names a provider or a sender. Whatever the summary says about
        // either can only have come from the settings made above.
        const QByteArray skipped =
            R"({"database": {"use_default": true}, "email_config": {"provider": "Configure Later"},
                                       "sender": {"sender_name": "", "sender_email": ""}, "import": {"skip_import": true}})";
        QCOMPARE(CompletionStep::summary_text(*OrderedJson::parse(skipped)),
                 QStringLiteral("Database: %1\nEmail Provider: SMTP, as set in Settings\n"
                                "Sender: News Team <news@example.org>\nImport: Skipped")
                     .arg(DatabaseStep::database_file_in_use()));
    }

    // ---- the wizard ----

    void navigation() {
        GettingStartedWizard w(settings());
        QCOMPARE(w.windowTitle(), QStringLiteral("Getting Started - Non-Profit Vonnel"));
        QCOMPARE(w.header_label()->text(), QStringLiteral("Step 1 of 6: Welcome"));
        QVERIFY(!w.back_button()->isEnabled());
        // The window is not shown in this test, so isVisible() would be false for every button.
        // isHidden() tells whether the wizard itself hid the button.
        QVERIFY(w.skip_button()->isHidden());
        QVERIFY(w.next_button()->isEnabled());
        QCOMPARE(w.next_button()->text(), QStringLiteral("Next"));

        QStringList headers;
        QList<bool> skips;
        // Three clicks lead from the welcome page to index 3. Of the pages reached, only the email
        // step at index 2 offers Skip; the database and sender steps do not.
        for (int i = 0; i < 3; ++i) {
            w.next_button()->click();
            headers << w.header_label()->text();
            skips << !w.skip_button()->isHidden();
        }
        // The extra parentheses keep the commas of the list from being taken as separate arguments
        // of the macro, since braces do not protect them.
        QCOMPARE(headers,
                 (QStringList{QStringLiteral("Step 2 of 6: Database"), QStringLiteral("Step 3 of 6: Email Provider"),
                              QStringLiteral("Step 4 of 6: Sender Info")}));
        QCOMPARE(skips, (QList<bool>{false, true, false}));
        // The sender step holds the wizard until a name and a valid address are in.
        QVERIFY(!w.next_button()->isEnabled());
        senderStep(w)->name_field()->setText(QStringLiteral("Team"));
        QVERIFY(!w.next_button()->isEnabled());
        senderStep(w)->email_field()->setText(QStringLiteral("team@example.org"));
        QVERIFY(w.next_button()->isEnabled());
        w.next_button()->click();
        QVERIFY(!w.skip_button()->isHidden());
        w.skip_button()->click();
        QCOMPARE(w.header_label()->text(), QStringLiteral("Step 6 of 6: Complete"));
        QCOMPARE(w.next_button()->text(), QStringLiteral("Finish"));
        QVERIFY(w.skip_button()->isHidden());
        // Back goes to the step just before, also when that step was left with Skip: from index 5
        // to the import step at 4.
        w.back_button()->click();
        QCOMPARE(w.current_index(), 4);
    }

    void progressIsKeptAcrossCloseCancelAndEscape_data() {
        QTest::addColumn<int>("leaveAt");
        QTest::addColumn<int>("how"); // 0 close button after Next, 1 Cancel, 2 Back then Escape
        QTest::addColumn<int>("reopensAt");
        // The rows tell apart what writes the record. Next and Back record the step they leave,
        // Cancel the step it is on, and closing or Escape add nothing. Next from 2 followed by
        // close reopens at 2, not 3. Cancel on 3 reopens at 3, although the last Next had recorded
        // 2. Back from 5 followed by Escape reopens at 5, though the page shown was 4.
        QTest::newRow("close after Next from the email step") << 2 << 0 << 2;
        QTest::newRow("Cancel on the sender step") << 3 << 1 << 3;
        QTest::newRow("Escape after Back from the last step") << 5 << 2 << 5;
    }
    void progressIsKeptAcrossCloseCancelAndEscape() {
        QFETCH(int, leaveAt);
        QFETCH(int, how);
        QFETCH(int, reopensAt);
        {
            GettingStartedWizard w(settings());
            w.show();
            // The Escape key sent further down is a real key event for the window, so the window
            // has to be on the screen first.
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
            emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
            emailStep(w)->port_field()->setText(QStringLiteral("2525"));
            emailStep(w)->user_field()->setText(QStringLiteral("relay-user"));
            emailStep(w)->password_field()->setText(QStringLiteral("pw-never-on-disk"));
            fillSender(w, QStringLiteral("Zürich Fund"));
            forwardTo(w, leaveAt);
            QCOMPARE(w.current_index(), leaveAt);
            if (how == 0) {
                w.next_button()->click(); // Next from the email step records the step it leaves
                QCOMPARE(w.current_index(), 3);
                w.close();
            } else if (how == 1) {
                w.cancel_button()->click();
            } else {
                w.back_button()->click();
                QTest::keyClick(&w, Qt::Key_Escape);
            }
            // All three ways of leaving count as rejected; accepted is kept for Finish. The end of
            // this block destroys the wizard, so the file is read with nothing left that could
            // still write to it.
            QCOMPARE(w.result(), int(QDialog::Rejected));
        }
        const QByteArray bytes = progressBytes();
        // The file having the sender's organization in it, as checked next, is what gives this
        // check weight: a missing or empty file would not contain the password either.
        QVERIFY(!bytes.contains("pw-never-on-disk"));
        QVERIFY(bytes.contains("Z\\u00fcrich Fund")); // non-ASCII escaped
        QVERIFY(bytes.startsWith("{\n  \"current_index\": "));

        GettingStartedWizard again(settings());
        QCOMPARE(again.current_index(), reopensAt);
        QCOMPARE(again.header_label()->text(),
                 QStringLiteral("Step %1 of 6: %2").arg(reopensAt + 1).arg(again.step(reopensAt)->title()));
        QCOMPARE(emailStep(again)->provider_choice()->currentText(), EmailConfigStep::CHOICE_SMTP);
        QCOMPARE(emailStep(again)->port_field()->text(), QStringLiteral("2525"));
        // The other email fields come back as entered, but the password was never recorded, so its
        // field is empty and the user has to type it again.
        QVERIFY(emailStep(again)->password_field()->text().isEmpty());
        QCOMPARE(senderStep(again)->org_field()->text(), QStringLiteral("Zürich Fund"));
        // Reopening straight on the last page skips the usual way there by Next. The button text
        // and the summary have to be set up by the restore itself, from the steps filled out of
        // the progress file.
        if (reopensAt == 5) {
            QCOMPARE(again.next_button()->text(), QStringLiteral("Finish"));
            QVERIFY(static_cast<CompletionStep*>(again.step(5))
                        ->summary_label()
                        ->text()
                        .contains(QLatin1String("Sender: News Team <news@riverside.example.org>")));
        }
    }

    void progressFileLayout() {
        GettingStartedWizard w(settings());
        // A single Next is enough to write the file. It records index 0, the step that was left,
        // and includes all the input steps, those not yet visited with their initial values.
        w.next_button()->click();
        // The text is compared whole, so the order of the keys, two blanks per level, null as
        // opposed to an empty string and the missing line break at the end all count. The email
        // record holds just the provider while none is chosen.
        const QString expected = QStringLiteral(
            "{\n  \"current_index\": 0,\n  \"steps\": {\n    \"welcome\": {},\n    \"database\": {\n"
            "      \"use_default\": true,\n      \"custom_path\": null\n    },\n    \"email_config\": {\n"
            "      \"provider\": \"Select a provider...\"\n    },\n    \"sender\": {\n      \"org_name\": \"\",\n"
            "      \"sender_name\": \"\",\n      \"sender_email\": \"\",\n      \"reply_to\": \"\"\n    },\n"
            "    \"import\": {\n      \"skip_import\": true,\n      \"import_file\": null\n    }\n  }\n}");
        QCOMPARE(QString::fromUtf8(progressBytes()), expected);
    }

    void corruptProgressFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("databaseRestored");
        QTest::newRow("not JSON") << QByteArray("{\"current_index\": 3,") << true << false;
        QTest::newRow("an array") << QByteArray("[1, 2]") << true << false;
        QTest::newRow("index not a number") << QByteArray(R"({"current_index": "3"})") << true << false;
        // The database record is read before the broken sender record, and what was restored up to
        // then stays: custom folder chosen, index still 0. The index is taken over only if all the
        // steps could be read.
        QTest::newRow("step record not an object")
            << QByteArray(R"({"current_index": 3, "steps": {"database": {"use_default": false, "custom_path": "/x"},
                                                          "sender": 5}})")
            << true << true;
        // Well-formed JSON whose index lies beyond the last step, 5. It is passed over without a
        // warning, and the wizard starts on the first page.
        QTest::newRow("index out of range") << QByteArray(R"({"current_index": 9})") << false << false;
        QTest::newRow("empty file") << QByteArray() << true << false;
    }
    void corruptProgressFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, warned);
        QFETCH(bool, databaseRestored);
        // The new home has no data folder of its own accord, and writeFile() does not create one.
        // mkpath() also succeeds if the folder is already there.
        QDir().mkpath(GettingStartedWizard::data_folder());
        writeFile(GettingStartedWizard::progress_file_path(), bytes);
        // The progress is read in the wizard's constructor, so the capture has to be in place
        // before the wizard is made or the warning would be missed.
        test::LogCapture log;
        GettingStartedWizard w(settings());
        QCOMPARE(w.current_index(), 0);
        QCOMPARE(log.contains(QStringLiteral("Failed to load wizard progress: ")), warned);
        auto* database = static_cast<DatabaseStep*>(w.step(1));
        QCOMPARE(database->custom_option()->isChecked(), databaseRestored);
    }

    void finishWritesTheSettings_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<bool>("viaSkip");
        QTest::addColumn<QVariant>("storedProvider");
        QTest::addColumn<bool>("tls");
        // No API key is entered in this row, so the email step is not valid and Next stays
        // disabled; Skip is the way past it. The provider is expected in the settings all the
        // same: skipping the step does not undo the choice made on it.
        QTest::newRow("SendGrid left by Skip")
            << EmailConfigStep::CHOICE_SENDGRID << true << QVariant(QStringLiteral("sendgrid")) << true;
        QTest::newRow("SMTP") << EmailConfigStep::CHOICE_SMTP << false << QVariant(QStringLiteral("smtp")) << true;
        QTest::newRow("SMTP without TLS")
            << EmailConfigStep::CHOICE_SMTP << false << QVariant(QStringLiteral("smtp")) << false;
        QTest::newRow("configure later") << EmailConfigStep::CHOICE_LATER << false << QVariant() << true;
        QTest::newRow("no choice") << EmailConfigStep::CHOICE_NONE << false << QVariant() << true;
    }
    void finishWritesTheSettings() {
        QFETCH(QString, provider);
        QFETCH(bool, viaSkip);
        QFETCH(QVariant, storedProvider);
        QFETCH(bool, tls);
        // The organization field gets only blanks further down. The name set here must still be
        // there after Finish, which shows that a blank entry does not overwrite an earlier value.
        settings()->set_organization_name(QStringLiteral("Kept Org"));
        GettingStartedWizard w(settings());
        emailStep(w)->provider_choice()->setCurrentText(provider);
        emailStep(w)->host_field()->setText(QStringLiteral(" mail.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral(" 2525 "));
        emailStep(w)->user_field()->setText(QStringLiteral("relay"));
        QVERIFY(emailStep(w)->tls_box()->isChecked()); // on unless the user says otherwise, as in Settings
        emailStep(w)->tls_box()->setChecked(tls);
        fillSender(w, QStringLiteral("   "));
        // Replaces the name filled in by fillSender() with one that has blanks around it, to show
        // that the stored value is trimmed although the step records what was typed.
        senderStep(w)->name_field()->setText(QStringLiteral("  News Team "));
        senderStep(w)->reply_to_field()->setText(QStringLiteral(" reply@example.org "));
        if (viaSkip) {
            forwardTo(w, 2);
            w.skip_button()->click();
        }
        forwardTo(w, 5);
        QCOMPARE(w.current_index(), 5);
        // Kept until the end: moving between the steps has written the progress file, and only a
        // Finish that succeeds removes it.
        QVERIFY(QFile::exists(GettingStartedWizard::progress_file_path()));
        QSignalSpy completed(&w, &GettingStartedWizard::wizard_completed);
        w.next_button()->click();
        QCOMPARE(completed.size(), 1);
        // The signal carries the path of the file to import. The import was left on skip, so the
        // path is empty.
        QCOMPARE(completed.first().first().toString(), QString());
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(!QFile::exists(GettingStartedWizard::progress_file_path()));

        QCOMPARE(settings()->get_organization_name(), QStringLiteral("Kept Org")); // blanks write nothing
        QCOMPARE(settings()->get_sender_name(), QStringLiteral("News Team"));      // stored as checked: trimmed
        QCOMPARE(settings()->get_reply_to(), QStringLiteral("reply@example.org"));
        QCOMPARE(settings()->get_value(SettingsManager::KEY_PROVIDER), storedProvider);
        const bool smtp = provider == EmailConfigStep::CHOICE_SMTP;
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_HOST),
                 smtp ? QVariant(QStringLiteral(" mail.example.org")) : QVariant());
        // An unset key gives an invalid QVariant, which toInt() turns into 0, so one comparison
        // serves all rows. For SMTP the typed " 2525 " must arrive as the number 2525.
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), smtp ? 2525 : 0);
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_USERNAME),
                 smtp ? QVariant(QStringLiteral("relay")) : QVariant());
        // The box is ticked in the SendGrid and "no provider" rows too, but the TLS setting
        // belongs to SMTP: in those rows the key must stay unset instead of being stored as true.
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_USE_TLS), smtp ? QVariant(tls) : QVariant());

        // Finished: the next wizard starts afresh.
        GettingStartedWizard next(settings());
        QCOMPARE(next.current_index(), 0);
        QVERIFY(senderStep(next)->name_field()->text().isEmpty());
    }

    void finishNamesTheImportFileOnlyWhenChosen_data() {
        QTest::addColumn<bool>("import");
        QTest::newRow("import") << true;
        QTest::newRow("skip with a path typed") << false;
    }
    void finishNamesTheImportFileOnlyWhenChosen() {
        QFETCH(bool, import);
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("people.csv")), "email\na@example.org\n");
        GettingStartedWizard w(settings());
        fillSender(w);
        importStep(w)->import_option()->setChecked(true);
        // The path is typed, not chosen with Browse, so no read is started and the wizard can go
        // on at once. In the skip row it stays in the field and must still not be handed on.
        importStep(w)->file_field()->setText(file);
        if (!import)
            importStep(w)->skip_option()->setChecked(true);
        forwardTo(w, 5);
        QSignalSpy completed(&w, &GettingStartedWizard::wizard_completed);
        w.next_button()->click();
        QCOMPARE(completed.first().first().toString(), import ? file : QString());
    }

    // A port that is no port stops Finish before anything is written; correcting it completes.
    void failingFinishWritesNothing() {
        settings()->set_sender_name(QStringLiteral("Old Name"));
        GettingStartedWizard w(settings());
        w.show();
        emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
        emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral("25x"));
        emailStep(w)->password_field()->setText(QStringLiteral("secret-pw"));
        fillSender(w);
        forwardTo(w, 2);
        // Next refuses the port "25x", but Skip leaves the step with the entry still in it. That
        // is how a bad port can get as far as Finish, which has to check it again.
        QVERIFY(!w.next_button()->isEnabled());
        w.skip_button()->click();
        forwardTo(w, 5);
        QSignalSpy completed(&w, &GettingStartedWizard::wizard_completed);
        // Set up before the click because the message box is modal: click() does not return until
        // the box has been answered. The same order holds wherever a box is expected below.
        auto box = test::answerNextBox();
        w.next_button()->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Validation Error"));
        QVERIFY(box->text.contains(QLatin1String("SMTP port")));
        QCOMPARE(completed.size(), 0);
        QVERIFY(w.isVisible());
        QCOMPARE(w.current_index(), 5);
        // The sender itself was valid, yet it must not have been written: everything is checked
        // before the first setting is stored, so a bad port cannot leave half of the entries
        // behind.
        QCOMPARE(settings()->get_sender_name(), QStringLiteral("Old Name"));
        for (const QString& key : PROVIDER_KEYS)
            QVERIFY2(!settings()->get_value(key).isValid(), qPrintable(key));
        QVERIFY(QFile::exists(GettingStartedWizard::progress_file_path()));

        // Three steps back lead from the completion page at 5 to the email step at 2, where the
        // port is corrected in the same wizard.
        for (int i = 0; i < 3; ++i)
            w.back_button()->click();
        emailStep(w)->port_field()->setText(QStringLiteral("2525"));
        forwardTo(w, 5);
        w.next_button()->click();
        QCOMPARE(completed.size(), 1);
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_PORT).toInt(), 2525);
        QCOMPARE(settings()->get_sender_name(), QStringLiteral("News Team"));
        // The second Finish put the typed password into the credential store. It is removed so
        // that no later test or run finds it there.
        get_credential_store()->delete_(CredentialType::SMTP_PASSWORD);
    }

    // A settings file that cannot be written: Finish says so and stays open with what was entered, its progress
    // kept, and set-up is not marked as done; once the file can be written, Finish completes.
    void finishWithAnUnwritableSettingsFileStaysOpen() {
        settings()->set_setup_complete(false);
        GettingStartedWizard w(settings());
        w.show();
        emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
        emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral("2525"));
        // TLS is on by default, so switching it off gives the settings file a line, use_tls=false,
        // that can come only from this wizard.
        emailStep(w)->tls_box()->setChecked(false);
        fillSender(w);
        forwardTo(w, 5);
        QCOMPARE(w.current_index(), 5);
        const QString file = settings()->file_name();
        // The file's place taken by a folder: no one, root included, can write the file there.
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        // A check that fails returns early, and the guard then still removes the folder standing
        // in the file's place. The path is copied into the lambda, so the guard does not depend on
        // other locals.
        auto restore = qScopeGuard([file] { QDir(file).removeRecursively(); });
        QSignalSpy completed(&w, &GettingStartedWizard::wizard_completed);
        auto box = test::answerNextBox();
        w.next_button()->click();
        QVERIFY(box->seen);
        QCOMPARE(box->title, QStringLiteral("Error"));
        QCOMPARE(box->text, QStringLiteral("The settings could not be saved: the settings file %1 cannot be written."
                                           "\n\nMake the file writable and press Finish again.")
                                .arg(QDir::toNativeSeparators(file)));
        QCOMPARE(completed.size(), 0);
        QVERIFY(w.isVisible());
        QCOMPARE(w.current_index(), 5);
        QVERIFY(QFile::exists(GettingStartedWizard::progress_file_path()));
        QCOMPARE(senderStep(w)->name_field()->text(), QStringLiteral("News Team"));
        // The flag the main window sets on completion is refused too, and not taken as set in memory.
        QVERIFY(!settings()->set_setup_complete(true));
        QVERIFY(!settings()->is_setup_complete());

        // Clears the way for the second Finish, which writes a real file at this path. When the
        // guard runs later it leaves that file alone, since removeRecursively() does nothing for a
        // path that is not a folder.
        QVERIFY(QDir(file).removeRecursively());
        w.next_button()->click();
        QCOMPARE(completed.size(), 1);
        QVERIFY(settings()->set_setup_complete(true));
        // What the next start reads: the file's own bytes (another settings object would share this one's cache).
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray bytes = stored.readAll();
        for (const char* line :
             {"host=mail.example.org", "use_tls=false", "sender_name=News Team", "setup_complete=true"})
            QVERIFY2(bytes.contains(line), line);
    }

    // A Finish that could not be written leaves nothing of its own in effect: after Cancel the values that were
    // there before are the ones read, the keys that were not set are unset again.
    void cancelAfterAnUnwrittenFinishPutsBackWhatWasInEffect() {
        // The store starts with some keys set and others not, because putting back means two
        // things: a key that had a value returns to it, and a key that had none is removed instead
        // of being left empty.
        settings()->set_value(SettingsManager::KEY_SMTP_HOST, QStringLiteral("old.example.org"));
        settings()->set_value(SettingsManager::KEY_PROVIDER, QStringLiteral("sendgrid"));
        // Has the old values written out before the file is taken away, so they are not still
        // pending changes when Finish fails.
        QVERIFY(settings()->sync());
        GettingStartedWizard w(settings());
        w.show();
        emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
        emailStep(w)->host_field()->setText(QStringLiteral("unsaved.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral("2525"));
        fillSender(w);
        forwardTo(w, 5);
        const QString file = settings()->file_name();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file));
        auto restore = qScopeGuard([file] { QDir(file).removeRecursively(); });
        auto box = test::answerNextBox();
        w.next_button()->click();
        QVERIFY(box->seen);
        QVERIFY(w.isVisible());
        // Cancel comes after the failed Finish has already tried to store the new values. From
        // here on get_value() must no longer give "unsaved.example.org" or the port 2525.
        w.cancel_button()->click();
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_HOST).toString(), QStringLiteral("old.example.org"));
        QCOMPARE(settings()->get_email_provider(), QStringLiteral("sendgrid"));
        QVERIFY(!settings()->get_value(SettingsManager::KEY_SMTP_PORT).isValid());
        QCOMPARE(settings()->get_sender_name(), QString());
        QCOMPARE(settings()->get_organization_name(), QString());
    }

    // The progress file never holds the password, so a wizard resumed after it says so before Finish.
    void resumedWizardSaysWhichSecretIsNotStored() {
        // A password already in the store could keep the summary from saying "Not stored", so the
        // slot is emptied before the wizard is used.
        get_credential_store()->delete_(CredentialType::SMTP_PASSWORD);
        {
            GettingStartedWizard w(settings());
            emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
            emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
            emailStep(w)->port_field()->setText(QStringLiteral("25"));
            emailStep(w)->password_field()->setText(QStringLiteral("typed-before-cancel"));
            emailStep(w)->tls_box()->setChecked(false);
            fillSender(w);
            forwardTo(w, 4);
            w.cancel_button()->click();
        }
        GettingStartedWizard again(settings());
        QCOMPARE(again.current_index(), 4);
        QVERIFY(!emailStep(again)->tls_box()->isChecked()); // the choice is no secret: it is kept
        QVERIFY(emailStep(again)->password_field()->text().isEmpty());
        forwardTo(again, 5);
        // The label is kept across the moves below: the completion step puts new text into the
        // same label when it is entered again, so the pointer stays good while the wizard lives.
        auto* summary = static_cast<CompletionStep*>(again.step(5))->summary_label();
        const QString missing = QStringLiteral(
            "SMTP password: Not stored - go Back to Email Provider to enter it, or enter it later in Settings");
        QVERIFY2(summary->text().endsWith(missing), qPrintable(summary->text()));

        for (int i = 0; i < 3; ++i)
            again.back_button()->click();
        QCOMPARE(again.current_index(), 2);
        emailStep(again)->password_field()->setText(QStringLiteral("typed-again"));
        forwardTo(again, 5);
        // Entering the password again is enough to remove the line. It need not have been stored
        // yet, which happens only with the Finish that follows.
        QVERIFY2(!summary->text().contains(QLatin1String("Not stored")), qPrintable(summary->text()));
        again.next_button()->click();
        QCOMPARE(again.result(), int(QDialog::Accepted));
        QCOMPARE(get_credential_store()->retrieve(CredentialType::SMTP_PASSWORD),
                 std::optional<QString>(QStringLiteral("typed-again")));
        QCOMPARE(settings()->get_value(SettingsManager::KEY_SMTP_USE_TLS), QVariant(false));
        get_credential_store()->delete_(CredentialType::SMTP_PASSWORD);
    }

    // The secret typed in the wizard reaches the platform store, not the progress file.
    void secretsGoToTheCredentialStore_data() {
        QTest::addColumn<QString>("provider");
        // The slot travels as an int because a test column needs a type known to Qt's meta-type
        // system. The test turns it back into a CredentialType.
        QTest::addColumn<int>("slot");
        QTest::newRow("SendGrid key") << EmailConfigStep::CHOICE_SENDGRID << int(CredentialType::SENDGRID_API_KEY);
        QTest::newRow("SMTP password") << EmailConfigStep::CHOICE_SMTP << int(CredentialType::SMTP_PASSWORD);
    }
    void secretsGoToTheCredentialStore() {
        QFETCH(QString, provider);
        QFETCH(int, slot);
        const auto type = CredentialType(slot);
        // The time in the text makes the secret differ from run to run, so a value left in the
        // store by an earlier run cannot pass for this one. The "SG." prefix and the length also
        // satisfy the API key check, which lets one text serve both rows.
        const QString secret = QStringLiteral("SG.wizard-secret-%1").arg(QDateTime::currentMSecsSinceEpoch());
        GettingStartedWizard w(settings());
        emailStep(w)->provider_choice()->setCurrentText(provider);
        emailStep(w)->api_key_field()->setText(secret);
        emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral("587"));
        emailStep(w)->password_field()->setText(secret);
        fillSender(w);
        forwardTo(w, 5);
        // Checked first because progressBytes() is empty for a missing file, and an empty array
        // would not contain the secret either.
        QVERIFY(!progressBytes().isEmpty());
        QVERIFY(!progressBytes().contains(secret.toUtf8()));
        w.next_button()->click();
        QCOMPARE(w.result(), int(QDialog::Accepted));

        // A store object of its own, so the secret has to come from where the platform keeps it
        // and not from something the wizard's store object remembers.
        CredentialStore fresh;
        QVERIFY2(fresh.get_storage_info().is_secure, "the test needs the session's Secret Service");
        QCOMPARE(fresh.retrieve(type), std::optional<QString>(secret));
        fresh.delete_(type);
    }

    void markerFile() {
        QVERIFY(GettingStartedWizard::should_show_wizard());
        GettingStartedWizard::mark_wizard_complete();
        QVERIFY(!GettingStartedWizard::should_show_wizard());
        // Marking a second time must do no harm. The marker has no content, so it works by being
        // there, and the new home made for each test explains why the wizard is due at first.
        GettingStartedWizard::mark_wizard_complete();
        QVERIFY(QFileInfo(GettingStartedWizard::data_folder() + QStringLiteral("/wizard_completed")).size() == 0);
    }

    // First run: Finish with a CSV file opens the import wizard on it before the getting-started wizard closes.
    void firstRunHandsTheFileToTheImportWizard() {
        // The scheduler is shared by the whole process, while the database exists only in this
        // test. Resetting it here and again at the end keeps either side from working with the
        // other's state.
        reset_scheduler_for_testing();
        test::TempDatabase db;
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("people.csv")), "email,name\na@example.org,A\n");
        settings()->set_setup_complete(false);
        // The handlers run later, out of the event loop. Shared ownership, copied into both
        // lambdas, keeps the string alive for whichever of them runs last.
        auto loaded = std::make_shared<QString>();
        // Handlers have to be registered before the dialog they wait for. The wizard is modal and
        // holds up the code that opened it, so the work on it is done from here; in the same way
        // the handler for the import wizard is registered before the click on Finish, inside which
        // that wizard opens.
        test::onNextModal<GettingStartedWizard>([file, loaded](GettingStartedWizard* w) {
            fillSender(*w);
            importStep(*w)->import_option()->setChecked(true);
            importStep(*w)->file_field()->setText(file);
            forwardTo(*w, 5);
            test::onNextModal<CSVImportWizard>([loaded](CSVImportWizard* import) {
                // The import wizard reads the file on another thread, so the path appears in the
                // page's data only after a while and is polled for. Rejecting the import then lets
                // the click on Finish return.
                auto* page = import->findChild<FileSelectionStep*>();
                QTRY_VERIFY(!page->get_data().path.isEmpty());
                *loaded = page->get_data().path;
                import->reject();
            });
            w->next_button()->click();
        });
        {
            MainWindow window;
            window.show();
            // Set-up counts as done only after both wizards have been gone through, hence the
            // longer limit.
            QTRY_VERIFY_WITH_TIMEOUT(settings()->is_setup_complete(), 10000);
            QTRY_COMPARE(*loaded, file);
            window.close();
        }
        reset_scheduler_for_testing();
    }

    void stepsFitTheScreen() {
        QTemporaryDir dir;
        const QString file = writeFile(dir.filePath(QStringLiteral("people.csv")), "email,first_name\na@x.org,A\n");
        GettingStartedWizard w(settings());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        emailStep(w)->provider_choice()->setCurrentText(EmailConfigStep::CHOICE_SMTP);
        emailStep(w)->host_field()->setText(QStringLiteral("mail.example.org"));
        emailStep(w)->port_field()->setText(QStringLiteral("587"));
        senderStep(w)->name_field()->setText(QStringLiteral("News Team"));
        // The bad address is deliberate: it brings up the status message, so the sender page is
        // measured with that line taking up space. For the same reason the import page gets a file
        // whose verdict is shown.
        senderStep(w)->email_field()->setText(QStringLiteral("bad-address"));
        importStep(w)->import_option()->setChecked(true);
        QVERIFY(chooseAndWait(*importStep(w), file));
        const char* const names[] = {"welcome", "database", "email", "sender", "import", "complete"};
        for (int i = 0; i < GettingStartedWizard::STEP_COUNT; ++i) {
            if (i == 4)
                senderStep(w)->email_field()->setText(QStringLiteral("news@example.org"));
            if (i == 3)
                forwardTo(w, 3);
            QTRY_COMPARE(w.current_index(), i);
            test::settle_layouts(); // the page just shown lays itself out
            QVERIFY(w.width() <= 1280 && w.height() <= 800);
            QCOMPARE(test::overlapping_widgets(&w), QStringList());
            // Numbered from 1 like the headers, so the welcome page gives
            // getting_started_1_welcome. The names in the array serve only this purpose.
            test::save_screenshot(&w, QStringLiteral("getting_started_%1_%2").arg(i + 1).arg(QLatin1String(names[i])));
            // Corrected only after the page has been measured with its message showing; with the
            // bad address still in place Next would stay disabled.
            if (i == 3)
                senderStep(w)->email_field()->setText(QStringLiteral("news@example.org"));
            // On the last page the same button is Finish, and pressing it would write the settings
            // and close the wizard.
            if (i < 5)
                w.next_button()->click();
        }
    }
};

// Creates the QApplication that widgets need and runs the private slots of the class. As the class
// is declared in a .cpp file, its generated moc code has to be included below it.
QTEST_MAIN(TestGettingStartedWizard)
#include "test_getting_started_wizard.moc"
