#include "repositories/subscriber_repository.h"
#include "services/credential_store.h"
#include "services/settings_manager.h"
#include "support/imap_test_server.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "ui/dialogs/process_unsubscribes_dialog.h"

#include <QTcpServer>
#include <QtTest>
#include <QtWidgets>

using namespace vonnel;
using namespace Qt::StringLiterals;

namespace {

template <class T> T* child(QObject& parent, const char* name) {
    return parent.findChild<T*>(QString::fromLatin1(name));
}

QString openBoxText() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            const QString text = box->windowTitle() + u"|"_s + box->text();
            box->close();
            return text;
        }
    return {};
}

// The scan reaches the local IMAP server over TLS with the SMTP login, as a user set it up.
void pointSettingsAt(test::ImapTestServer& server) {
    SettingsManager* settings = get_settings_manager();
    settings->set_imap_host(u"localhost"_s);
    settings->set_imap_port(server.tlsPort());
    settings->set_imap_use_ssl(true);
    settings->set_imap_folder(QString());
    settings->set_imap_use_smtp_credentials(true);
    settings->set_value(u"smtp/username"_s, test::ImapTestServer::user());
    get_credential_store()->store(CredentialType::SMTP_PASSWORD, test::ImapTestServer::password());
}

// The dialog's clients trust the test server's own certificate authority; timeoutMs, when given, is read at each
// connection.
void trustServer(test::ImapTestServer& server, const int* timeoutMs = nullptr) {
    ProcessUnsubscribesDialog::set_client_factory_for_testing(
        [ca = server.caCertificates(), timeoutMs](const QString& h, quint16 p, bool ssl) {
            auto c = std::make_unique<ImapClient>(h, p, ssl, timeoutMs ? *timeoutMs : ImapClient::DEFAULT_TIMEOUT_MS);
            c->add_ca_certificates(ca);
            return c;
        });
}

} // namespace

class TestProcessUnsubscribesDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDatabase> m_db;

