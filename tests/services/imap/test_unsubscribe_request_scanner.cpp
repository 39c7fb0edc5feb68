#include "services/imap/unsubscribe_request_scanner.h"
#include "support/imap_test_server.h"

#include <QHash>
#include <QtTest>

using namespace vonnel;
using test::ImapTestServer;
using namespace Qt::StringLiterals;

namespace {

const QByteArray MULTIPART_QP = "From: \"Ann Example\" <Ann@Example.org>\r\n"
                                "Subject: Unsubscribe Request\r\n"
                                "MIME-Version: 1.0\r\n"
                                "Content-Type: multipart/alternative; boundary=\"b1\"\r\n"
                                "\r\n"
                                "--b1\r\n"
                                "Content-Type: text/plain; charset=utf-8\r\n"
                                "Content-Transfer-Encoding: quoted-printable\r\n"
                                "\r\n"
                                "Please remove ann@example.org and also my other address =\r\n"
                                "ann.other@example.net =E2=80=94 thanks\r\n"
                                "--b1\r\n"
                                "Content-Type: text/html; charset=utf-8\r\n"
                                "\r\n"
                                "<p>html-only@example.com</p>\r\n"
                                "--b1--\r\n";

const QByteArray HTML_ONLY_MULTIPART = "From: html@example.org\r\n"
                                       "Subject: Unsubscribe Request\r\n"
                                       "MIME-Version: 1.0\r\n"
                                       "Content-Type: multipart/mixed; boundary=\"b2\"\r\n"
                                       "\r\n"
                                       "--b2\r\n"
                                       "Content-Type: text/html; charset=utf-8\r\n"
                                       "\r\n"
                                       "<p>hidden@example.com</p>\r\n"
                                       "--b2--\r\n";

const QByteArray SINGLE_HTML = "From: single@example.org\r\n"
                               "Subject: Unsubscribe Request\r\n"
                               "MIME-Version: 1.0\r\n"
                               "Content-Type: text/html; charset=utf-8\r\n"
                               "\r\n"
                               "<p>Remove <b>in-html@example.com</b></p>\r\n";

// "Désinscription de dédé@..." in base64 of ISO-8859-1 text: the é bytes must not spoil decoding.
const QByteArray BASE64_LATIN1 = "From: =?iso-8859-1?q?Andr=E9?= <andre@example.fr>\r\n"
                                 "Subject: Unsubscribe Request\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: multipart/mixed; boundary=\"b3\"\r\n"
                                 "\r\n"
                                 "--b3\r\n"
                                 "Content-Type: text/plain; charset=iso-8859-1\r\n"
                                 "Content-Transfer-Encoding: base64\r\n"
                                 "\r\n" +
                                 QByteArray("D\xe9sinscription: andre.dupont@example.fr, merci \xe0 vous").toBase64() +
                                 "\r\n"
                                 "--b3--\r\n";

const QByteArray NO_ADDRESS = "From: Undisclosed sender\r\n"
                              "Subject: Unsubscribe Request\r\n"
                              "\r\n"
                              "please unsubscribe me\r\n";

// Declared UTF-8 but carrying a stray Latin-1 byte: the byte is dropped, the rest is read.
const QByteArray BAD_BYTES = "From: nobody\r\n"
                             "Subject: Unsubscribe Request\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "\r\n"
                             "caf\xe9 stray@example.com\r\n";

const QByteArray UNKNOWN_CHARSET = "From: who@example.org\r\n"
                                   "Subject: Unsubscribe Request\r\n"
                                   "Content-Type: text/plain; charset=x-no-such-charset\r\n"
                                   "\r\n"
                                   "body@example.org\r\n";

// A reply to the newsletter: the requester is the sender; the quoted newsletter names other people.
const QByteArray QUOTED_NEWSLETTER = "From: Paul <paul@example.org>\r\n"
                                     "Subject: Re: Unsubscribe Request\r\n"
                                     "Date: Mon, 3 Jun 2024 22:55:00 +0000\r\n"
                                     "\r\n"
                                     "Please take me off, paul@example.org.\r\n"
                                     "\r\n"
                                     "On Mon, 3 Jun 2024 at 10:00, Charity News\r\n"
                                     "<news@charity.org> wrote:\r\n"
                                     "> Ask our coordinator maria@example.org\r\n"
                                     "> or write to helpdesk@example.org\r\n";

// A member forwards another person's request, writing that she herself stays.
const QByteArray FORWARDED_INLINE = "From: Mia Member <mia@example.org>\r\n"
                                    "Subject: Fwd: Unsubscribe Request\r\n"
                                    "Date: Tue, 4 Jun 2024 08:00:00 +0000\r\n"
                                    "\r\n"
                                    "Joe asked me to pass this on. I (mia@example.org) want to stay on the list!\r\n"
                                    "\r\n"
                                    "---------- Forwarded message ---------\r\n"
                                    "From: Joe <joe@example.org>\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "\r\n"
                                    "Please remove joe@example.org\r\n";

const QByteArray OUTLOOK_REPLY = "From: al@example.org\r\n"
                                 "Subject: RE: Unsubscribe Request\r\n"
                                 "\r\n"
                                 "remove me\r\n"
                                 "-----Original Message-----\r\n"
                                 "From: News <news@charity.org>\r\n"
                                 "Questions? office@example.org\r\n";

const QByteArray ATTACHED_MESSAGE = "From: kay@example.org\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"m1\"\r\n"
                                    "\r\n"
                                    "--m1\r\n"
                                    "Content-Type: text/plain\r\n"
                                    "\r\n"
                                    "See the attached request from Kim; I stay.\r\n"
                                    "--m1\r\n"
                                    "Content-Type: message/rfc822\r\n"
                                    "\r\n"
                                    "From: kim@example.org\r\n"
                                    "Subject: Unsubscribe Request\r\n"
                                    "\r\n"
                                    "Please remove kim.other@example.org too\r\n"
                                    "--m1--\r\n";

// Forwarding one's own earlier request is still one's own request.
const QByteArray OWN_REQUEST_FORWARDED = "From: Lee <lee@example.org>\r\n"
                                         "Subject: Fwd: Unsubscribe Request\r\n"
                                         "\r\n"
                                         "Sent this a week ago, still getting mail.\r\n"
                                         "---------- Forwarded message ---------\r\n"
                                         "From: Lee <LEE@example.org>\r\n"
                                         "\r\n"
                                         "Please remove lee@example.org\r\n";

} // namespace

