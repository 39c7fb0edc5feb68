/*
 * Drives the unsubscribe dialog as a user would, by clicking its buttons and typing in its fields,
 * then checks both what the widgets say and what the database holds afterwards. Widgets are
 * reached by object name, so those names are part of what is tested. Scanning tests put mails on a
 * local IMAP server, aim the settings and the dialog's client factory at it, and then go through
 * the buttons in order: scan, extract, process. init() gives every test a fresh database with
 * three subscribers, and cleanup() takes it away together with the client factory. Where it
 * matters who lost consent, the answer is read back through a new session, not taken from the
 * dialog's own report.
 */
#include "models/database.h"
#include "repositories/subscriber_repository.h"
#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "support/focus_check.h"
#include "support/imap_test_server.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "services/scheduler/scheduler_manager.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"
#include "ui/main_window.h"

#include "../modal_helper.h"

#include <QTcpServer>
#include <QtTest>
#include <QtWidgets>
#include <ctime>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

// Looks through the whole tree of children, not just direct ones. findChild() gives null when no
// child has both this type and this name, and the callers use the pointer unchecked, so an object
// name changed in the dialog has to be changed here as well.
template <class T> T* child(QObject& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

// Takes the first visible message box and returns its title and text as "title|text", so one
// comparison covers both. It is called after the click that raised the box has returned, which
// means the box must be open without blocking that click. With no box open the result is empty and
// the caller's startsWith() check fails.
QString openBoxText() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            const QString text = box->windowTitle() + u"|"_s + box->text();
            // Closing the box matters as much as reading it: a box left visible could be picked up
            // by the next call, as scanNeedsSettings() makes two in a row on one dialog.
            box->close();
            return text;
        }
    return {};
}

// The scan reaches the local IMAP server over TLS with the SMTP login, as a user set it up.
void pointSettingsAt(test::ImapTestServer& server) {
    SettingsManager* settings = get_settings_manager();
    settings->set_imap_host(u"localhost"_s);
    // The port is asked of the server object, so the server has to be up before this runs; callers
    // check isRunning() first.
    settings->set_imap_port(server.tlsPort());
    settings->set_imap_use_ssl(true);
    settings->set_imap_folder(QString());
    // With this switch on, the SMTP user name and password below serve for IMAP too, which is why
    // no IMAP password is stored here. A test that wants a refused login overwrites the SMTP
    // password.
    settings->set_imap_use_smtp_credentials(true);
    settings->set_value(u"smtp/username"_s, test::ImapTestServer::user());
    get_credential_store()->store(CredentialType::SMTP_PASSWORD, test::ImapTestServer::password());
}

// The dialog's clients trust the test server's own certificate authority; timeoutMs, when given, is read at each
// connection.
void trustServer(test::ImapTestServer& server, const int* timeoutMs = nullptr) {
    // The factory is static to the dialog class, so it covers every dialog opened until cleanup()
    // puts an empty one in its place. The certificates are copied into the lambda, but timeoutMs
    // is kept as a bare pointer: the int behind it must outlive the last scan of the test.
    ProcessUnsubscribesDialog::set_client_factory_for_testing(
        [ca = server.caCertificates(), timeoutMs](const QString& h, quint16 p, bool ssl) {
            // Without a pointer the client's default applies. With one, the value is fetched at
            // this moment, so a test can change its int between two scans and the second scan gets
            // the new limit without a new factory.
            auto c = std::make_unique<ImapClient>(h, p, ssl, timeoutMs ? *timeoutMs : ImapClient::DEFAULT_TIMEOUT_MS);
            c->add_ca_certificates(ca);
            return c;
        });
}

// Stores each address as a subscriber with consent.
void addConsenting(const QStringList& emails) {
    // The session is local and the whole list goes in with one commit, so it is complete before a
    // dialog or withdrawn() reads the table. init() has already stored three subscribers, and the
    // lists passed here name others.
    auto session = get_session();
    SubscriberRepository repo(*session);
    for (const QString& e : emails) {
        Subscriber sub(e);
        sub.give_consent();
        repo.create(sub);
    }
    session->commit();
}

// The addresses whose consent is withdrawn, as the database holds them, in order.
QStringList withdrawn() {
    // Reads through a session of its own, so it sees what was committed. "Withdrawn" here means a
    // consent flag of 0, which also fits the third subscriber of init(), who never gave consent;
    // that address therefore stands in each list the tests expect.
    QStringList out;
    auto session = get_session();
    // Addresses are lowered in the query and sorted by that lowered form, so expected lists are
    // written in lower case and alphabetical order whatever spelling is stored. next() is the loop
    // condition because it also steps onto the first row.
    for (auto q = session->query("SELECT lower(email) FROM subscribers WHERE consent_given = 0 ORDER BY 1"); q.next();)
        out << q.toText(0);
    return out;
}