private slots:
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
        s->commit();
    }
    void cleanup() {
        ProcessUnsubscribesDialog::set_client_factory_for_testing({});
        m_db.reset();
    }

    void extractsAndProcesses() {
        ProcessUnsubscribesDialog dialog;
        auto* input = child<QPlainTextEdit>(dialog, "inputEdit");
        auto* process = child<QPushButton>(dialog, "processButton");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        auto* status = child<QLabel>(dialog, "statusLabel");
        input->setPlainText(u"From: Ann <ANN@Example.org>\nbob@example.org; cy@example.org ann@example.org "
                            "nobody@example.net x@y.z"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(dialog.extracted_emails(), (QStringList{u"ann@example.org"_s, u"bob@example.org"_s,
                                                         u"cy@example.org"_s, u"nobody@example.net"_s}));
        QVERIFY(results->toPlainText().startsWith(u"Found 4 unique email address(es):\n\nann@example.org\n"_s));
        QCOMPARE(status->text(), u"Ready to process 4 email(s). Click 'Process Unsubscribes' to continue."_s);
        QVERIFY(process->isEnabled());

        test::LogCapture log;
        process->click();
        QCOMPARE(results->toPlainText(),
                 u"\u2705 ann@example.org - Consent revoked\n\u2705 bob@example.org - Consent revoked\n"
                 "\u26aa cy@example.org - Already unsubscribed\n\u274c nobody@example.net - Not found in database\n"
                 "========================================\nSummary:\n  Processed: 2\n  Already unsubscribed: 1\n"
                 "  Not found: 1\n  Total: 4"_s);
        QCOMPARE(status->text(), u"Done! 2 subscriber(s) unsubscribed."_s);
        QVERIFY(!process->isEnabled());
        QVERIFY(
            log.contains(u"Processed 4 unsubscribe requests: 2 unsubscribed, 1 already unsubscribed, 1 not found"_s));
        auto s = m_db->session();
        QCOMPARE(SubscriberRepository(*s).count_consented(), 0);
        QVERIFY(SubscriberRepository(*s).find_by_email(u"ann@example.org"_s)->consent_date().has_value());

        // Any edit asks for a new extraction.
        child<QPushButton>(dialog, "extractButton")->click();
        QVERIFY(process->isEnabled());
        input->insertPlainText(u" "_s);
        QVERIFY(!process->isEnabled());
        QVERIFY(results->toPlainText().isEmpty());

        input->setPlainText(u"write to a@b.c"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(results->toPlainText(), u"No email addresses found in the input text."_s);
        QCOMPARE(status->text(), u"Enter or paste email addresses above."_s);
        QVERIFY(dialog.extracted_emails().isEmpty());
    }

    void scanNeedsSettings() {
        SettingsManager* settings = get_settings_manager();
        settings->set_imap_host(QString());
        ProcessUnsubscribesDialog dialog;
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY(openBoxText().startsWith(u"IMAP Not Configured|IMAP settings have not been configured."_s));
        settings->set_imap_host(u"localhost"_s);
        settings->set_imap_use_smtp_credentials(false);
        settings->set_imap_username(u"someone"_s);
        get_credential_store()->delete_(CredentialType::IMAP_PASSWORD);
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY(openBoxText().startsWith(u"Credentials Missing|IMAP username or password not configured."_s));
    }

    void scansTheMailbox() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.save(
            "From: Ann <ann@example.org>\r\nSubject: Unsubscribe Request\r\n\r\nplease, ann@example.org\r\n"));
        QVERIFY(server.save("From: dee@example.org\r\nSubject: Unsubscribe Request\r\n\r\nbye\r\n"));
        const auto before = server.flags();

        SettingsManager* settings = get_settings_manager();
        pointSettingsAt(server);
        int timeout = ImapClient::DEFAULT_TIMEOUT_MS;
        trustServer(server, &timeout);

        ProcessUnsubscribesDialog dialog;
        auto* input = child<QPlainTextEdit>(dialog, "inputEdit");
        auto* scanStatus = child<QLabel>(dialog, "scanStatus");
        input->setPlainText(u"  typed@example.org  "_s);
        child<QPushButton>(dialog, "scanButton")->click();
        QCOMPARE(scanStatus->text(), u"Found 2 email(s) in 2 message(s)"_s);
        QCOMPARE(input->toPlainText(), u"typed@example.org\nann@example.org\ndee@example.org"_s);
        QCOMPARE(server.flags(), before);

        get_credential_store()->store(CredentialType::SMTP_PASSWORD, u"wrong"_s);
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY2(scanStatus->text().startsWith(u"IMAP error: "_s), qPrintable(scanStatus->text()));
        QCOMPARE(input->toPlainText(), u"typed@example.org\nann@example.org\ndee@example.org"_s);

        // A server that never answers ends with an error within the (shortened) time-out.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        settings->set_imap_port(silent.serverPort());
        settings->set_imap_use_ssl(false);
        timeout = 300;
        child<QPushButton>(dialog, "scanButton")->click();
        QVERIFY2(scanStatus->text().startsWith(u"Error: Timed out"_s), qPrintable(scanStatus->text()));
    }

    // What the scan found is in the review list as soon as the scan ends, every row and every column of it in view
    // in every look (the dialog grows to show them); the results read at the size in force, in a fixed font.
    void theScanFillsAReviewListInView_data() { test::add_theme_rows(); }
    void theScanFillsAReviewListInView() {
        QFETCH(test::ScreenLook, look);
        test::ScreenTheme theme(look);
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        for (int i = 0; i < 7; ++i)
            QVERIFY(server.save(QStringLiteral("From: Member %1 <member.of.the.garden.%1@community-garden-example.org>"
                                               "\r\nSubject: Unsubscribe Request from the winter newsletter\r\n"
                                               "Date: Mon, 3 Jun 2024 22:55:00 +0000\r\n\r\nPlease remove me.\r\n")
                                    .arg(i)
                                    .toUtf8()));
        pointSettingsAt(server);
        trustServer(server);
        ProcessUnsubscribesDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        test::settle_layouts();
        child<QPushButton>(dialog, "scanButton")->click();
        test::settle_layouts();
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        QCOMPARE(review->topLevelItemCount(), 7);
        QCOMPARE(review->topLevelItem(0)->text(0), u"member.of.the.garden.0@community-garden-example.org"_s);
        const QRect view = review->viewport()->rect();
        for (int i = 0; i < review->topLevelItemCount(); ++i) {
            const QRect row = review->visualItemRect(review->topLevelItem(i));
            QVERIFY2(view.contains(row.topLeft()) && row.bottom() <= view.bottom(),
                     qPrintable(u"row %1 at %2..%3 of a %4 px high list in a %5 px high dialog"_s.arg(i)
                                    .arg(row.top())
                                    .arg(row.bottom())
                                    .arg(view.height())
                                    .arg(dialog.height())));
        }
        QHeaderView* header = review->header();
        for (int c = 0; c < header->count(); ++c)
            QVERIFY2(header->sectionViewportPosition(c) >= 0 &&
                         header->sectionViewportPosition(c) + header->sectionSize(c) <= view.width(),
                     qPrintable(u"column %1 at %2 + %3 of %4 px"_s.arg(c)
                                    .arg(header->sectionViewportPosition(c))
                                    .arg(header->sectionSize(c))
                                    .arg(view.width())));
        QCOMPARE(review->horizontalScrollBar()->maximum(), 0);
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        // The results read in the dialog's own font at the look's size, as every other text of it does.
        const QFontInfo font(results->font());
        QCOMPARE(font.family(), QFontInfo(dialog.font()).family());
        QCOMPARE(font.pointSizeF(), QFontInfo(dialog.font()).pointSizeF());
        test::save_screenshot(&dialog, u"process_unsubscribes_scanned"_s + theme.suffix());
    }

    // Consent is withdrawn only for those who asked: the review list shows each address with its mail and where
    // it stood, and leaves addresses of quoted or forwarded text, and a sender forwarding another's mail, unticked.
    void onlyThoseWhoAskedLoseConsent() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.save("From: Paul <paul@example.org>\r\nSubject: Re: Unsubscribe Request\r\n"
                            "Date: Mon, 3 Jun 2024 22:55:00 +0000\r\n\r\nPlease take me off.\r\n\r\n"
                            "On Mon, 3 Jun 2024 at 10:00, Charity News <news@charity.org> wrote:\r\n"
                            "> Ask our coordinator maria@example.org\r\n"));
        QVERIFY(server.save("From: Mia <mia@example.org>\r\nSubject: Fwd: Unsubscribe Request\r\n"
                            "Date: Tue, 4 Jun 2024 08:00:00 +0000\r\n\r\n"
                            "Joe asked me to pass this on; I want to stay on the list.\r\n\r\n"
                            "---------- Forwarded message ---------\r\nFrom: Joe <joe@example.org>\r\n\r\n"
                            "Please remove me\r\n"));
        {
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            for (const QString& e :
                 {u"paul@example.org"_s, u"maria@example.org"_s, u"mia@example.org"_s, u"joe@example.org"_s}) {
                Subscriber sub(e);
                sub.give_consent();
                repo.create(sub);
            }
            s->commit();
        }
        pointSettingsAt(server);
        trustServer(server);

        ProcessUnsubscribesDialog dialog;
        auto* review = child<QTreeWidget>(dialog, "reviewList");
        auto* results = child<QTextEdit>(dialog, "resultsEdit");
        child<QPushButton>(dialog, "scanButton")->click();
        QCOMPARE(child<QLabel>(dialog, "scanStatus")->text(),
                 u"Found 5 email(s) in 2 message(s); 4 left unticked for review"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QStringList rows;
        for (int i = 0; i < review->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = review->topLevelItem(i);
            QStringList cells;
            for (int c = 0; c < review->columnCount(); ++c)
                cells << item->text(c);
            rows << (item->checkState(0) == Qt::Checked ? u"[x] "_s : u"[ ] "_s) + cells.join(u" | "_s);
        }
        QCOMPARE(rows,
                 (QStringList{
                     u"[x] paul@example.org | Sender | Paul <paul@example.org> | Re: Unsubscribe Request | Mon, 3 Jun "
                     "2024 22:55:00 +0000"_s,
                     u"[ ] news@charity.org | In quoted or forwarded text | Paul <paul@example.org> | Re: Unsubscribe "
                     "Request | Mon, 3 Jun 2024 22:55:00 +0000"_s,
                     u"[ ] maria@example.org | In quoted or forwarded text | Paul <paul@example.org> | Re: Unsubscribe "
                     "Request | Mon, 3 Jun 2024 22:55:00 +0000"_s,
                     u"[ ] mia@example.org | Sender, forwarding another person's mail | Mia <mia@example.org> | Fwd: "
                     "Unsubscribe Request | Tue, 4 Jun 2024 08:00:00 +0000"_s,
                     u"[ ] joe@example.org | In quoted or forwarded text | Mia <mia@example.org> | Fwd: Unsubscribe "
                     "Request | Tue, 4 Jun 2024 08:00:00 +0000"_s}));
        QCOMPARE(child<QLabel>(dialog, "statusLabel")->text(),
                 u"Ready to process 1 email(s). Click 'Process Unsubscribes' to continue. 4 not ticked: their "
                 "consent is kept."_s);

        child<QPushButton>(dialog, "processButton")->click();
        QVERIFY2(results->toPlainText().contains(u"\u23f8 maria@example.org - Not ticked: consent kept"_s),
                 qPrintable(results->toPlainText()));
        QVERIFY(results->toPlainText().endsWith(u"  Not found: 0\n  Total: 5\n  Not ticked: 4"_s));
        {
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            QVERIFY(!repo.find_by_email(u"paul@example.org"_s)->consent_given());
            for (const QString& e : {u"maria@example.org"_s, u"mia@example.org"_s, u"joe@example.org"_s})
                QVERIFY2(repo.find_by_email(e)->has_consent(), qPrintable(e));
        }

        // The user's own choice: Joe's forwarded request, ticked by hand, is processed.
        child<QPushButton>(dialog, "extractButton")->click();
        review->topLevelItem(4)->setCheckState(0, Qt::Checked);
        QCOMPARE(dialog.ticked_emails(), (QStringList{u"paul@example.org"_s, u"joe@example.org"_s}));
        child<QPushButton>(dialog, "processButton")->click();
        auto s = m_db->session();
        SubscriberRepository repo(*s);
        QVERIFY(!repo.find_by_email(u"joe@example.org"_s)->consent_given());
        QVERIFY(repo.find_by_email(u"maria@example.org"_s)->has_consent());
        QVERIFY(repo.find_by_email(u"mia@example.org"_s)->has_consent());
    }

    // A reply that quotes the campaign carries the organisation's own addresses: the scan and the extraction set
    // them aside and the results list them as skipped, so the organisation never unsubscribes itself.
    void ownAddressesInQuotedRepliesAreSkipped() {
        test::ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        QVERIFY(server.save("From: Fay <fay@example.org>\r\nSubject: Re: Unsubscribe Request\r\n\r\n"
                            "Please take me off.\r\n"
                            "> On Monday Charity News <News@Charity.org> wrote:\r\n"
                            "> Questions? office@charity.org. To leave, write to leave@charity.org\r\n"
                            "> Sent for our spring appeal by appeal@charity.org\r\n"));
        {
            auto s = m_db->session();
            SubscriberRepository repo(*s);
            for (const QString& e : {u"news@charity.org"_s, u"fay@example.org"_s}) {
                Subscriber sub(e);
                sub.give_consent();
                repo.create(sub);
            }
            s->exec("INSERT INTO campaigns (name, subject, body, from_email, status, created_at, updated_at) "
                    "VALUES ('Appeal', 's', 'h', 'appeal@charity.org', 'draft', '2024-01-01 00:00:00.000000', "
                    "'2024-01-01 00:00:00.000000')");
            s->commit();
        }
        SettingsManager* settings = get_settings_manager();
        settings->set_sender_email(u"news@charity.org"_s);
        settings->set_reply_to(u"office@charity.org"_s);
        settings->set_unsubscribe_email(u"leave@charity.org"_s);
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
        QCOMPARE(child<QLabel>(dialog, "scanStatus")->text(),
                 u"Found 1 email(s) in 1 message(s); skipped 4 of your own address(es)"_s);
        QCOMPARE(input->toPlainText(), u"fay@example.org"_s);
        const QString skipped = u"Skipped, the organisation's own address(es), never unsubscribed:\n"
                                "news@charity.org\noffice@charity.org\nleave@charity.org\nappeal@charity.org"_s;
        QCOMPARE(results->toPlainText(), skipped);

        // Pasted text is held to the same rule.
        input->appendPlainText(u"> From: OFFICE@charity.org"_s);
        child<QPushButton>(dialog, "extractButton")->click();
        QCOMPARE(dialog.extracted_emails(), QStringList{u"fay@example.org"_s});
        QCOMPARE(results->toPlainText(), u"Found 1 unique email address(es):\n\nfay@example.org\n\n"_s + skipped);
        child<QPushButton>(dialog, "processButton")->click();
        QVERIFY2(
            results->toPlainText().contains(u"\u23ed news@charity.org - Skipped: the organisation's own address"_s),
            qPrintable(results->toPlainText()));
        QVERIFY(results->toPlainText().endsWith(u"  Total: 1\n  Skipped (own addresses): 4"_s));
        auto s = m_db->session();
        SubscriberRepository repo(*s);
        QVERIFY(repo.find_by_email(u"news@charity.org"_s)->has_consent());
        QVERIFY(!repo.find_by_email(u"fay@example.org"_s)->consent_given());
    }

    // Seven mails of the shapes users meet, scanned with the dialog's own ticks and processed: only those who asked
    // lose consent, whatever letter case their stored address has; the paste box reads the same text the same way.
    void sevenMailsOnlyTheRequestersLoseConsent() {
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
        const QString automatic = u" | In an automatic reply: not a request"_s;
        QCOMPARE(rows(), (QStringList{u"[x] rita@example.org | Sender"_s, u"[ ] news@charity.org"_s + quoted,
                                      u"[ ] maria@example.org"_s + quoted, u"[x] hans@example.org | Sender"_s,
                                      u"[x] paula@example.org | Sender"_s, u"[ ] frank@example.org"_s + quoted,
                                      u"[x] gus@example.org | Sender"_s, u"[ ] otto@example.org"_s + automatic,
                                      u"[ ] nina@example.org"_s + automatic, u"[x] ivy.lee@example.org | Sender"_s,
                                      u"[x] walt@example.org | Sender"_s}));
        child<QPushButton>(dialog, "processButton")->click();
        const QString text = results->toPlainText();
        for (const QString& line :
             {u"\u2705 ivy.lee@example.org - Consent revoked"_s, u"\u2705 walt@example.org - Consent revoked"_s,
              u"\u23f8 nina@example.org - Not ticked: consent kept"_s})
            QVERIFY2(text.contains(line), qPrintable(text));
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
            QCOMPARE(repo.find_by_email(u"ivy.lee@example.org"_s)->email(), u"Ivy.Lee@Example.org"_s);
        }

        // The first reply's text pasted as it stands, and the automatic reply pasted whole.
        ProcessUnsubscribesDialog pasted;
        auto* pastedReview = child<QTreeWidget>(pasted, "reviewList");
        child<QPlainTextEdit>(pasted, "inputEdit")
            ->setPlainText(QString::fromUtf8("Please unsubscribe me, rita@example.org.\r\n\r\n" + outlookQuote));
        child<QPushButton>(pasted, "extractButton")->click();
        review = pastedReview;
        QCOMPARE(rows(), (QStringList{u"[x] rita@example.org | Typed or pasted"_s, u"[ ] news@charity.org"_s + quoted,
                                      u"[ ] maria@example.org"_s + quoted}));
        child<QPlainTextEdit>(pasted, "inputEdit")
            ->setPlainText(u"From: Otto <otto@example.org>\nSubject: Automatic reply: Unsubscribe Request\n"
                           "Auto-Submitted: auto-replied\n\nI am out of the office. Contact nina@example.org.\n"_s);
        child<QPushButton>(pasted, "extractButton")->click();
        QCOMPARE(rows(), (QStringList{u"[ ] otto@example.org"_s + automatic, u"[ ] nina@example.org"_s + automatic}));
    }
};

QTEST_MAIN(TestProcessUnsubscribesDialog)
#include "test_process_unsubscribes_dialog_nodbus.moc"
