/*
 * Checks outgoing mail from filling placeholders to delivery: how SMTPSender fills and builds a
 * message, how SmtpTransport turns settings into a URL and a TLS level, and how sending ends as a
 * SendResult. The building tests call _build_message and to_bytes directly and read the bytes back
 * with parseReceivedMail, so they need no server. The delivery tests start a local SmtpTestServer,
 * take their config from it, send, and then compare the result with what the server stored. Tests
 * share no state: each one creates its own sender, server and message.
 */
#include "services/smtp/gmime_support.h"
#include "services/smtp/message_build_error.h"
#include "services/smtp/smtp_sender.h"
#include "services/smtp/smtp_transport.h"
#include "support/closed_port.h"
#include "support/log_capture.h"
#include "support/received_mail.h"
#include "support/smtp_test_server.h"
#include "utils/invalid_argument.h"

#include <QtTest>
#include <curl/curl.h>

using namespace vonnel;
using Mode = test::SmtpTestServer::Mode;

namespace {

// Gives the subject, the HTML part and the plain part a first_name token, with Jane as its value,
// so a built message reads "Hello Jane" and "Dear Jane,". It returns by value, so a test can
// change its own copy freely. Other tests compare against these exact texts and addresses, so a
// change here breaks them.
EmailMessage sampleMessage() {
    return EmailMessage(QStringLiteral("jane@example.org"), QStringLiteral("Hello {{first_name}}"),
                        QStringLiteral("<p>Dear {{first_name}},</p>"), QStringLiteral("news@charity.org"),
                        QStringLiteral("Charity News"), QStringLiteral("Jane Doe"),
                        QStringLiteral("Dear {{first_name}},"), std::nullopt, {},
                        {{QStringLiteral("first_name"), QStringLiteral("Jane")}});
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot named like another with _data added
// supplies that test's rows. QFETCH finds a column by its name and type, so the names in addColumn
// and in QFETCH must stay in step.
class TestSmtpSender : public QObject {
    Q_OBJECT
private slots:
    // The rows hold only the template and the result; the values that fill them are in
    // substitutions(). A row that uses a new token needs an entry there too, otherwise it tests
    // the unknown-token case.
    void substitutions_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("filled") << "Hi {{first_name}}!"
                                << "Hi Jane!";
        // nickname is not among the values, so the token stays visible, braces included, instead
        // of vanishing. Compare the "empty value" row, where the key exists with an empty string
        // and the token is replaced by nothing.
        QTest::newRow("unknown token stays") << "Hi {{nickname}}"
                                             << "Hi {{nickname}}";
        QTest::newRow("case matters") << "{{First_Name}}"
                                      << "{{First_Name}}";
        // A space or a dot inside the braces is outside the token syntax. Neither text is a key in
        // the values, so the row pins that such braces come through unchanged.
        QTest::newRow("not a token") << "{{first name}} {{a.b}}"
                                     << "{{first name}} {{a.b}}";
        // The value of loop is itself a token with a known key. A second pass would turn it into
        // "Jane"; the expected "{{first_name}}" shows that filled-in text is final, so one field's
        // value cannot pull in another field.
        QTest::newRow("value not rescanned") << "{{loop}}"
                                             << "{{first_name}}";
        QTest::newRow("no html escaping") << "{{html}}"
                                          << "<b>&</b>";
        // Token names may use letters outside ASCII. A pattern that accepts only a-z would leave
        // both tokens of this row unfilled.
        QTest::newRow("any script") << "{{prénom}}-{{名前}}"
                                    << "Zoé-太郎";
        // The square brackets make an empty replacement visible: "[{{empty}}]" must shrink to
        // exactly "[]".
        QTest::newRow("empty value") << "[{{empty}}]"
                                     << "[]";
        QTest::newRow("adjacent") << "{{first_name}}{{first_name}}"
                                  << "JaneJane";
    }
    void substitutions() {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        const OrderedStringMap values{{QStringLiteral("first_name"), QStringLiteral("Jane")},
                                      {QStringLiteral("loop"), QStringLiteral("{{first_name}}")},
                                      {QStringLiteral("html"), QStringLiteral("<b>&</b>")},
                                      {QStringLiteral("prénom"), QStringLiteral("Zoé")},
                                      {QStringLiteral("名前"), QStringLiteral("太郎")},
                                      {QStringLiteral("empty"), QString()}};
        // The call is static, so no sender or config is needed to test the filling alone.
        QCOMPARE(SMTPSender::_apply_substitutions(content, values), expected);
    }

    void builtMessageHasTheHeadersAndPartsInOrder() {
        SMTPSender sender(SMTPConfig(QStringLiteral("127.0.0.1"), 25, QString(), QString()));
        EmailMessage m = sampleMessage();
        m.reply_to = QStringLiteral("office@charity.org");
        // The two extra headers test different rules. List-Unsubscribe must come after the
        // sender's own headers, and the lower-case "subject" collides with one of them, so it
        // shows that an extra header neither replaces the real Subject nor has its spelling
        // changed.
        m.headers.insert(QStringLiteral("List-Unsubscribe"), QStringLiteral("<mailto:u@charity.org>"));
        m.headers.insert(QStringLiteral("subject"), QStringLiteral("Second subject"));
        // The built message is a temporary that lives until the end of this statement, so the
        // bytes are made from it here. Passing a fixed id makes the Message-ID predictable further
        // down.
        const QByteArray bytes =
            SMTPSender::to_bytes(sender._build_message(m, QStringLiteral("smtp-0123456789abcdef")).get());
        const test::ReceivedMail p = test::parseReceivedMail(bytes);

        QStringList names;
        for (const auto& h : p.headers)
            names << QString::fromLatin1(h.first);
        // Subject, From, To, Reply-To, Date, Message-ID, then the extra headers in their order.
        const QStringList own{
            QStringLiteral("Subject"),          QStringLiteral("From"),   QStringLiteral("To"),
            QStringLiteral("Reply-To"),         QStringLiteral("Date"),   QStringLiteral("Message-ID"),
            QStringLiteral("List-Unsubscribe"), QStringLiteral("subject")};
        QStringList ownSeen;
        // The MIME headers are left out of the order check, since only the position of the
        // sender's own headers matters here. MIME-Version is counted separately below.
        for (const QString& n : names)
            if (!n.startsWith(QLatin1String("Content-"), Qt::CaseInsensitive) && n != QLatin1String("MIME-Version"))
                ownSeen << n;
        QCOMPARE(ownSeen, own);
        QCOMPARE(p.headerCount("MIME-Version"), 1);
        QCOMPARE(p.headerCount("Subject"), 2); // an extra header of the same name is added, not replaced
        QCOMPARE(p.headerCount("Date"), 1);
        QCOMPARE(p.headerCount("Message-ID"), 1);
        QCOMPARE(p.header("Message-ID"), QByteArray("<smtp-0123456789abcdef@charity.org>"));
        QCOMPARE(p.header("Reply-To"), QByteArray("office@charity.org"));

        // names was filled in step with p.headers, so an index in one is valid in the other.
        // indexOf compares case, so it finds the real "Subject" and passes over the extra
        // "subject".
        QCOMPARE(p.headers[names.indexOf(QStringLiteral("Subject"))].second.trimmed(), QByteArray("Hello Jane"));
        QCOMPARE(p.fromName, QStringLiteral("Charity News"));
        QCOMPARE(p.fromAddress, QStringLiteral("news@charity.org"));
        QCOMPARE(p.toName, QStringLiteral("Jane Doe"));
        QCOMPARE(p.toAddress, QStringLiteral("jane@example.org"));
        QCOMPARE(p.contentType, QStringLiteral("multipart/alternative"));
        // In multipart/alternative the last part is the preferred one, so the plain text must come
        // first and the HTML second. Swapped, many mail programs would show the plain version.
        QCOMPARE(p.parts.size(), 2);
        QCOMPARE(p.parts[0].type, QStringLiteral("text/plain"));
        QCOMPARE(p.parts[1].type, QStringLiteral("text/html"));
        for (const auto& part : p.parts) {
            QCOMPARE(part.charset, QStringLiteral("utf-8"));
            // Base64 output is wrapped in short lines of ASCII, so a long or accented paragraph in
            // the body cannot break the line limit checked below.
            QCOMPARE(part.encoding, int(GMIME_CONTENT_ENCODING_BASE64));
        }
        QCOMPARE(p.parts[0].text, QStringLiteral("Dear Jane,"));
        QCOMPARE(p.parts[1].text, QStringLiteral("<p>Dear Jane,</p>"));

        // Wire form: CRLF only, no line over 78 characters.
        QVERIFY(!bytes.contains("\r\r"));
        // Splitting at LF leaves the CR at the end of each piece, so 78 characters of text count
        // as 79 here. The piece after the final line break is empty, which is why an empty line
        // passes the CR check.
        for (const QByteArray& line : bytes.split('\n')) {
            QVERIFY2(line.isEmpty() || line.endsWith('\r'), line.constData());
            QVERIFY2(line.size() <= 79, line.constData());
        }
    }

    void plainPartIsLeftOutWhenItFillsToNothing() {
        SMTPSender sender(SMTPConfig(QStringLiteral("127.0.0.1"), 25, QString(), QString()));
        EmailMessage m = sampleMessage();
        // The plain content is not empty as written, only after filling: "{{empty}}" becomes "".
        // The choice to drop the part must therefore be made on the filled text; made on the
        // template, it would leave a blank plain part beside the HTML.
        m.plain_content = QStringLiteral("{{empty}}");
        m.personalizations.insert(QStringLiteral("empty"), QString());
        m.to_name.reset();
        const QByteArray bytes = SMTPSender::to_bytes(sender._build_message(m).get());
        const test::ReceivedMail p = test::parseReceivedMail(bytes);
        QCOMPARE(p.parts.size(), 1);
        QCOMPARE(p.parts[0].type, QStringLiteral("text/html"));
        // No display name: the To header is the bare address.
        QByteArray to;
        for (const auto& h : p.headers)
            if (h.first == "To")
                to = h.second.trimmed();
        QCOMPARE(to, QByteArray("jane@example.org"));
    }

    void headerValuesAreEncodedAndCannotInjectHeaders() {
        SMTPSender sender(SMTPConfig(QStringLiteral("127.0.0.1"), 25, QString(), QString()));
        // The subject is 29 characters of accented text plus 60 letters, 89 in all, so it needs
        // both encoding and folding before the injected line break is even considered.
        const QString longSubject = QStringLiteral("Grüße an alle Unterstützer – ") + QString(60, QLatin1Char('x'));
        // Both the subject and the recipient name carry a CR LF followed by a Bcc line. Written
        // out raw, the line break would end the header and the rest would count as a new one,
        // adding a hidden recipient.
        EmailMessage m(QStringLiteral("jane@example.org"), longSubject + QStringLiteral("\r\nBcc: thief@evil.org"),
                       QStringLiteral("<p>x</p>"), QStringLiteral("news@charity.org"),
                       QStringLiteral("Amis, \"Les\" <Vonnel>"), QStringLiteral("Zoë <script>\r\nBcc: a@evil.org"));
        // An extra header's value gets the same attack, plus a control character at its end. What
        // is left of the value is not compared; the Bcc count below covers it.
        m.headers.insert(QStringLiteral("X-Campaign"), QStringLiteral("7\r\nBcc: b@evil.org\x01"));
        const QByteArray bytes = SMTPSender::to_bytes(sender._build_message(m).get());
        const test::ReceivedMail p = test::parseReceivedMail(bytes);

        QCOMPARE(p.headerCount("Bcc"), 0);
        QCOMPARE(p.subject, longSubject + QStringLiteral("Bcc: thief@evil.org"));
        // Comma, quotes and angle brackets have a meaning in address headers. Unless the name is
        // quoted or encoded, a reader could see two addresses or take <Vonnel> as the mailbox, so
        // the name and the address are checked separately.
        QCOMPARE(p.fromName, QStringLiteral("Amis, \"Les\" <Vonnel>"));
        QCOMPARE(p.fromAddress, QStringLiteral("news@charity.org"));
        QCOMPARE(p.toName, QStringLiteral("Zoë <script>Bcc: a@evil.org"));
        QCOMPARE(p.toAddress, QStringLiteral("jane@example.org"));
        // Non-ASCII travels as RFC 2047 encoded words; the raw header stays ASCII.
        for (const auto& h : p.headers) {
            // Only Subject and To are looked at because they hold the non-ASCII text. The sender
            // name here is plain ASCII and needs quoting, not an encoded word.
            if (h.first == "Subject" || h.first == "To") {
                QVERIFY2(h.second.toLower().contains("=?utf-8?"), h.second.constData());
                // The cast matters where char is signed: a byte such as 0xC3 would be negative
                // there, and comparing it directly with 0x80 would let it pass.
                for (char c : h.second)
                    QVERIFY(static_cast<unsigned char>(c) < 0x80);
            }
        }
    }

    // Long words in headers: every encoded word within RFC 2047's 75 characters, every line within 78, and what
    // a mail program reads back is the text that was given.
    void longHeaderWordsAreFoldedWithinTheLimits_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("toName");
        // A word of 10,000 letters has no space to fold at and exceeds even the hard limit of 998
        // characters a line. Pure ASCII must therefore be split into encoded words as well when a
        // word is this long.
        const QString asciiWord(10000, QLatin1Char('x'));
        // Each é takes two bytes in UTF-8, so this is 10,000 bytes to encode. The limit on an
        // encoded word counts encoded characters, not letters, and a split between the two bytes
        // would damage the text.
        const QString accented = QString(5000, QChar(0x00e9));
        QString emoji;
        for (int i = 0; i < 700; ++i)
            emoji += QString::fromUtf8("\xF0\x9F\x92\x8C"); // outside the BMP: a surrogate pair each
        QTest::newRow("10,000-letter ASCII word") << asciiWord << QStringLiteral("Jane Doe");
        QTest::newRow("accented word") << QStringLiteral("Merci ") + accented << accented;
        QTest::newRow("four-byte characters") << emoji << QStringLiteral("Zo\u00eb ") + emoji;
        // This is plain text that happens to have the form of an encoded word. Sent as it stands,
        // the reader would decode it and show something else, so the builder has to encode it once
        // more to bring back the literal characters.
        QTest::newRow("looks like an encoded word")
            << QStringLiteral("=?UTF-8?B?SGk=?= really") << QStringLiteral("=?x?q?y?=");
        QTest::newRow("short accented text") << QStringLiteral("Gr\u00fc\u00dfe") << QStringLiteral("Zo\u00eb");
    }
    void longHeaderWordsAreFoldedWithinTheLimits() {
        QFETCH(QString, subject);
        QFETCH(QString, toName);
        SMTPSender sender(SMTPConfig(QStringLiteral("127.0.0.1"), 25, QString(), QString()));
        // The subject is also used as the sender name, so every row runs the same text through a
        // free-text header and through an address header, which have different quoting rules.
        EmailMessage m(QStringLiteral("jane@example.org"), subject, QStringLiteral("<p>x</p>"),
                       QStringLiteral("news@charity.org"), subject, toName);
        // The URL is 40 characters plus 90, so 130 without a space. It cannot fit in 78 columns,
        // and this is the one case for which the length check below makes an exception.
        const QString url = QStringLiteral("https://charity.example.org/unsubscribe/") + QString(90, QLatin1Char('t'));
        const QString listUnsubscribe =
            QStringLiteral("<") + url + QStringLiteral(">, <mailto:leave@charity.org?subject=Unsubscribe>");
        m.headers.insert(QStringLiteral("List-Unsubscribe"), listUnsubscribe);
        const QByteArray bytes = SMTPSender::to_bytes(sender._build_message(m).get());

        // Only the text before the blank line is measured; the body is left out.
        const QByteArray head = bytes.left(bytes.indexOf("\r\n\r\n"));
        // The pattern takes in the whole encoded word, from "=?" with charset, encoding letter and
        // text to the closing "?=", because the limit of 75 counts all of these.
        static const QRegularExpression encodedWord(QStringLiteral("=\\?[^?\\s]+\\?[bBqQ]\\?[^?\\s]*\\?="));
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray l = line.chopped(1); // the CR
            // Longer only for one word that has no place to fold (the URL), and within the hard 998.
            const QByteArray value = l.startsWith("List-Unsubscribe:") ? l.mid(17).trimmed() : l.trimmed();
            // The name List-Unsubscribe: is 17 characters and is cut off first, so the space after
            // it does not count as a place to fold. Other headers keep their name, so a line such
            // as "Subject: xxx" contains a space and must stay within 78.
            QVERIFY2(l.size() <= 78 || (!value.contains(' ') && l.size() <= 998), l.left(100).constData());
            auto it = encodedWord.globalMatch(QString::fromLatin1(l));
            while (it.hasNext()) {
                const QString w = it.next().captured(0);
                QVERIFY2(w.size() <= 75, qPrintable(w));
            }
        }
        const test::ReceivedMail p = test::parseReceivedMail(bytes);
        // Readers drop the white space between neighbouring encoded words, so comparing the full
        // text reveals a character cut in two, a lost space or one added at a fold.
        QCOMPARE(p.subject, subject);
        QCOMPARE(p.fromName, subject);
        QCOMPARE(p.toName, toName);
        QCOMPARE(p.toAddress, QStringLiteral("jane@example.org"));
        QCOMPARE(p.fromAddress, QStringLiteral("news@charity.org"));
        // The URL stays a URL: folded at its spaces, never encoded.
        QByteArray unsubscribe;
        for (const auto& h : p.headers)
            if (h.first == "List-Unsubscribe")
                unsubscribe = h.second;
        QVERIFY(!unsubscribe.contains("=?"));
        // simplified() turns the line break and indent of each fold into a single space, so the
        // comparison holds wherever the header was folded.
        QCOMPARE(QString::fromLatin1(unsubscribe).simplified(), listUnsubscribe);
    }

    void unusableHeaderNameFailsTheBuild() {
        SMTPSender sender(SMTPConfig(QStringLiteral("127.0.0.1"), 25, QString(), QString()));
        EmailMessage m = sampleMessage();
        // A colon or line break in a header's name is refused outright, unlike in a value, where
        // line breaks are removed and the build goes on.
        m.headers.insert(QStringLiteral("Bcc: x@evil.org\r\nX"), QStringLiteral("y"));
        QVERIFY_THROWS_EXCEPTION(MessageBuildError, sender._build_message(m));
        // send() builds before connecting, so the failure reaches the caller rather than a server.
        QVERIFY_THROWS_EXCEPTION(MessageBuildError, sender.send(m));
    }

    // The rows spell out two rules. The scheme is smtps only with TLS on and port 465. The level
    // is CURLUSESSL_ALL, which fails without encryption, when TLS is on or when a password would
    // go to a host other than loopback; otherwise it is CURLUSESSL_TRY, which encrypts if the
    // server offers it.
    void connectionSecurityFollowsTheSettings_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("useTls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("scheme");
        // The column type is long, so the rows cast the curl constants to match: Qt Test stops on
        // a value whose type differs from its column.
        QTest::addColumn<long>("level");
        QTest::newRow("tls 465 implicit") << "mail.example.org" << 465 << true << "pw"
                                          << "smtps" << long(CURLUSESSL_ALL);
        QTest::newRow("tls 587 starttls") << "mail.example.org" << 587 << true << "pw"
                                          << "smtp" << long(CURLUSESSL_ALL);
        QTest::newRow("tls 25 starttls") << "mail.example.org" << 25 << true << "pw"
                                         << "smtp" << long(CURLUSESSL_ALL);
        QTest::newRow("no tls 465 loopback") << "127.0.0.1" << 465 << false << "pw"
                                             << "smtp" << long(CURLUSESSL_TRY);
        QTest::newRow("no tls loopback") << "localhost" << 587 << false << "pw"
                                         << "smtp" << long(CURLUSESSL_TRY);
        // With TLS switched off, the password would still cross the network in the clear, so
        // encryption is demanded anyway. The next row has no password to protect and settles for
        // trying.
        QTest::newRow("no tls remote, password") << "mail.example.org" << 587 << false << "pw"
                                                 << "smtp" << long(CURLUSESSL_ALL);
        QTest::newRow("no tls remote, no password") << "mail.example.org" << 25 << false << ""
                                                    << "smtp" << long(CURLUSESSL_TRY);
        QTest::newRow("no tls remote 465, password") << "mail.example.org" << 465 << false << "pw"
                                                     << "smtp" << long(CURLUSESSL_ALL);
    }
    void connectionSecurityFollowsTheSettings() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, useTls);
        QFETCH(QString, password);
        QFETCH(QString, scheme);
        QFETCH(long, level);
        // The user name is the same in every row, so the empty password alone separates the "no
        // password" row from the others. No server is started, as url() and ssl_level() can be
        // read without one.
        SmtpTransport t(SMTPConfig(host, port, QStringLiteral("user"), password, useTls));
        QCOMPARE(t.url(), scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(port));
        QCOMPARE(t.ssl_level(), level);
    }

    void deliversInEachMode_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("port465");
        QTest::addColumn<bool>("useTls");
        QTest::addColumn<bool>("expectTls");
        QTest::newRow("plain, tls off") << int(Mode::Plain) << false << false << false;
        QTest::newRow("starttls, tls on") << int(Mode::StartTls) << false << true << true;
        // Switching TLS off does not forbid it. The transport still tries, so a server that offers
        // STARTTLS gets an encrypted session, and expectTls is true although useTls is false.
        QTest::newRow("starttls offered, tls off") << int(Mode::StartTls) << false << false << true;
        QTest::newRow("implicit on 465") << int(Mode::ImplicitTls) << true << true << true;
        QTest::newRow("tls off on 465 is plain") << int(Mode::Plain) << true << false << false;
    }
    void deliversInEachMode() {
        QFETCH(int, mode);
        QFETCH(bool, port465);
        QFETCH(bool, useTls);
        QFETCH(bool, expectTls);
        test::SmtpTestServer server({Mode(mode), QStringLiteral("sender"), QStringLiteral("s3cret pass"), port465});
        // Binding port 465 needs rights that an ordinary user may lack. The row is skipped in that
        // case, and this must be asked before isRunning(), which would report it as a failure.
        if (server.lacksPrivilege())
            QSKIP("port 465 needs root");
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        // The capture has to exist before the send, since the log lines checked at the end are
        // written during it.
        test::LogCapture log;
        SMTPSender sender(server.config(useTls));
        const SendResult r = sender.send(sampleMessage());
        QVERIFY2(r.success, qPrintable(r.error_message.value_or(QString())));
        QCOMPARE(toString(r.status), toString(SendStatus::SUCCESS));
        QCOMPARE(r.status_code, 250);
        QVERIFY(r.message_id->startsWith(QLatin1String("smtp-")));
        // Five characters for "smtp-" and sixteen hex digits make 21.
        QCOMPARE(r.message_id->size(), 21);
        QVERIFY(QRegularExpression(QStringLiteral("^smtp-[0-9a-f]{16}$")).match(*r.message_id).hasMatch());

        const auto received = server.messages();
        QCOMPARE(received.size(), 1);
        // mail_from and rcpt_tos come from the SMTP envelope, not from the message headers. They
        // must hold bare addresses even though the From and To headers also carry names.
        QCOMPARE(received[0].mail_from, QStringLiteral("news@charity.org"));
        QCOMPARE(received[0].rcpt_tos, QStringList{QStringLiteral("jane@example.org")});
        QVERIFY(received[0].authenticated);
        QCOMPARE(received[0].tls, expectTls);
        const test::ReceivedMail p = test::parseReceivedMail(received[0].content);
        QCOMPARE(p.subject, QStringLiteral("Hello Jane"));
        QCOMPARE(p.part("text/html")->text, QStringLiteral("<p>Dear Jane,</p>"));
        // The id kept for the delivery names the message the recipient got, at the sender's domain.
        QCOMPARE(p.header("Message-ID"), QByteArray("<") + r.message_id->toLatin1() + "@charity.org>");
        const QDateTime date = QDateTime::fromString(QString::fromLatin1(p.header("Date")), Qt::RFC2822Date);
        // Validity is checked first because secsTo() returns 0 for an invalid date, which would
        // pass the two-minute check below.
        QVERIFY2(date.isValid(), p.header("Date").constData());
        QVERIFY(qAbs(date.secsTo(QDateTime::currentDateTimeUtc())) < 120);
        QVERIFY(log.contains(QStringLiteral("Email sent successfully via SMTP to jane@example.org, message_id=") +
                             *r.message_id));
        // The search uses only the part of the password before its space, so a log line in which
        // the space was escaped would still be caught.
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
    }

    void failuresBecomeResults_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("port465");
        QTest::addColumn<bool>("useTls");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("trustCertificate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("prefix");
        const QString ok = QStringLiteral("jane@example.org");
        const QString from = QStringLiteral("news@charity.org");
        QTest::newRow("wrong password") << int(Mode::Plain) << false << false << "wrong" << ok << from << true
                                        << int(SendStatus::UNAUTHORIZED) << "SMTP authentication failed: ";
        QTest::newRow("recipient refused")
            << int(Mode::Plain) << false << false << "pw"
            << "reject-me@example.org" << from << true << int(SendStatus::INVALID_REQUEST) << "Recipients refused: ";
        QTest::newRow("sender refused") << int(Mode::Plain) << false << false << "pw" << ok << "blocked@charity.org"
                                        << true << int(SendStatus::INVALID_REQUEST) << "Sender refused: ";
        // With TLS on, a server that does not offer STARTTLS is a failure. Falling back to plain
        // text would send the login and the message unprotected.
        QTest::newRow("no starttls offered") << int(Mode::Plain) << false << true << "pw" << ok << from << true
                                             << int(SendStatus::FAILED) << "SMTP error: ";
        QTest::newRow("untrusted certificate") << int(Mode::StartTls) << false << true << "pw" << ok << from << false
                                               << int(SendStatus::FAILED) << "Unexpected error: ";
        // The same silent server gives two results. Without TLS, the missing greeting ends as
        // FAILED; in the next row the stall comes during the TLS handshake on port 465 and ends as
        // TIMEOUT.
        QTest::newRow("never greets") << int(Mode::Stall) << false << false << "" << ok << from << true
                                      << int(SendStatus::FAILED) << "SMTP error: ";
        QTest::newRow("tls handshake stalls") << int(Mode::Stall) << true << true << "" << ok << from << true
                                              << int(SendStatus::TIMEOUT) << "SMTP connection timeout";
        QTest::newRow("line dropped in data") << int(Mode::DropInData) << false << false << "" << ok << from << true
                                              << int(SendStatus::FAILED) << "SMTP error: ";
    }
    void failuresBecomeResults() {
        QFETCH(int, mode);
        QFETCH(bool, port465);
        QFETCH(bool, useTls);
        QFETCH(QString, password);
        QFETCH(QString, recipient);
        QFETCH(QString, sender);
        QFETCH(bool, trustCertificate);
        QFETCH(int, status);
        QFETCH(QString, prefix);
        // Only the Plain and StartTls servers get an account here. For the other modes the
        // password column is empty and never reaches the config.
        const bool auth = mode == int(Mode::Plain) || mode == int(Mode::StartTls);
        test::SmtpTestServer server({Mode(mode), auth ? QStringLiteral("sender") : QString(),
                                     auth ? QStringLiteral("pw") : QString(), port465, QStringLiteral("reject-me"),
                                     QStringLiteral("blocked")});
        if (server.lacksPrivilege())
            QSKIP("port 465 needs root");
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        SMTPConfig config = server.config(useTls, 2);
        // server.config() returns settings that work, and each row then spoils what it needs: a
        // wrong password here, the missing CA file below. This must happen before the sender is
        // built from the config.
        if (auth)
            config.password = password;
        if (!trustCertificate)
            config.ca_file.reset();
        EmailMessage m = sampleMessage();
        m.to_email = recipient;
        m.from_email = sender;
        const SendResult r = SMTPSender(config).send(m);
        QCOMPARE(toString(r.status), toString(SendStatus(status)));
        QVERIFY(!r.success);
        QVERIFY2(r.error_message->startsWith(prefix), qPrintable(*r.error_message));
        // A failed send carries no reply code and no message id, even when the server answered
        // with a number such as 550; that number appears only in the text.
        QCOMPARE(r.status_code, 0);
        QVERIFY(!r.message_id);
        QVERIFY(server.messages().isEmpty());
    }

    // A failure is told in the server's own reply, and a line that went dead is named as such.
    void causesAreTheServersWords_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("error");
        const QString ok = QStringLiteral("jane@example.org");
        const QString from = QStringLiteral("news@charity.org");
        QTest::newRow("recipient refused")
            << int(Mode::Plain) << "reject-me@example.org" << from
            << "Recipients refused: 550 5.1.1 <reject-me@example.org>: Recipient address rejected: User unknown";
        QTest::newRow("sender refused") << int(Mode::Plain) << ok << "blocked@charity.org"
                                        << "Sender refused: 553 5.7.1 Sender address rejected";
        // 354 is the server's answer to DATA, so it is the last thing heard before the line drops,
        // and the error quotes it. The next row checks only the start of the text, so it does not
        // settle whether a reply follows.
        QTest::newRow("line dropped in data")
            << int(Mode::DropInData) << ok << from
            << "SMTP error: the server closed the connection (its last reply: \"354 go ahead\")";
        QTest::newRow("line dropped after the message")
            << int(Mode::Plain) << "drop-me@example.org" << from << "SMTP error: the server closed the connection";
    }
    void causesAreTheServersWords() {
        QFETCH(int, mode);
        QFETCH(QString, recipient);
        QFETCH(QString, sender);
        QFETCH(QString, error);
        test::SmtpTestServer::Options options;
        options.mode = Mode(mode);
        options.rejectRecipient = QStringLiteral("reject-me");
        options.rejectSender = QStringLiteral("blocked");
        options.dropRecipient = QStringLiteral("drop-me");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        EmailMessage m = sampleMessage();
        m.to_email = recipient;
        m.from_email = sender;
        const SendResult r = SMTPSender(server.config(false, 3)).send(m);
        QVERIFY(!r.success);
        QVERIFY2(r.error_message->startsWith(error), qPrintable(*r.error_message));
        // The user should read what the server said or did, not a system error number.
        QVERIFY2(!r.error_message->contains(QLatin1String("errno")), qPrintable(*r.error_message));
        QVERIFY(server.messages().isEmpty());
    }

    // A refusal for now before any recipient refuses every message alike, as a provider's 503 does; one of a
    // recipient (greylisting) or a permanent one is that message's own.
    void refusalsForNowAreToldApart_data() {
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("temporary");
        QTest::addColumn<bool>("forRecipient");
        QTest::addColumn<QString>("error");
        const QString ok = QStringLiteral("jane@example.org");
        const QString from = QStringLiteral("news@charity.org");
        // A reply in the 400s means "not now" and one in the 500s means "never". Here 451 answers
        // the sender, before any recipient is named, so temporary is set and
        // temporary_for_recipient is not. For 450 or 452 on a recipient it is the other way round,
        // and a 5xx reply sets neither.
        QTest::newRow("sender refused for now")
            << ok << "busy@charity.org" << true << false << "Sender refused: 451 4.3.2 Too busy, try again later";
        QTest::newRow("sender refused") << ok << "blocked@charity.org" << false << false
                                        << "Sender refused: 553 5.7.1 Sender address rejected";
        QTest::newRow("recipient greylisted")
            << "greylist@example.org" << from << false << true << "Recipients refused: 450 4.2.0";
        QTest::newRow("too many recipients")
            << "toomany@example.org" << from << false << true << "Recipients refused: 452 4.5.3";
        QTest::newRow("recipient refused")
            << "reject-me@example.org" << from << false << false << "Recipients refused: 550 5.1.1";
    }
    void refusalsForNowAreToldApart() {
        QFETCH(QString, recipient);
        QFETCH(QString, sender);
        QFETCH(bool, temporary);
        QFETCH(QString, error);
        test::SmtpTestServer::Options options;
        options.mode = Mode::Plain;
        // Only these two triggers are set here; the busy, greylist and toomany addresses are
        // answered by the test server without an option.
        options.rejectRecipient = QStringLiteral("reject-me");
        options.rejectSender = QStringLiteral("blocked");
        test::SmtpTestServer server(options);
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        EmailMessage m = sampleMessage();
        m.to_email = recipient;
        m.from_email = sender;
        const SendResult r = SMTPSender(server.config(false, 3)).send(m);
        QVERIFY(!r.success);
        QVERIFY2(r.error_message->startsWith(error), qPrintable(*r.error_message));
        QCOMPARE(r.temporary, temporary);
        QFETCH(bool, forRecipient);
        QCOMPARE(r.temporary_for_recipient, forRecipient);
    }

    // A server nobody can reach refused nothing: the result says the connection failed and is passing trouble.
    void unreachableServerIsAFailedConnection() {
        SMTPConfig config(QStringLiteral("127.0.0.1"), test::closedLoopbackPort(), QString(), QString(), false, 2);
        const SendResult r = SMTPSender(config).send(sampleMessage());
        QCOMPARE(toString(r.status), toString(SendStatus::FAILED));
        // The three flags belong together: no connection was made, a later try may work, and since
        // no message was handed over there is no doubt whether it arrived.
        QVERIFY(r.unreached);
        QVERIFY(r.temporary);
        QVERIFY(!r.in_doubt);
        QVERIFY2(r.error_message->startsWith(QLatin1String("Connection failed: ")), qPrintable(*r.error_message));
        // The system's reason is what the user can act on; the milliseconds libcurl waited would make every
        // row's cause a different text, so a run's report could not say it once.
        QVERIFY2(r.error_message->contains(QLatin1String("Connection refused")), qPrintable(*r.error_message));
        QVERIFY2(!r.error_message->contains(QLatin1String(" ms")), qPrintable(*r.error_message));
        // A second send from a new sender must give the identical text, which catches any changing
        // detail, not just the milliseconds looked for above.
        QCOMPARE(*SMTPSender(config).send(sampleMessage()).error_message, *r.error_message);
    }

    void invalidAddressesAreRefusedBeforeConnecting_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("error");
        // Both this address and the sender in the next row have a domain without a dot, which is
        // enough to be refused.
        QTest::newRow("recipient") << "jane@localhost"
                                   << "news@charity.org"
                                   << "Invalid recipient email address: jane@localhost";
        QTest::newRow("sender") << "jane@example.org"
                                << "news@charity"
                                << "Invalid sender email address: news@charity";
        // In many regular expression dialects, "$" also matches just before a final line feed, so
        // a check written that way would accept this address. The error text repeats the address
        // unchanged, line feed included.
        QTest::newRow("trailing line feed") << "jane@example.org\n"
                                            << "news@charity.org"
                                            << "Invalid recipient email address: jane@example.org\n";
    }
    void invalidAddressesAreRefusedBeforeConnecting() {
        QFETCH(QString, to);
        QFETCH(QString, from);
        QFETCH(QString, error);
        // A port nothing listens on: any connection attempt would show up as another error.
        SMTPSender sender(
            SMTPConfig(QStringLiteral("127.0.0.1"), test::closedLoopbackPort(), QString(), QString(), false));
        EmailMessage m = sampleMessage();
        m.to_email = to;
        m.from_email = from;
        const SendResult r = sender.send(m);
        // For a closed port, a real attempt would give FAILED and "Connection failed: ", as in the
        // unreachable-server test. INVALID_REQUEST therefore shows that the address was checked
        // first.
        QCOMPARE(toString(r.status), toString(SendStatus::INVALID_REQUEST));
        QCOMPARE(*r.error_message, error);
    }

    void testEmailAndHeadersGoThroughSend() {
        test::SmtpTestServer server({Mode::Plain, QStringLiteral("sender"), QStringLiteral("pw")});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        SMTPSender sender(server.config(false));
        QVERIFY(!sender.is_subscription_tracking_enabled());
        QVERIFY(sender
                    .send_test_email(QStringLiteral("jane@example.org"), QStringLiteral("news@charity.org"),
                                     QStringLiteral("Charity"))
                    .success);
        // The message is const and its headers are still empty after the send: the extra header
        // goes out with this one mail and does not stick to the caller's message for the next.
        const EmailMessage m = sampleMessage();
        QVERIFY(sender.send_with_headers(m, {{QStringLiteral("X-Campaign-Id"), QStringLiteral("42")}}).success);
        QVERIFY(m.headers.isEmpty());

        const auto received = server.messages();
        QCOMPARE(received.size(), 2);
        // The server lists mails in the order they arrived, so index 0 is the test mail and index
        // 1 the one with the extra header.
        const test::ReceivedMail testMail = test::parseReceivedMail(received[0].content);
        QCOMPARE(testMail.subject, QStringLiteral("Test Email from Non-Profit Vonnel"));
        QCOMPARE(testMail.parts.size(), 2);
        QCOMPARE(testMail.parts[0].text, QStringLiteral("This is a test email from Non-Profit Vonnel. If you received "
                                                        "this message, your SMTP configuration is working correctly."));
        QVERIFY(testMail.parts[1].text.contains(QLatin1String("<h1>Test Email</h1>")));
        const test::ReceivedMail withHeader = test::parseReceivedMail(received[1].content);
        QCOMPARE(withHeader.headerCount("X-Campaign-Id"), 1);

        // A bad address makes send_test_email throw, whereas send() returns an INVALID_REQUEST
        // result, so callers of the two need different handling. The count afterwards is still 2,
        // so nothing was sent.
        QVERIFY_THROWS_EXCEPTION(InvalidArgument,
                                 sender.send_test_email(QStringLiteral("nobody"), QStringLiteral("news@charity.org"),
                                                        QStringLiteral("Charity")));
        QCOMPARE(server.messages().size(), 2);
    }

    void loginOnlyChecksTheCredentials() {
        test::SmtpTestServer server({Mode::StartTls, QStringLiteral("sender"), QStringLiteral("pw")});
        QVERIFY2(server.isRunning(), qPrintable(server.error()));
        // login() runs on the transport directly, without a sender or a message. It tells good
        // credentials from bad ones and leaves the server's mailbox empty, so it can be used to
        // check settings without mailing anyone.
        QVERIFY(SmtpTransport(server.config(true)).login().ok());
        SMTPConfig wrong = server.config(true);
        wrong.password = QStringLiteral("nope");
        QCOMPARE(int(SmtpTransport(wrong).login().failure), int(SmtpTransport::Failure::Authentication));
        QVERIFY(server.messages().isEmpty());
    }
};

// The guiless main starts a core application without a display, which is enough here. Because the
// Q_OBJECT class is defined in a .cpp file, the moc output must be included below it, or the build
// fails at link time.
QTEST_GUILESS_MAIN(TestSmtpSender)
#include "test_smtp_sender.moc"