// While alive, this computer's time zone is zone.
class LocalZone {
public:
    // The old value is saved before it is overwritten. qgetenv() returns an empty array both for
    // an unset variable and for an empty one, so m_had records which it was and lets the
    // destructor put back the exact state.
    explicit LocalZone(const char* zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", zone);
        // The C library keeps its own copy of the zone rules; without tzset() a change to TZ need
        // not reach the time functions.
        tzset();
    }
    // Restoring in a destructor covers failures too: a failed QCOMPARE or QVERIFY returns from the
    // test function, which still destroys its locals, so the changed zone does not leak into the
    // tests that follow.
    ~LocalZone() {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each one, and once per data row where a matching _data slot exists. m_db is held by
// pointer so that it can be built anew for each run.
class TestProcessUnsubscribesDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;

private slots:
    // The three subscribers stand for three states of consent: given with a date, flagged without
    // a date, and not given. The first two can be revoked and the third is reported as already
    // unsubscribed, so one run of the dialog can show each outcome.
    void init() {
        m_db = std::make_unique<test::TempDatabase>();
        auto s = m_db->session();
        SubscriberRepository repo(*s);
        Subscriber ann(u"ann@example.org"_s);
        ann.give_consent();
        repo.create(ann);
        Subscriber bob(u"bob@example.org"_s); // consent flag without a date still counts as consent here
        bob.set_consent_given(true);
        repo.create(bob);
        Subscriber cy(u"cy@example.org"_s);
        repo.create(cy);
        // Committed before the test body starts, so the dialog's reads find the three rows.
        s->commit();
    }
    // Runs after a failed test as well as a passed one. The test's locals, dialogs and sessions
    // among them, are already gone by now, so nothing in the test still uses the database when it
    // is dropped. The empty factory ends the use of the test server's certificates.
    void cleanup() {
        ProcessUnsubscribesDialog::set_client_factory_for_testing({});
        m_db.reset();
    }

    // Goes through one full round on typed text without any scan: extract, process, extract again,
    // edit, and finally a text that yields no address.
    void extractsAndProcesses() {
        ProcessUnsubscribesDialog dialog;
        auto* input = child<QPlainTextEdit>(dialog, "inputEdit");
        auto* process = child<QPushButton>(dialog, "processButton");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        auto* status = child<QLabel>(dialog, "statusLabel");
        // Five mentions but four addresses: the first and the last differ only in letter case and
        // count once. The expected list is in lower case and in order of first appearance, and the
        // separators vary between angle brackets, semicolon, space and blank line.
        input->setPlainText(u"<ANN@Example.org>\nbob@example.org; cy@example.org ann@example.org\n\n"
                            "nobody@example.net"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(dialog.extracted_emails(), (QStringList{u"ann@example.org"_s, u"bob@example.org"_s,
                                                         u"cy@example.org"_s, u"nobody@example.net"_s}));
        QVERIFY(results->toPlainText().startsWith(u"Found 4 unique email address(es):\n\nann@example.org\n"_s));
        QCOMPARE(status->text(), u"Ready to process 4 email(s). Click 'Process Unsubscribes' to continue."_s);
        QVERIFY(process->isEnabled());

        // The capture has to exist before the click, since the dialog writes its summary line
        // while processing, and click() returns when that is done.
        test::LogCapture log;
        process->click();
        // The whole text is compared, so order, symbols and sums are all fixed: 2 processed, 1
        // already unsubscribed and 1 not found make the total of 4.
        QCOMPARE(results->toPlainText(),
                 u"\u2705 ann@example.org - Consent revoked\n\u2705 bob@example.org - Consent revoked\n"
                 "\u26aa cy@example.org - Already unsubscribed\n\u274c nobody@example.net - Not found in database\n"
                 "========================================\nSummary:\n  Processed: 2\n  Already unsubscribed: 1\n"
                 "  Not found: 1\n  Total: 4"_s);
        QCOMPARE(status->text(), u"Done! 2 subscriber(s) unsubscribed."_s);
        // A processed list cannot be sent through a second time by pressing the button again; a
        // new extraction has to come first.
        QVERIFY(!process->isEnabled());
        QVERIFY(
            log.contains(u"Processed 4 unsubscribe requests: 2 unsubscribed, 1 already unsubscribed, 1 not found"_s));
        auto s = m_db->session();
        // Zero means the second subscriber's undated consent was withdrawn as well, not just the
        // dated one.
        QCOMPARE(SubscriberRepository(*s).count_consented(), 0);
        // Revoking clears the consent but leaves the date on record, so when consent was once
        // given can still be shown.
        QVERIFY(SubscriberRepository(*s).find_by_email(u"ann@example.org"_s)->consent_date().has_value());

        // Any edit asks for a new extraction.
        child<QPushButton>(dialog, "extractButton")->click();
        QVERIFY(process->isEnabled());
        // A single space is enough. The dialog does not weigh whether the edit changed any
        // address; it drops the results and disables Process at once, so what is processed cannot
        // differ from what is in the box.
        input->insertPlainText(u" "_s);
        QVERIFY(!process->isEnabled());
        QVERIFY(results->toPlainText().isEmpty());

        // This text has the outline of an address but must not be taken for one. The status falls
        // back to its opening hint, and the list from the extraction before must be gone too.
        input->setPlainText(u"write to a@b.c"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(results->toPlainText(), u"No email addresses found in the input text."_s);
        QCOMPARE(status->text(), u"Enter or paste email addresses above."_s);
        QVERIFY(dialog.extracted_emails().isEmpty());
    }

    // Checks the two refusals that come before any connection, in the order the dialog makes them:
    // first the host, then the login. No server is needed, as neither click gets that far.
    void scanNeedsSettings() {
        SettingsManager* settings = get_settings_manager();
        settings->set_imap_host(QString());
        ProcessUnsubscribesDialog dialog;
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY(openBoxText().startsWith(u"IMAP Not Configured|IMAP settings have not been configured."_s));
        settings->set_imap_host(u"localhost"_s);
        // Sharing the SMTP login is switched off so that a stored SMTP password cannot fill the
        // gap. A user name is then set and the IMAP password deleted, which leaves exactly one of
        // the two missing.
        settings->set_imap_use_smtp_credentials(false);
        settings->set_imap_username(u"someone"_s);
        get_credential_store()->delete_(CredentialType::IMAP_PASSWORD);
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY(openBoxText().startsWith(u"Credentials Missing|IMAP username or password not configured."_s));
    }

    // Covers a scan that succeeds, one with a refused login and one against a server that stays
    // silent, all in the same dialog, so it also shows that a failed scan leaves the earlier finds
    // alone.
    void scansTheMailbox() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The sender's address appears in the header and again in the body, and still counts once.
        // With the second mail that makes 2 addresses in 2 messages.
        QVERIFY(server.save(
            "From: Ann <ann@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nplease, ann@example.org\r\n"));
        QVERIFY(server.save("From: dee@example.org\r\nSubject: Unsubscribe Request\r\n\r\nbye\r\n"));
        // Flags are recorded before the scan and compared after it: reading the mailbox must not
        // mark a message as seen or change it in any other way the owner would notice.
        const auto before = server.flags();

        SettingsManager* settings = get_settings_manager();
        pointSettingsAt(server);
        // Kept in a variable of its own because the factory holds its address; the last part of
        // the test lowers it. It is declared before the dialog, so it outlives it.
        int timeout = ImapClient::DEFAULT_TIMEOUT_MS;
        trustServer(server, &timeout);

        ProcessUnsubscribesDialog dialog;
        auto* input = child<QPlainTextEdit>(dialog, "inputEdit");
        auto* scanStatus = child<QLabel>(dialog, "scanStatus");
        // The spaces around the typed address are there to be trimmed. What the user typed stays
        // first and the scan's finds are added below it, one to a line.
        input->setPlainText(u"  typed@example.org  "_s);
        child<QPushButton>(dialog, "scanButton")->click();
        QCOMPARE(scanStatus->text(), u"Found 2 email(s) in 2 message(s)"_s);
        QCOMPARE(input->toPlainText(), u"typed@example.org\nann@example.org\ndee@example.org"_s);
        QCOMPARE(server.flags(), before);

        // Replaces the shared password after one good scan. The text in the box must come through
        // the refused login unchanged, and pointSettingsAt() stores the right password again for
        // later tests.
        get_credential_store()->store(CredentialType::SMTP_PASSWORD, u"wrong"_s);
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY2(scanStatus->text().startsWith(u"IMAP error: "_s), qPrintable(scanStatus->text()));
        QCOMPARE(input->toPlainText(), u"typed@example.org\nann@example.org\ndee@example.org"_s);

        // A server that never answers ends with an error within the (shortened) time-out.
        QTcpServer silent;
        // Port 0 lets the system choose a free one. The operating system completes the TCP
        // connection for a listening socket by itself, so the client does connect and then waits
        // for a greeting that nobody sends.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        settings->set_imap_port(silent.serverPort());
        // TLS is switched off so that the wait is for the IMAP greeting and not for a handshake.
        settings->set_imap_use_ssl(false);
        // Takes effect at the next connection, because the factory reads the variable then. 300 ms
        // keeps the test short, and the expected prefix "Error: Timed out" differs from the "IMAP
        // error: " of a refused login.
        timeout = 300;
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY2(scanStatus->text().startsWith(u"Error: Timed out"_s), qPrintable(scanStatus->text()));
    }

    // What the scan found is in the review list as soon as the scan ends, every row and every column of it in view
    // in every look (the dialog grows to show them, inside the screen); where each address stood and when its mail
    // was sent read whole, wrapped where the column is narrow; the results read at the size in force, in a fixed
    // font.
    void theScanFillsAReviewListInView_data() { test::add_theme_rows(); }
    void theScanFillsAReviewListInView() {
        QFETCH(test::ScreenLook, look);
        // Set up before the dialog is built, so the dialog is created, laid out and measured in
        // this look, and kept until the test ends.
        test::ScreenTheme theme(look);
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Seven mails with two addresses each, the sender and a partner named in the body, give
        // the 14 rows expected below. Odd numbers are marked as automatic replies. Each arg()
        // fills the lowest place marker left in all its places, so the first call sets the three
        // %1 and the next two set %2 and %3; the filled-in texts contain no marker of their own.
        for (int i = 0; i < 7; ++i)
            QVERIFY(server.save(QStringLiteral("From: Member %1 <member.of.the.garden.%1@community-garden-example.org>"
                                               "\r\nSubject: %2Unsubscribe Request from the winter newsletter\r\n"
                                               "Date: Thu, 17 Dec 2026 10:14:00 -0000\r\n%3\r\nPlease remove me. "
                                               "Write to my partner partner.%1@community-garden-example.org.\r\n")
                                    .arg(i)
                                    .arg(i % 2 ? u"Automatic reply: "_s : u""_s)
                                    .arg(i % 2 ? u"Auto-Submitted: auto-replied\r\n"_s : u""_s)
                                    .toUtf8()));
        // The subject lacks the phrase the scan searches for, so this mail adds no row and is
        // counted in the status as one message not read.
        QVERIFY(server.save("From: Kay <kay@example.org>\r\nSubject: Descadastrar\r\n\r\nPor favor.\r\n"));
        pointSettingsAt(server);
        trustServer(server);
        ProcessUnsubscribesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::settle_layouts();
        child<QPushButton>(dialog, "scanButton")->click();
        // Filling the list can make the dialog grow, and layouts are adjusted through posted
        // events. Sizes read before those have run would be those of the empty list.
        test::settle_layouts();
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        // The rows are there straight after the scan; this test does not click Extract Emails at
        // all.
        QCOMPARE(review->topLevelItemCount(), 14);
        QCOMPARE(review->topLevelItem(0)->text(0), u"member.of.the.garden.0@community-garden-example.org"_s);
        const QRect view = review->viewport()->rect();
        int rowsInView = 0;
        for (int i = 0; i < review->topLevelItemCount(); ++i) {
            const QRect row = review->visualItemRect(review->topLevelItem(i));
            // Both rectangles are in viewport coordinates. A row counts when its top left corner
            // is inside and its bottom edge is not below the view, so a row cut off at the lower
            // edge does not count. At least 5 of the 14 have to pass.
            rowsInView += view.contains(row.topLeft()) && row.bottom() <= view.bottom() ? 1 : 0;
        }
        QVERIFY2(rowsInView >= 5,
                 qPrintable(u"%1 rows in view of a %2 px high list in a %3 px high dialog"_s.arg(rowsInView)
                                .arg(view.height())
                                .arg(dialog.height())));
        QHeaderView* header = review->header();
        // Each column must start at or right of 0 and end within the view. For example, a column
        // at 400 px that is 120 px wide ends at 520 and needs a view at least that wide.
        for (int c = 0; c < header->count(); ++c)
            QVERIFY2(header->sectionViewportPosition(c) >= 0 &&
                         header->sectionViewportPosition(c) + header->sectionSize(c) <= view.width(),
                     qPrintable(u"column %1 at %2 + %3 of %4 px"_s.arg(c)
                                    .arg(header->sectionViewportPosition(c))
                                    .arg(header->sectionSize(c))
                                    .arg(view.width())));
        // A maximum of 0 means there is nothing to scroll to sideways, which confirms the column
        // sums from the list's own side.
        QCOMPARE(review->horizontalScrollBar()->maximum(), 0);
        // "Found as" and "Date" whole: each word within its column, the wrapped lines within the row.
        const QFontMetrics metrics(review->font());
        for (int i = 0; i < review->topLevelItemCount(); ++i) {
            const int rowHeight = review->visualItemRect(review->topLevelItem(i)).height();
            for (int c : {1, 4}) {
                const QString text = review->topLevelItem(i)->text(c);
                // Six pixels of the column are held back from the text, so a column of 120 px
                // leaves room for words up to 114 px.
                const int room = header->sectionSize(c) - 6;
                for (const QString& word : text.split(u' '))
                    QVERIFY2(metrics.horizontalAdvance(word) <= room,
                             qPrintable(u"\"%1\" of \"%2\" in %3 px"_s.arg(word, text).arg(room)));
                // Word wrap breaks lines only between words, hence the check of single words
                // above. This one wraps the whole text to the same width, in a rectangle tall
                // enough not to limit it, and the resulting height must fit in the row.
                const int needed = metrics.boundingRect(QRect(0, 0, room, 10000), Qt::TextWordWrap, text).height();
                QVERIFY2(needed <= rowHeight,
                         qPrintable(u"\"%1\" needs %2 px in a %3 px row"_s.arg(text).arg(needed).arg(rowHeight)));
            }
        }
        // Mail 0 fills rows 0 and 1, so row 2 is the sender of mail 1, the first of the automatic
        // replies.
        QVERIFY(review->topLevelItem(2)->text(1).startsWith(u"Automatic reply or notice"_s));
        // The scan's status reads whole, and the dialog stays on the screen without scrolling sideways.
        auto* scanStatus = child<QLabel>(dialog, "scanStatus");
        QVERIFY(scanStatus->text().contains(u"1 other message(s) in the folder not read"_s));
        // heightForWidth() tells how tall a wrapped label must be at its present width. A smaller
        // height would cut off the last line.
        QVERIFY2(scanStatus->height() >= scanStatus->heightForWidth(scanStatus->width()),
                 qPrintable(
                     u"%1 px for %2"_s.arg(scanStatus->height()).arg(scanStatus->heightForWidth(scanStatus->width()))));
        // The label's geometry is in its parent's coordinates, so its right edge is held against
        // the parent's width.
        QVERIFY2(scanStatus->geometry().right() <= scanStatus->parentWidget()->width(), qPrintable(scanStatus->text()));
        const QStringList problems = test::frame_problems(&dialog) + test::sideways_scroll_problems(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
        // Scroll areas are found at any depth, and each is checked for sideways movement on top of
        // the check of the dialog as a whole.
        for (QScrollArea* area : dialog.findChildren<QScrollArea*>())
            if (static_cast<QWidget*>(area) != review)
                QVERIFY2(area->horizontalScrollBar()->maximum() == 0, "the body scrolls sideways");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        // The results read in the dialog's own font at the look's size, as every other text of it does.
        const QFontInfo font(results->font());
        // QFontInfo describes the font actually used, after any substitution, and not the one
        // asked for. Comparing two of them compares what the user sees.
        QCOMPARE(font.family(), QFontInfo(dialog.font()).family());
        QCOMPARE(font.pointSizeF(), QFontInfo(dialog.font()).pointSizeF());
        test::save_screenshot(&dialog, u"process_unsubscribes_scanned"_s + theme.suffix());
        // The first picture shows the dialog as the scan left it. For the second the body is
        // scrolled until the review list shows, with no extra margin around it.
        for (QScrollArea* area : dialog.findChildren<QScrollArea*>())
            if (static_cast<QWidget*>(area) != review)
                area->ensureWidgetVisible(review, 0, 0);
        test::save_screenshot(&dialog, u"process_unsubscribes_review"_s + theme.suffix());
    }

    // Consent is withdrawn only for those who asked: the review list shows each address with its mail and where
    // it stood, and leaves addresses of quoted or forwarded text, and a sender forwarding another's mail, unticked.
    void onlyThoseWhoAskedLoseConsent() {
        // Declared first so that it is in force before any date is formatted and is undone last,
        // after the dialog is gone. A fixed zone makes the expected date texts the same on every
        // computer.
        const LocalZone saoPaulo("America/Sao_Paulo");
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Three addresses: the author, who asked, and two that stand in quoted text, one in the
        // line introducing the quote and one inside it. Just the author may be ticked.
        QVERIFY(server.save("From: Paul <paul@example.org>\r\nSubject: Re: Unsubscribe Request\r\n"
                            "Date: Mon, 3 Jun 2024 22:55:00 +0000\r\n\r\nPlease take me off.\r\n\r\n"
                            "On Mon, 3 Jun 2024 at 10:00, Charity News <news@charity.org> wrote:\r\n"
                            "> Ask our coordinator maria@example.org\r\n"));
        // Here the roles are turned round: the person who sent the mail wants to stay, and the
        // author of the forwarded message asked to go. The five addresses of both mails split into
        // 2 ticked and 3 unticked.
        QVERIFY(server.save("From: Mia <mia@example.org>\r\nSubject: Fwd: Unsubscribe Request\r\n"
                            "Date: Tue, 4 Jun 2024 08:00:00 +0000\r\n\r\n"
                            "Joe asked me to pass this on; I want to stay on the list.\r\n\r\n"
                            "---------- Forwarded message ---------\r\nFrom: Joe <joe@example.org>\r\n\r\n"
                            "Please remove me\r\n"));
        // The quoted newsletter address is left out of the database on purpose visible in the
        // result: being unticked it is reported as not ticked, and the count of addresses not
        // found stays 0.
        addConsenting({u"paul@example.org"_s, u"maria@example.org"_s, u"mia@example.org"_s, u"joe@example.org"_s});
        pointSettingsAt(server);
        trustServer(server);

        ProcessUnsubscribesDialog dialog;
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        child<QPushButton>(dialog, "scanButton")->click();
        QCOMPARE(child<QLabel>(dialog, "scanStatus")->text(),
                 u"Found 5 email(s) in 2 message(s); 3 left unticked for review"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QStringList rows;
        for (int i = 0; i < review->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = review->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < review->columnCount(); ++c)
                cells << item->text(c);
            // Each row becomes one line, with the tick in front and the cells joined by bars. A
            // single comparison then checks ticks, texts and order together, and a failure prints
            // readable rows.
            rows << (item->checkState(0) == Qt::Checked ? u"[x] "_s : u"[ ] "_s) + cells.join(u" | "_s);
        }
        // Dates in this computer's time (São Paulo here), the zone named.
        const QString paulsDate = u"2024-06-03 19:55 UTC\u221203:00"_s;
        // The zone is three hours behind UTC on these days: 08:00 becomes 05:00 here, and 22:55
        // becomes 19:55 for the first mail. The sign is U+2212, the true minus, so a plain hyphen
        // would not match.
        const QString miasDate = u"2024-06-04 05:00 UTC\u221203:00"_s;
        QCOMPARE(
            rows,
            (QStringList{
                u"[x] paul@example.org | Sender | Paul <paul@example.org> | Re: Unsubscribe Request | "_s + paulsDate,
                u"[ ] news@charity.org | In quoted or forwarded text | Paul <paul@example.org> | Re: Unsubscribe "
                "Request | "_s +
                    paulsDate,
                u"[ ] maria@example.org | In quoted or forwarded text | Paul <paul@example.org> | Re: Unsubscribe "
                "Request | "_s +
                    paulsDate,
                u"[ ] mia@example.org | Sender, forwarding another person's mail | Mia <mia@example.org> | Fwd: "
                "Unsubscribe Request | "_s +
                    miasDate,
                u"[x] joe@example.org | Sender of the forwarded request | Mia <mia@example.org> | Fwd: Unsubscribe "
                "Request | "_s +
                    miasDate}));
        // The cell shows local time, while the tooltip keeps the Date header as the mail carried
        // it.
        QVERIFY(review->topLevelItem(0)->toolTip(4).contains(u"Mon, 3 Jun 2024 22:55:00 +0000"_s));
        QCOMPARE(child<QLabel>(dialog, "statusLabel")->text(),
                 u"Ready to process 2 email(s). Click 'Process Unsubscribes' to continue. 3 not ticked: their "
                 "consent is kept."_s);

        child<QPushButton>(dialog, "processButton")->click();
        QVERIFY2(results->toPlainText().contains(u"\u23f8 maria@example.org - Not ticked: consent kept"_s),
                 qPrintable(results->toPlainText()));
        // The total of 5 includes the 3 unticked addresses, unlike the organisation's own
        // addresses, which ownAddressesInQuotedRepliesAreSkipped() expects outside the total.
        QVERIFY(results->toPlainText().endsWith(u"  Not found: 0\n  Total: 5\n  Not ticked: 3"_s));
        QCOMPARE(withdrawn(), (QStringList{u"cy@example.org"_s, u"joe@example.org"_s, u"paul@example.org"_s}));

        // The user's own choice: Maria, ticked by hand, is processed.
        child<QPushButton>(dialog, "extractButton")->click();
        // Row 2 is the address inside the quote. The extraction just before was needed because
        // Process is disabled after a run; it ticks the same two rows as before, so three are
        // ticked now.
        review->topLevelItem(2)->setCheckState(0, Qt::Checked);
        QCOMPARE(dialog.ticked_emails(),
                 (QStringList{u"paul@example.org"_s, u"maria@example.org"_s, u"joe@example.org"_s}));
        child<QPushButton>(dialog, "processButton")->click();
        // Two of the three ticked addresses had lost consent in the first run, so the list grows
        // by one, the address ticked by hand.
        QCOMPARE(withdrawn(), (QStringList{u"cy@example.org"_s, u"joe@example.org"_s, u"maria@example.org"_s,
                                           u"paul@example.org"_s}));
    }

    // The mails outside testers sent, scanned from the mailbox and processed as the dialog ticks them: only each
    // request's author loses consent (SQL), whatever language, quote mark, display name or header stands around the
    // others; a Reply-To is offered unticked; the text of an HTML part beside a picture is read; the status names
    // the messages whose subject the search passed over.
    void theSeenMailsLoseOnlyTheirAuthorsConsent() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // Shared by the mails whose bodies carry UTF-8 text. It ends with a line break but not
        // with the blank line that closes the headers; each mail adds that at the start of its
        // body.
        const QByteArray plain = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n";
        const QByteArray mails[] = {
            "From: Tom <tom@example.org>\r\nSubject: Re: Unsubscribe Request\r\n" + plain +
                "\r\nProsz\xc4\x99 mnie wypisa\xc4\x87.\r\n\r\nwt., 15 gru 2026 o 10:02 Friend <friend@example.org> "
                "napisa\xc5\x82(a):\r\n\r\n| Ask maria@example.org\r\n",
            "From: Sven <sven@example.org>\r\nSubject: SV: Unsubscribe Request\r\n" + plain +
                "\r\nAvregistrera mig.\r\n\r\nFr\xc3\xa5n: Friend <friend@example.org>\r\nSkickat: den 15 december "
                "2026\r\nTill: sven@example.org\r\n\xc3\x84mne: Nyhetsbrev\r\n\r\n: maria@example.org\r\n",
            "From: \"Graf, Hanna (vorstand@example.org)\" <hanna@example.org>\r\nSubject: Unsubscribe Request\r\n"
            "\r\nBitte austragen.\r\n",
            "From: Otto <otto@example.org>\r\nSubject: Unsubscribe Request\r\n"
            "X-MS-Exchange-Inbox-Rules-Loop: otto@example.org\r\n\r\nPlease remove me.\r\n",
            "From: Karin Roth <karin.roth@firma.example>\r\nReply-To: karin@example.org\r\n"
            "Subject: Unsubscribe Request\r\n\r\nBitte austragen.\r\n",
            "From: Greta <greta@example.org>\r\nSubject: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n--mx\r\nContent-Type: text/html; charset=utf-8\r\n"
            "\r\n<p>Please remove me and my old address greta.old@example.org</p>\r\n--mx\r\n"
            "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--mx--\r\n",
            "From: Jo\xc3\xa3o <joao@example.org>\r\nSubject: Descadastrar\r\n" + plain + "\r\nPor favor.\r\n",
            "From: Rosa <rosa@example.org>\r\nSubject: Cancelar inscri\xc3\xa7\xc3\xa3o\r\n" + plain +
                "\r\nPor favor.\r\n",
        };
        for (const QByteArray& m : mails)
            QVERIFY(server.save(m));
        // The bystanders get consent too, and so do the senders of the two mails the scan passes
        // over. If one of them were processed by mistake, withdrawn() would show it. The author
        // who wrote from a work address is not stored under it, only under the Reply-To.
        addConsenting({u"tom@example.org"_s, u"friend@example.org"_s, u"maria@example.org"_s, u"sven@example.org"_s,
                       u"hanna@example.org"_s, u"vorstand@example.org"_s, u"otto@example.org"_s, u"karin@example.org"_s,
                       u"greta@example.org"_s, u"greta.old@example.org"_s, u"joao@example.org"_s,
                       u"rosa@example.org"_s});
        pointSettingsAt(server);
        trustServer(server);

        ProcessUnsubscribesDialog dialog;
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        child<QPushButton>(dialog, "scanButton")->click();
        // Of eight mails six have the right subject. They yield 3, 1, 2, 1, 2 and 2 new addresses,
        // 11 in all: the second mail names two that the first has already listed, and those get no
        // second row. Six rows are ticked, which leaves 5 for review.
        QCOMPARE(child<QLabel>(dialog, "scanStatus")->text(),
                 u"Found 11 email(s) in 6 message(s); 5 left unticked for review; 2 other message(s) in the folder "
                 "not read: their subject lacks \"Unsubscribe Request\""_s);
        child<QPushButton>(dialog, "extractButton")->click();
        // The rows are read after the extraction, so this also shows that extracting keeps the
        // origins and ticks which the scan worked out.
        QStringList rows;
        for (int i = 0; i < review->topLevelItemCount(); ++i)
            rows << (review->topLevelItem(i)->checkState(0) == Qt::Checked ? u"[x] "_s : u"[ ] "_s) +
                        review->topLevelItem(i)->text(0) + u" | "_s + review->topLevelItem(i)->text(1);
        QCOMPARE(rows, (QStringList{
                           u"[x] tom@example.org | Sender"_s,
                           u"[ ] friend@example.org | In the mail's text"_s,
                           u"[ ] maria@example.org | In the mail's text"_s,
                           u"[x] sven@example.org | Sender"_s,
                           u"[x] hanna@example.org | Sender"_s,
                           u"[ ] vorstand@example.org | In the sender's name"_s,
                           u"[x] otto@example.org | Sender"_s,
                           u"[x] karin.roth@firma.example | Sender"_s,
                           u"[ ] karin@example.org | Reply-To of the sender"_s,
                           u"[x] greta@example.org | Sender"_s,
                           u"[ ] greta.old@example.org | In the mail's text"_s,
                       }));
        child<QPushButton>(dialog, "processButton")->click();
        // Six rows were ticked, but one of those addresses is not in the database, so five are
        // withdrawn here; the sixth entry is the subscriber from init() without consent.
        QCOMPARE(withdrawn(), (QStringList{u"cy@example.org"_s, u"greta@example.org"_s, u"hanna@example.org"_s,
                                           u"otto@example.org"_s, u"sven@example.org"_s, u"tom@example.org"_s}));
        QVERIFY(child<QTextEdit>(dialog, "resultsEdit")
                    ->toPlainText()
                    .contains(u"\u274c karin.roth@firma.example - Not found in database"_s));
    }

    // From the main window by keys, as a volunteer takes in the week's requests: the scan lists every request (an
    // IDN domain in either form, quoted local parts), ticks only plain requests' authors, and the ticks the user
    // clears by keyboard and by mouse stay cleared through Extract Emails; Process withdraws exactly the ticked,
    // matched to their stored spellings (SQL). The paste box then takes a pasted list with names and a heading as
    // the user's own, and a selection is ticked or unticked at once.
    void theUsersTicksStayAndNoRequestIsLost() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The fifth mail splits its string after the escape \xb1 because the next letter, a, is
        // itself a hexadecimal digit: written in one piece, the compiler would read \xb1a as a
        // single escape. The last mail has no address in its From line or body and must still show
        // up.
        const QByteArray mails[] = {
            "From: Ana <ana@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nRemove me.\r\n",
            "From: Clara Clerk <clara@example.org>\r\nSubject: Fwd: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"f\"\r\n\r\n--f\r\nContent-Type: text/plain\r\n\r\nFrom Ben."
            "\r\n--f\r\nContent-Type: message/rfc822\r\n\r\nFrom: Ben <ben@example.org>\r\nSubject: Unsubscribe "
            "Request\r\n\r\nPlease remove me.\r\n--f--\r\n",
            "From: \"Dana via Friends\" <friends@list.example>\r\nList-Id: <friends.list.example>\r\n"
            "Reply-To: dana@example.org\r\nSubject: Unsubscribe Request\r\n\r\nRemove me.\r\n",
            "From: J\xc3\xb6rg <joerg@xn--mller-kva.example>\r\nSubject: Unsubscribe Request\r\n\r\nBitte.\r\n",
            "From: =?utf-8?q?Jos=C3=A9?= <jose@pe\xc3\xb1" "a.example>\r\nSubject: Unsubscribe Request\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nPor favor.\r\n",
            "From: \"j.doe\"@example.org\r\nSubject: Unsubscribe Request\r\n\r\nRemove me.\r\n",
            "From: Otto <otto@example.org>\r\nSubject: Read: Unsubscribe Request\r\n\r\nYour message was read.\r\n",
            "From: Undisclosed sender\r\nSubject: Unsubscribe Request\r\n\r\nplease remove me\r\n",
        };
        for (const QByteArray& m : mails)
            QVERIFY(server.save(m));
        // Three stored spellings differ from the mails'. One domain is stored in its xn-- form and
        // arrives in Unicode, the one inserted below is the reverse, and one local part is stored
        // without the quotes the mail puts round it.
        addConsenting({u"ana@example.org"_s, u"clara@example.org"_s, u"ben@example.org"_s, u"dana@example.org"_s,
                       u"j.doe@example.org"_s, u"otto@example.org"_s, u"jose@xn--pea-8ma.example"_s});
        {
            // Stored by another program in the domain's Unicode form.
            auto session = get_session();
            // Plain SQL goes past Subscriber and its repository, so the spelling is stored just as
            // written here. The inner scope ends this session before the main window starts.
            session->exec("INSERT INTO subscribers (email, consent_given, consent_date, created_at, updated_at) "
                          "VALUES ('joerg@m\xc3\xbcller.example', 1, '2024-01-01 00:00:00.000000', "
                          "'2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
            session->commit();
        }
        pointSettingsAt(server);
        trustServer(server);
        get_settings_manager()->set_setup_complete(true);
        reset_scheduler_for_testing();
        MainWindow window;
        window.show();
        // Key events and the focus check below depend on the window being the active one.
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Checks made inside the dialog's handler are gathered here. QVERIFY returns from the
        // function it stands in, which would be the lambda and not the test, so the dialog would
        // stay open and the test would carry on. The list is judged once the dialog is closed.
        QStringList failures;
        auto check = [&failures](bool ok, const QString& what) {
            if (!ok)
                failures << what;
            // The result is handed back so that a step on which later ones depend can close the
            // dialog and stop.
            return ok;
        };
        auto rowsOf = [](QTreeWidget* review) {
            QStringList out;
            for (int i = 0; i < review->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = review->topLevelItem(i);
                out << (item->checkState(0) == Qt::Checked ? u"[x] "_s : u"[ ] "_s) + item->text(0) + u" | "_s +
                           item->text(1);
            }
            return out;
        };
        // Set as soon as the handler starts. Without it, a dialog that never opened would look the
        // same as one that had opened and closed, and the empty failure list would pass.
        bool ran = false;
        // Registered before the menu keys are sent, because a modal dialog can keep the call that
        // opens it from returning; the handler then has to work from inside the dialog's own event
        // loop.
        test::onNextModal<ProcessUnsubscribesDialog>(
            [&](ProcessUnsubscribesDialog* dialog) {
                ran = true;
                auto* review = child<QTreeWidget>(*dialog, "reviewList");
                // The keyboard starts at Scan Inbox, once the dialog has it.
                auto* scan = child<QPushButton>(*dialog, "scanButton");
                // Waits up to 20 seconds, since the focus arrives only when the window system has
                // activated the dialog. If it does not come, the dialog is rejected, or its modal
                // loop would hold up the test.
                if (!check(QTest::qWaitFor([scan] { return QApplication::focusWidget() == scan; }, 20000),
                           u"the dialog did not open with the focus on Scan Inbox"_s))
                    return dialog->reject();
                // keyClick() sends press and release, and a button acts on the release. The scan
                // has finished when the call returns, so the rows can be read in the next line.
                QTest::keyClick(scan, Qt::Key_Space);
                const QStringList scanned = rowsOf(review);
                // Eight mails give ten rows: the forwarded request and the list mail give two
                // each, the other six one each. The mail without an address has a row of its own,
                // so the user can see that someone asked. The xn-- domain is shown in its Unicode
                // form.
                const QStringList expected{
                    u"[x] ana@example.org | Sender"_s,
                    u"[ ] clara@example.org | Sender, forwarding another person's mail"_s,
                    u"[x] ben@example.org | Sender of the forwarded request"_s,
                    u"[ ] friends@list.example | The mailing list that passed it on"_s,
                    u"[ ] dana@example.org | Member a list passed on"_s,
                    u"[x] joerg@m\u00fcller.example | Sender"_s,
                    u"[x] jose@pe\u00f1a.example | Sender"_s,
                    u"[x] \"j.doe\"@example.org | Sender"_s,
                    u"[ ] otto@example.org | Sender; the subject is not the request's own: tick if they asked"_s,
                    u"[ ] (no address read) | No address could be read in this mail: nothing ticked"_s,
                };
                // The steps below pick rows by number, so with any other list they would act on
                // the wrong people.
                if (!check(scanned == expected, u"scanned rows:\n"_s + scanned.join(u'\n')))
                    return dialog->reject();
                check(child<QLabel>(*dialog, "scanStatus")->text().contains(u"in 1 message(s) no address could be read"_s),
                      child<QLabel>(*dialog, "scanStatus")->text());
                // Ana's row unticked by keyboard, Ben's by mouse.
                review->setFocus();
                // Space acts on the current row, so having the focus on the list is not enough; a
                // row must be made current first.
                review->setCurrentItem(review->topLevelItem(0));
                QTest::keyClick(review, Qt::Key_Space);
                QTreeWidgetItem* ben = review->topLevelItem(2);
                const QRect rect = review->visualItemRect(ben);
                // The style is asked where it draws the check box instead of clicking at a guessed
                // offset, which could miss in another style. HasCheckIndicator has to be set, or
                // the style reserves no place for the box.
                QStyleOptionViewItem option;
                option.initFrom(review);
                option.rect = rect;
                option.features |= QStyleOptionViewItem::HasCheckIndicator;
                const QRect box = review->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, review);
                // visualItemRect() works in viewport coordinates and the viewport receives the
                // mouse events, so the click goes there and not to the tree widget itself.
                QTest::mouseClick(review->viewport(), Qt::LeftButton, {}, box.center());
                check(review->topLevelItem(0)->checkState(0) == Qt::Unchecked, u"Space did not untick Ana"_s);
                check(ben->checkState(0) == Qt::Unchecked, u"the click did not untick Ben"_s);
                // Both ticks were verified just before, so if one is back after this click, the
                // extraction must have set it.
                child<QPushButton>(*dialog, "extractButton")->click();
                check(review->topLevelItem(0)->checkState(0) == Qt::Unchecked, u"Extract ticked Ana again"_s);
                check(review->topLevelItem(2)->checkState(0) == Qt::Unchecked, u"Extract ticked Ben again"_s);
                child<QPushButton>(*dialog, "processButton")->click();
                const QString results = child<QTextEdit>(*dialog, "resultsEdit")->toPlainText();
                // The result lines name the stored spelling, not the one in the mail: one domain
                // in Unicode, one in xn-- form, and the local part without its quotes.
                for (const QString& line : {u"\u2705 joerg@m\u00fcller.example - Consent revoked"_s,
                                            u"\u2705 jose@xn--pea-8ma.example - Consent revoked"_s,
                                            u"\u2705 j.doe@example.org - Consent revoked"_s,
                                            u"\u23f8 ana@example.org - Not ticked: consent kept"_s})
                    check(results.contains(line), results);

                // A pasted list: a heading, names, an Outlook To line, a spreadsheet's tab-separated rows.
                auto* input = child<QPlainTextEdit>(*dialog, "inputEdit");
                // Replacing the text also replaces the scanned rows: the new list holds the four
                // pasted people and no one else. The heading gives no row, the comma inside a
                // quoted name does not split the entry, and the tab-separated line gives one
                // address from its three cells.
                input->setPlainText(u"Email\nAna Lima <ana.lima@example.org>\n"
                                    "Dora Lima <dora@example.org>; \"Souza, Edu\" <edu@example.org>\n"
                                    "Fabio Reis\tfabio@example.org\tVolunteer\n"_s);
                child<QPushButton>(*dialog, "extractButton")->click();
                const QStringList pasted = rowsOf(review);
                // A plain list counts as the user's own choice and comes ticked. Addresses in
                // pasted running text or quotes do not, as
                // sevenMailsOnlyTheRequestersLoseConsent() shows.
                check(pasted == QStringList({u"[x] ana.lima@example.org | Typed or pasted"_s,
                                             u"[x] dora@example.org | Typed or pasted"_s,
                                             u"[x] edu@example.org | Typed or pasted"_s,
                                             u"[x] fabio@example.org | Typed or pasted"_s}),
                      u"pasted rows:\n"_s + pasted.join(u'\n'));
                review->setFocus();
                // Ctrl+A selects all four rows, and one Space then clears every tick. The
                // selection stays in place, which is what the action below works on to set all
                // four again.
                QTest::keyClick(review, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(review, Qt::Key_Space);
                check(dialog->ticked_emails().isEmpty(), u"Space on the selection left ticks"_s);
                review->findChild<QAction*>(u"tickSelectedAction"_s)->trigger();
                check(dialog->ticked_emails().size() == 4, u"Tick Selected ticked "_s + dialog->ticked_emails().join(u", "_s));
                // Closes the dialog without processing the pasted list, so those four addresses
                // play no part in the final database check.
                dialog->reject();
            },
            60000, &window);
        // Alt+T opens a menu of the main window and U chooses the entry in it. The wait in between
        // is needed because the second key goes to the popup, which must be open by then.
        QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(window.menuBar()->activeAction() != nullptr);
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_U);
        // Both conditions are needed: ran turns true at the start of the handler, so the absence
        // of a modal widget is what tells that it has finished.
        QTRY_VERIFY_WITH_TIMEOUT(ran && !QApplication::activeModalWidget(), 60000);
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u"\n"_s)));
        // Beside the subscriber from init(), just the three ticked and stored addresses appear.
        // The two rows unticked by key and by mouse are absent, so the dialog acted on the user's
        // ticks and not on its own suggestion.
        QCOMPARE(withdrawn(), (QStringList{u"cy@example.org"_s, u"j.doe@example.org"_s,
                                           u"joerg@m\u00fcller.example"_s, u"jose@xn--pea-8ma.example"_s}));
        reset_scheduler_for_testing();
    }

    // Process works on the extracted list: while it is greyed, its tooltip and the status say what comes first.
    void processSaysExtractComesFirst() {
        // Follows the hint through four states: a new dialog, after a scan, after an extraction
        // and after an edit. The same sentence must be there in each state except the third.
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.save("From: Ann <ann@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nbye\r\n"));
        pointSettingsAt(server);
        trustServer(server);
        ProcessUnsubscribesDialog dialog;
        auto* process = child<QPushButton>(dialog, "processButton");
        auto* status = child<QLabel>(dialog, "statusLabel");
        const QString first = u"Click 'Extract Emails' first: only extracted addresses are processed."_s;
        QCOMPARE(process->toolTip(), first);
        child<QPushButton>(dialog, "scanButton")->click();
        // The scan has already filled the review list and ticked a row, yet Process stays
        // disabled, because it works from the extraction.
        QVERIFY(!process->isEnabled());
        QCOMPARE(process->toolTip(), first);
        // A screen reader has no tooltip to hover over, so the accessible description must carry
        // the same reason.
        QCOMPARE(process->accessibleDescription(), first);
        QCOMPARE(status->text(), u"Check the ticks, then click 'Extract Emails': 'Process Unsubscribes' works on the "
                                 "extracted addresses."_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QVERIFY(process->isEnabled());
        QCOMPARE(process->toolTip(), u"Revoke consent for extracted email addresses"_s);
        // Any edit makes the extraction out of date, so the button's hint must go back to the
        // first step.
        child<QPlainTextEdit>(dialog, "inputEdit")->insertPlainText(u" "_s);
        QCOMPARE(process->toolTip(), first);
    }

    // The keyboard starts at Scan Inbox, where reading starts, and Tab follows reading order from there.
    void theKeyboardStartsAtScanInbox() {
        ProcessUnsubscribesDialog dialog;
        dialog.show();
        // A widget gets the keyboard focus only in an active window, so the window is activated
        // and waited for before the focus is read.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        test::settle_layouts();
        QCOMPARE(QApplication::focusWidget(), child<QPushButton>(dialog, "scanButton"));
        const QStringList problems = test::focus_chain_problems(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n"_s)));
        // The focus is set again explicitly, so that the Tab step starts from a known widget
        // whatever the chain check did with it.
        child<QPushButton>(dialog, "scanButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), child<QPlainTextEdit>(dialog, "inputEdit"));
    }

    // A reply that quotes the campaign carries the organisation's own addresses: the scan and the extraction set
    // them aside and the results list them as skipped, so the organisation never unsubscribes itself.
    void ownAddressesInQuotedRepliesAreSkipped() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        // The mail quotes four addresses of the organisation, and each is known from a different
        // place: the sender, reply and unsubscribe settings and, for the last, the sender address
        // of a campaign.
        QVERIFY(server.save("From: Fay <fay@example.org>\r\nSubject: Re: Unsubscribe Request\r\n\r\n"
                            "Please take me off.\r\n"
                            "> On Monday Charity News <News@Charity.org> wrote:\r\n"
                            "> Questions? office@charity.org. To leave, write to leave@charity.org\r\n"
                            "> Sent for our spring appeal by appeal@charity.org\r\n"));
        {
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            // The organisation's sender address is made a consenting subscriber as well. Without
            // that, the check at the end could not tell skipping it from simply not finding it.
            for (const QString& e : {u"news@charity.org"_s, u"fay@example.org"_s}) {
                Subscriber sub(e);
                sub.give_consent();
                repo.create(sub);
            }
            // The fourth address is known from this row alone, and the campaign is a draft, so a
            // campaign need not have been sent for its address to count as the organisation's own.
            s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, created_at, updated_at) "
                    "VALUES ('Appeal', 's', 'h', 'appeal@charity.org', 'draft', '2024-01-01 00:00:00.000000', "
                    "'2024-01-01 00:00:00.000000')");
            s->commit();
        }
        SettingsManager* settings = get_settings_manager();
        settings->set_sender_email(u"news@charity.org"_s);
        settings->set_reply_to(u"office@charity.org"_s);
        settings->set_unsubscribe_email(u"leave@charity.org"_s);
        // Runs on every way out, an early return from a failed check included. Other tests quote
        // the same newsletter address and expect it as an unticked row; if it stayed in the
        // settings, it would be skipped there and those tests would fail.
        auto restore = qScopeGuard([settings] {
            settings->set_sender_email(QString());
            settings->set_reply_to(QString());
            settings->set_unsubscribe_email(QString());
        });
        pointSettingsAt(server);
        trustServer(server);

        ProcessUnsubscribesDialog dialog;
        auto* input = child<QPlainTextEdit>(dialog, "inputEdit");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        child<QPushButton>(dialog, "scanButton")->click();
        // Five addresses were in the mail: the author is found, the other four are set aside and
        // do not reach the input box.
        QCOMPARE(child<QLabel>(dialog, "scanStatus")->text(),
                 u"Found 1 email(s) in 1 message(s); skipped 4 of your own address(es)"_s);
        QCOMPARE(input->toPlainText(), u"fay@example.org"_s);
        // Listed in the order in which the mail names them and in lower case, although the mail
        // writes the first with capitals.
        const QString skipped = u"Skipped, the organisation's own address(es), never unsubscribed:\n"
                                "news@charity.org\noffice@charity.org\nleave@charity.org\nappeal@charity.org"_s;
        QCOMPARE(results->toPlainText(), skipped);

        // Pasted text is held to the same rule.
        input->appendPlainText(u"> From: OFFICE@charity.org"_s);
        // The pasted address is already among the four and differs only in letter case, so it adds
        // no fifth entry. The other three stay listed from the scan, although the box no longer
        // contains them.
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(dialog.extracted_emails(), QStringList{u"fay@example.org"_s});
        QCOMPARE(results->toPlainText(), u"Found 1 unique email address(es):\n\nfay@example.org\n\n"_s + skipped);
        child<QPushButton>(dialog, "processButton")->click();
        QVERIFY2(
            results->toPlainText().contains(u"\u23ed news@charity.org - Skipped: the organisation's own address"_s),
            qPrintable(results->toPlainText()));
        // The total of 1 counts the author alone; skipped addresses have a line of their own and
        // stay out of the sum.
        QVERIFY(results->toPlainText().endsWith(u"  Total: 1\n  Skipped (own addresses): 4"_s));
        auto s = m_db->session();
        SubscriberRepository repo(*s);
        // The database confirms the report: the organisation's own subscriber entry still has
        // consent, and the author's is withdrawn.
        QVERIFY(repo.find_by_email(u"news@charity.org"_s)->has_consent());
        QVERIFY(!repo.find_by_email(u"fay@example.org"_s)->consent_given());
    }

    // Seven mails of the shapes users meet, scanned with the dialog's own ticks and processed: only those who asked
    // lose consent, whatever letter case their stored address has; the paste box reads the same text the same way.
    void sevenMailsOnlyTheRequestersLoseConsent() {
        // Kept apart from the mail because it is used twice, first in a scanned reply and later
        // pasted into a second dialog, which shows that both ways read the quote alike.
        const QByteArray outlookQuote = "________________________________\r\nFrom: Charity News <news@charity.org>\r\n"
                                        "Sent: Monday, June 3, 2024 10:00 AM\r\nTo: rita@example.org\r\n"
                                        "Subject: Spring news\r\n\r\nAsk our coordinator maria@example.org\r\n";
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.save("From: Rita <rita@example.org>\r\nSubject: RE: Unsubscribe Request\r\n\r\n"
                            "Please unsubscribe me.\r\n\r\n" +
                            outlookQuote));
        QVERIFY(server.save("From: Hans <hans@example.org>\r\nSubject: AW: Unsubscribe Request\r\n\r\n"
                            "Bitte austragen.\r\n\r\nVon: Charity News <news@charity.org>\r\n"
                            "Gesendet: Montag, 3. Juni 2024 10:00\r\nAn: hans@example.org\r\nBetreff: Neues\r\n\r\n"
                            "Fragen an maria@example.org\r\n"));
        QVERIFY(server.save("From: Paula <paula@example.org>\r\nSubject: Re: Unsubscribe Request\r\n"
                            "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                            "<div>Please remove me.</div><blockquote type=\"cite\"><div>Our volunteer "
                            "frank@example.org writes</div></blockquote>\r\n"));
        QVERIFY(
            server.save("From: Gus <gus@example.org>\r\nSubject: Re: Unsubscribe Request\r\nMIME-Version: 1.0\r\n"
                        "Content-Type: text/html; charset=utf-8\r\n\r\n<div dir=\"ltr\">Unsubscribe</div>"
                        "<div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Jun 3, 2024 at 10:00 News "
                        "wrote:<br></div><blockquote class=\"gmail_quote\">frank@example.org</blockquote></div>\r\n"));
        QVERIFY(server.save("From: Otto <otto@example.org>\r\nSubject: Automatic reply: Unsubscribe Request\r\n"
                            "Auto-Submitted: auto-replied\r\n\r\nI am out of the office until 10 June. For urgent "
                            "matters contact nina@example.org.\r\n"));
        QVERIFY(server.save("From: ivy.lee@example.org\r\nSubject: Unsubscribe Request\r\n\r\nPlease remove me.\r\n"));
        QVERIFY(server.save("From: Walt <walt@example.org>\r\nSubject: Unsubscribe Request\r\n\r\n"
                            "Please remove the following email from your mailing list:\r\n\r\n"
                            "Email: WALT@example.org\r\nName: Walt\r\n\r\nThank you.\r\n"));
        {
            // The people merely mentioned in the mails, and the sender of the automatic reply,
            // have consent to lose as well; without it, processing them by mistake would go
            // unnoticed.
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            for (const QString& e :
                 {u"rita@example.org"_s, u"hans@example.org"_s, u"paula@example.org"_s, u"gus@example.org"_s,
                  u"otto@example.org"_s, u"nina@example.org"_s, u"maria@example.org"_s, u"frank@example.org"_s}) {
                Subscriber sub(e);
                sub.give_consent();
                repo.create(sub);
            }
            // Stored with capitals by another program.
            s->exec("INSERT INTO subscribers (email, consent_given, consent_date, created_at, updated_at) VALUES "
                    "('Ivy.Lee@Example.org', 1, '2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000', "
                    "'2024-01-01 00:00:00.000000'), ('Walt@Example.org', 1, '2024-01-01 00:00:00.000000', "
                    "'2024-01-01 00:00:00.000000', '2024-01-01 00:00:00.000000')");
            s->commit();
        }
        pointSettingsAt(server);
        trustServer(server);

        ProcessUnsubscribesDialog dialog;
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        // The lambda captures the variable review by reference, not the widget it points to, so
        // pointing it at another list later makes the same lambda read that one.
        auto rows = [&review] {
            QStringList out;
            for (int i = 0; i < review->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* item = review->topLevelItem(i);
                out << (item->checkState(0) == Qt::Checked ? u"[x] "_s : u"[ ] "_s) + item->text(0) + u" | "_s +
                           item->text(1);
            }
            return out;
        };
        child<QPushButton>(dialog, "scanButton")->click();
        child<QPushButton>(dialog, "extractButton")->click();
        const QString quoted = u" | In quoted or forwarded text"_s;
        const QString automatic = u" | Automatic reply or notice: nothing ticked"_s;
        // Eleven rows from seven mails. Two bystanders are mentioned in two mails each and are
        // listed once, and the last sender repeats the address in the body with capitals without
        // getting a second row.
        QCOMPARE(rows(), (QStringList{u"[x] rita@example.org | Sender"_s, u"[ ] news@charity.org"_s + quoted,
                                      u"[ ] maria@example.org"_s + quoted, u"[x] hans@example.org | Sender"_s,
                                      u"[x] paula@example.org | Sender"_s, u"[ ] frank@example.org"_s + quoted,
                                      u"[x] gus@example.org | Sender"_s, u"[ ] otto@example.org"_s + automatic,
                                      u"[ ] nina@example.org"_s + automatic, u"[x] ivy.lee@example.org | Sender"_s,
                                      u"[x] walt@example.org | Sender"_s}));
        child<QPushButton>(dialog, "processButton")->click();
        const QString text = results->toPlainText();
        for (const QString& line :
             {u"\u2705 Ivy.Lee@Example.org - Consent revoked"_s, u"\u2705 Walt@Example.org - Consent revoked"_s,
              u"\u23f8 nina@example.org - Not ticked: consent kept"_s})
            QVERIFY2(text.contains(line), qPrintable(text));
        // Six rows were ticked and all six are stored with consent, so six are processed; the five
        // unticked ones must not appear as already unsubscribed or not found.
        QVERIFY2(text.contains(u"  Processed: 6\n  Already unsubscribed: 0\n  Not found: 0\n"_s), qPrintable(text));
        {
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            for (const QString& e : {u"rita@example.org"_s, u"hans@example.org"_s, u"paula@example.org"_s,
                                     u"gus@example.org"_s, u"ivy.lee@example.org"_s, u"walt@example.org"_s})
                QVERIFY2(!repo.find_by_email(e)->consent_given(), qPrintable(e));
            for (const QString& e :
                 {u"maria@example.org"_s, u"frank@example.org"_s, u"otto@example.org"_s, u"nina@example.org"_s})
                QVERIFY2(repo.find_by_email(e)->has_consent(), qPrintable(e));
            // Revoking changed the consent alone: a lookup in lower case finds the entry, and its
            // address still has the capitals it was stored with.
            QCOMPARE(repo.find_by_email(u"ivy.lee@example.org"_s)->email(), u"Ivy.Lee@Example.org"_s);
        }

        // The first reply's text pasted as it stands, and the automatic reply pasted whole.
        ProcessUnsubscribesDialog pasted;
        auto* pastedReview = child<QTreeWidget>(pasted, "reviewList");
        // The same quote as in the first mail, now below a typed sentence and without mail headers
        // of its own at the top.
        child<QPlainTextEdit>(pasted, "inputEdit")
            ->setPlainText(QString::fromUtf8("Please unsubscribe me, rita@example.org.\r\n\r\n" + outlookQuote));
        child<QPushButton>(pasted, "extractButton")->click();
        // From here on rows() reads the second dialog's list.
        review = pastedReview;
        // An address in running text comes unticked, even next to the words of a request, while
        // one standing in a plain list is ticked. The quoted addresses get the same label as in
        // the scan.
        QCOMPARE(rows(), (QStringList{u"[ ] rita@example.org | In pasted text"_s, u"[ ] news@charity.org"_s + quoted,
                                      u"[ ] maria@example.org"_s + quoted}));
        child<QPlainTextEdit>(pasted, "inputEdit")
            ->setPlainText(u"From: Otto <otto@example.org>\nSubject: Automatic reply: Unsubscribe Request\n"
                           "Auto-Submitted: auto-replied\n\nI am out of the office. Contact nina@example.org.\n"_s);
        child<QPushButton>(pasted, "extractButton")->click();
        // The pasted text begins with mail headers, and those are heeded as in a scan: the
        // automatic reply leaves both its sender and the contact it names unticked.
        QCOMPARE(rows(), (QStringList{u"[ ] otto@example.org"_s + automatic, u"[ ] nina@example.org"_s + automatic}));
    }
};

// Supplies main() with an application object and runs the slots above. The moc file is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestProcessUnsubscribesDialog)
#include "test_process_unsubscribes_dialog_nodbus.moc"
