#include "services/imap/unsubscribe_request_scanner.h"
#include "support/imap_test_server.h"

#include <QtTest>

using namespace vonnel;
using test::ImapTestServer;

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