class TestUnsubscribeRequestScanner : public QObject {
    Q_OBJECT

private slots:
    void findsAddressesInText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("unique");
        QTest::newRow("capitals, brackets, semicolon")
            << QStringLiteral("From: Jo <JO@Example.COM>; also cc@example.org\nand again jo@example.com")
            << QStringList{QStringLiteral("jo@example.com"), QStringLiteral("cc@example.org")};
        QTest::newRow("one-letter top-level part") << QStringLiteral("write to a@b.c please") << QStringList{};
        QTest::newRow("inside longer text") << QStringLiteral("mailto:x.y+z@sub.example.co.uk?subject=Hi")
                                            << QStringList{QStringLiteral("x.y+z@sub.example.co.uk")};
        QTest::newRow("no text") << QString() << QStringList{};
    }
    void findsAddressesInText() {
        QFETCH(QString, text);
        QFETCH(QStringList, unique);
        QCOMPARE(UnsubscribeRequestScanner::unique_lowercase(UnsubscribeRequestScanner::find_emails(text)), unique);
    }

    void extractsFromMessages_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("multipart, quoted-printable plain part, html part left out")
            << MULTIPART_QP
            << QStringList{QStringLiteral("Ann@Example.org"), QStringLiteral("ann@example.org"),
                           QStringLiteral("ann.other@example.net")};
        QTest::newRow("html-only multipart gives the From address only")
            << HTML_ONLY_MULTIPART << QStringList{QStringLiteral("html@example.org")};
        QTest::newRow("single-part html is searched")
            << SINGLE_HTML << QStringList{QStringLiteral("single@example.org"), QStringLiteral("in-html@example.com")};
        QTest::newRow("base64 Latin-1 part")
            << BASE64_LATIN1
            << QStringList{QStringLiteral("andre@example.fr"), QStringLiteral("andre.dupont@example.fr")};
        QTest::newRow("no address anywhere") << NO_ADDRESS << QStringList{};
        QTest::newRow("undecodable bytes are dropped") << BAD_BYTES << QStringList{QStringLiteral("stray@example.com")};
        QTest::newRow("unknown charset: the body is passed over")
            << UNKNOWN_CHARSET << QStringList{QStringLiteral("who@example.org")};
        QTest::newRow("not a message at all") << QByteArray("\x00\x01\x02", 3) << QStringList{};
    }
    void extractsFromMessages() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, emails);
        QCOMPARE(UnsubscribeRequestScanner::extract_from_message(raw), emails);
    }

    // Each address with where it stood; only what the sender gave as his or her own is ticked.
    void tellsWhereEachAddressStood_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QStringList>("found"); // "address|found as|ticked", unique, in order
        QTest::newRow("reply quoting the newsletter, two-line attribution")
            << QUOTED_NEWSLETTER
            << QStringList{u"paul@example.org|Sender|1"_s, u"news@charity.org|In quoted or forwarded text|0"_s,
                           u"maria@example.org|In quoted or forwarded text|0"_s,
                           u"helpdesk@example.org|In quoted or forwarded text|0"_s};
        QTest::newRow("a member forwards another person's request")
            << FORWARDED_INLINE
            << QStringList{u"mia@example.org|Sender, forwarding another person's mail|0"_s,
                           u"joe@example.org|In quoted or forwarded text|0"_s};
        QTest::newRow("reply below an original-message line")
            << OUTLOOK_REPLY
            << QStringList{u"al@example.org|Sender|1"_s, u"news@charity.org|In quoted or forwarded text|0"_s,
                           u"office@example.org|In quoted or forwarded text|0"_s};
        QTest::newRow("attached message")
            << ATTACHED_MESSAGE
            << QStringList{u"kay@example.org|Sender, forwarding another person's mail|0"_s,
                           u"kim@example.org|In quoted or forwarded text|0"_s,
                           u"kim.other@example.org|In quoted or forwarded text|0"_s};
        QTest::newRow("own request forwarded") << OWN_REQUEST_FORWARDED << QStringList{u"lee@example.org|Sender|1"_s};
        QTest::newRow("plain request, other address in its own text")
            << MULTIPART_QP
            << QStringList{u"ann@example.org|Sender|1"_s, u"ann.other@example.net|In the mail's text|1"_s};
    }
    void tellsWhereEachAddressStood() {
        QFETCH(QByteArray, raw);
        QFETCH(QStringList, found);
        QStringList got;
        for (const FoundAddress& f :
             UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_message(raw)))
            got << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
        QCOMPARE(got, found);
    }

    void pastedTextFollowsTheSameRules() {
        QStringList got;
        for (const FoundAddress& f : UnsubscribeRequestScanner::unique_found(UnsubscribeRequestScanner::examine_text(
                 u"bob@example.org\n> Ask maria@example.org\nand MARIA@example.org after all\n"
                 "On Mon, News <news@charity.org> wrote:\nx@example.org, below the attribution\n"_s)))
            got << f.email + u"|"_s + f.source_text() + (f.ticked() ? u"|1"_s : u"|0"_s);
        // maria also stands outside the quote: the ticked occurrence wins.
        QCOMPARE(got, (QStringList{u"bob@example.org|Typed or pasted|1"_s, u"maria@example.org|Typed or pasted|1"_s,
                                   u"news@charity.org|In quoted or forwarded text|0"_s,
                                   u"x@example.org|In quoted or forwarded text|0"_s}));
    }

    void scansTheMailboxWithoutTouchingIt() {
        ImapTestServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.errorString()));
        for (const QByteArray& m : {MULTIPART_QP, HTML_ONLY_MULTIPART, SINGLE_HTML, BASE64_LATIN1, NO_ADDRESS})
            QVERIFY(server.save(m));
        QVERIFY(server.save("From: other@example.org\r\nSubject: Hello\r\n\r\nnot a request me@example.org\r\n"));
        const auto before = server.flags();
        QCOMPARE(before.size(), 6);

        ImapClient client(QStringLiteral("localhost"), server.tlsPort(), true);
        client.add_ca_certificates(server.caCertificates());
        // An empty folder setting means INBOX.
        const auto result =
            UnsubscribeRequestScanner::scan(client, ImapTestServer::user(), ImapTestServer::password(), QString());
        QCOMPARE(int(result.outcome), int(UnsubscribeScanResult::Outcome::FOUND));
        QCOMPARE(result.message_count, 5);
        QCOMPARE(result.emails, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("ann.other@example.net"),
                                             QStringLiteral("html@example.org"), QStringLiteral("single@example.org"),
                                             QStringLiteral("in-html@example.com"), QStringLiteral("andre@example.fr"),
                                             QStringLiteral("andre.dupont@example.fr")}));
        QCOMPARE(server.flags(), before);
        QCOMPARE(result.found.size(), result.emails.size());
        for (const FoundAddress& f : result.found)
            QVERIFY2(f.ticked(), qPrintable(f.email)); // plain requests: all their own addresses

        // Quoted and forwarded addresses come back with their mail and unticked; the senders' own stay ticked.
        QVERIFY(server.save(QUOTED_NEWSLETTER));
        QVERIFY(server.save(FORWARDED_INLINE));
        ImapClient second(QStringLiteral("localhost"), server.tlsPort(), true);
        second.add_ca_certificates(server.caCertificates());
        const auto more = UnsubscribeRequestScanner::scan(second, ImapTestServer::user(), ImapTestServer::password(),
                                                          QString(), {u"news@charity.org"_s});
        QCOMPARE(more.message_count, 7);
        QCOMPARE(more.skipped, QStringList{u"news@charity.org"_s});
        QHash<QString, FoundAddress> byEmail;
        for (const FoundAddress& f : more.found)
            byEmail.insert(f.email, f);
        QCOMPARE(byEmail.size(), more.emails.size());
        QVERIFY(byEmail.value(u"paul@example.org"_s).ticked());
        QCOMPARE(byEmail.value(u"paul@example.org"_s).mail_from, u"Paul <paul@example.org>"_s);
        const FoundAddress maria = byEmail.value(u"maria@example.org"_s);
        QVERIFY(!maria.ticked());
        QCOMPARE(maria.mail_subject, u"Re: Unsubscribe Request"_s);
        QCOMPARE(maria.mail_date, u"Mon, 3 Jun 2024 22:55:00 +0000"_s);
        QVERIFY(!byEmail.value(u"mia@example.org"_s).ticked());
        QCOMPARE(byEmail.value(u"joe@example.org"_s).mail_from, u"Mia Member <mia@example.org>"_s);
        QVERIFY(!byEmail.value(u"joe@example.org"_s).ticked());

        QVERIFY(server.createMailbox(QStringLiteral("Empty")));
        ImapClient again(QStringLiteral("localhost"), server.plainPort(), false);
        again.add_ca_certificates(server.caCertificates());
        const auto none = UnsubscribeRequestScanner::scan(again, ImapTestServer::user(), ImapTestServer::password(),
                                                          QStringLiteral("Empty"));
        QCOMPARE(int(none.outcome), int(UnsubscribeScanResult::Outcome::NO_MESSAGES));

        ImapClient refused(QStringLiteral("localhost"), server.tlsPort(), true);
        refused.add_ca_certificates(server.caCertificates());
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, UnsubscribeRequestScanner::scan(refused, ImapTestServer::user(),
                                                                                    QStringLiteral("nope"), QString()));
        QVERIFY_THROWS_EXCEPTION(ImapProtocolError, UnsubscribeRequestScanner::scan(refused, ImapTestServer::user(),
                                                                                    ImapTestServer::password(),
                                                                                    QStringLiteral("Missing")));
    }
};

QTEST_GUILESS_MAIN(TestUnsubscribeRequestScanner)
#include "test_unsubscribe_request_scanner.moc"
