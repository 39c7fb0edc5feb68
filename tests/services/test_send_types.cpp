/*
 * Pins down what the send types promise their callers: which messages can be built, which
 * addresses and header characters are accepted, how headers merge, and what a send result holds.
 * Table-driven tests run once per row, with the row's values fetched by column name and the
 * expected outcome beside the input. Building a message applies a lighter address check than the
 * full pattern, so the two are tested apart. Only the result test touches shared state, the clock,
 * which it replaces before it builds a result.
 */
#include "services/email_message.h"
#include "services/email_sender_protocol.h"
#include "services/send_result.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QtTest>

using namespace vonnel;

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name without that ending.
class TestSendTypes : public QObject {
    Q_OBJECT
private slots:
    // The rows also fix the order of the checks: recipient, sender, subject, body. Where a row
    // breaks several fields, the expected error is the one for the first broken field in that
    // order.
    void constructionRefusesBrokenMessages_data() {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("error");
        QTest::newRow("recipient empty") << ""
                                         << "a@b.org"
                                         << "s"
                                         << "h"
                                         << "Invalid recipient email: ";
        // Sender, subject and body are empty here too, yet only the recipient is reported, so the
        // recipient must be checked first. The rejected address is repeated at the end of the
        // message.
        QTest::newRow("recipient no at") << "jane.example.org"
                                         << ""
                                         << ""
                                         << ""
                                         << "Invalid recipient email: jane.example.org";
        QTest::newRow("sender no at") << "jane@example.org"
                                      << "news"
                                      << ""
                                      << ""
                                      << "Invalid sender email: news";
        QTest::newRow("subject before body") << "jane@example.org"
                                             << "a@b.org"
                                             << ""
                                             << ""
                                             << "Subject is required";
        QTest::newRow("body") << "jane@example.org"
                              << "a@b.org"
                              << "s"
                              << ""
                              << "HTML content is required";
    }
    void constructionRefusesBrokenMessages() {
        QFETCH(QString, to);
        QFETCH(QString, from);
        QFETCH(QString, subject);
        QFETCH(QString, html);
        QFETCH(QString, error);
        try {
            // The constructor takes subject and body before the sender, unlike the column order of
            // the table. The next line is reached only if nothing was thrown.
            EmailMessage(to, subject, html, from, QStringLiteral("n"));
            QFAIL("construction should fail");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), error);
        }
    }

    void constructionChecksNoMore() {
        // A bare host as domain passes construction; the senders' full check refuses it.
        const EmailMessage m(QStringLiteral("jane@localhost"), QStringLiteral("s"), QStringLiteral("h"),
                             QStringLiteral("a@b"), QString());
        // Headers and personalizations were left out of the call, and must then be empty.
        QVERIFY(m.headers.isEmpty());
        QVERIFY(m.personalizations.isEmpty());
        QVERIFY(!matches_email_regex(m.to_email));
    }

    void addressCheck_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "jane@example.org" << true;
        QTest::newRow("plus, hyphen, dots") << "first.last+news@mail-out.my.charity.org" << true;
        QTest::newRow("percent and underscore") << "a_b%c@x.io" << true;
        QTest::newRow("two-letter tld") << "a@b.co" << true;
        // With the row above this sets the shortest top-level domain: co passes with two letters,
        // c fails with one.
        QTest::newRow("one-letter tld") << "a@b.c" << false;
        QTest::newRow("no dot in domain") << "a@localhost" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("null") << QString() << false;
        QTest::newRow("two at signs") << "a@b@c.org" << false;
        QTest::newRow("blank") << "a b@c.org" << false;
        QTest::newRow("non-ascii") << "zoë@example.org" << false;
        QTest::newRow("digit tld") << "a@b.c0m" << false;
        // In Perl-style patterns a dollar anchor also matches just before a final line feed, so a
        // pattern ending that way would wrongly accept this address.
        QTest::newRow("trailing line feed") << "a@b.org\n" << false;
        QTest::newRow("header smuggled") << "a@b.org\nBcc: c@d.org" << false;
    }
    void addressCheck() {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(matches_email_regex(address), valid);
    }

    // One rule for every header value: what the settings screens refuse is what a send removes.
    void headerCharacterRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("sent");
        // Characters are dropped with nothing put in their place, so Team and Bcc run together
        // into one harmless-looking line instead of starting a second header.
        QTest::newRow("CR LF") << QStringLiteral("Team\r\nBcc: x@y.org") << QStringLiteral("TeamBcc: x@y.org");
        QTest::newRow("tab") << QStringLiteral("A\tB") << QStringLiteral("AB");
        QTest::newRow("line separator") << QStringLiteral("A\u2028B") << QStringLiteral("AB");
        QTest::newRow("right-to-left override") << QStringLiteral("evil\u202Egpj.exe") << QStringLiteral("evilgpj.exe");
        QTest::newRow("isolate") << QStringLiteral("A\u2066B\u2069") << QStringLiteral("AB");
        QTest::newRow("zero-width space") << QStringLiteral("pay\u200Bpal") << QStringLiteral("paypal");
        QTest::newRow("byte-order mark") << QStringLiteral("\uFEFFNews") << QStringLiteral("News");
        // This character takes two UTF-16 units in a QString, so the rule has to work on whole
        // code points; looking at single units would show only surrogates.
        QTest::newRow("tag outside the BMP") << QString::fromUtf8("A\U000E0041B") << QStringLiteral("AB");
        // Kept: scripts and emoji need the joiners, and letters of every script are letters.
        QTest::newRow("zero-width non-joiner") << QString::fromUtf8("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")
                                               << QString::fromUtf8("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645");
        // The joiner U+200D stays, although its close neighbour U+200B, the zero-width space, is
        // removed above. Dropping the whole block would split this emoji in two.
        QTest::newRow("emoji with joiners") << QString::fromUtf8("\U0001F469\u200D\U0001F467 Family")
                                            << QString::fromUtf8("\U0001F469\u200D\U0001F467 Family");
        QTest::newRow("accents") << QStringLiteral("Zo\u00EB \u00C5ngstr\u00F6m") << QStringLiteral("Zo\u00EB \u00C5ngstr\u00F6m");
    }
    void headerCharacterRule() {
        QFETCH(QString, text);
        QFETCH(QString, sent);
        // The test for bad characters must agree with the removal: true exactly when removal
        // changes the text. A tab B becomes AB, so true; the accents row comes back the same, so
        // false.
        QCOMPARE(has_header_breaking_characters(text), sent != text);
        QCOMPARE(without_header_breaking_characters(text), sent);
    }

    void additionalHeadersMergeIntoACopy() {
        EmailMessage m(QStringLiteral("jane@example.org"), QStringLiteral("s"), QStringLiteral("h"),
                       QStringLiteral("a@b.org"), QStringLiteral("n"), QStringLiteral("Jane"), QStringLiteral("p"),
                       QStringLiteral("r@b.org"),
                       {{QStringLiteral("A"), QStringLiteral("1")}, {QStringLiteral("B"), QStringLiteral("2")}},
                       {{QStringLiteral("first_name"), QStringLiteral("Jane")}});
        // Merging nothing gives a message equal to the original.
        QCOMPARE(m.with_additional_headers({}), m);

        // C comes before A in this list, yet A keeps its first place and only its value changes
        // from 1 to 9. C and b are new names and go to the end.
        const EmailMessage merged = m.with_additional_headers({{QStringLiteral("C"), QStringLiteral("3")},
                                                               {QStringLiteral("A"), QStringLiteral("9")},
                                                               {QStringLiteral("b"), QStringLiteral("4")}});
        // Same name (exactly, case included): replaced in place; anything else appended in order.
        const QList<OrderedStringMap::Entry> expected{{QStringLiteral("A"), QStringLiteral("9")},
                                                      {QStringLiteral("B"), QStringLiteral("2")},
                                                      {QStringLiteral("C"), QStringLiteral("3")},
                                                      {QStringLiteral("b"), QStringLiteral("4")}};
        QCOMPARE(merged.headers.entries(), expected);
        QCOMPARE(m.headers.size(), 2);
        EmailMessage withoutHeaders = merged;
        // With the original two headers put back, any difference left in the comparison must come
        // from another field.
        withoutHeaders.headers = m.headers;
        QCOMPARE(withoutHeaders, m); // every other field copied unchanged
    }

    void resultFactories() {
        // The fake clock has to exist before the first result is made, so that the timestamp can
        // be compared exactly and not within a tolerance.
        test::FakeClock clock(DateTime::fromParts(2024, 5, 6, 7, 8, 9, 123456));
        const SendResult ok = SendResult::success_result(QStringLiteral("id-1"));
        QVERIFY(ok.success);
        QCOMPARE(toString(ok.status), QStringLiteral("success"));
        QCOMPARE(ok.status_code, 202);
        QCOMPARE(ok.message_id, std::optional<QString>(QStringLiteral("id-1")));
        QVERIFY(!ok.error_message && !ok.response_body);
        QCOMPARE(ok.timestamp, clock.now());

        // A success without an id keeps the field unset rather than holding an empty string, and a
        // code passed in replaces the default 202.
        const SendResult noId = SendResult::success_result(std::nullopt, 250);
        QVERIFY(!noId.message_id);
        QCOMPARE(noId.status_code, 250);

        const SendResult bad = SendResult::failure_result(SendStatus::TIMEOUT, QStringLiteral("slow"));
        QVERIFY(!bad.success);
        // A failure made without a code gets 0, not the 202 of a success.
        QCOMPARE(bad.status_code, 0);
        QCOMPARE(*bad.error_message, QStringLiteral("slow"));
        QVERIFY(!bad.message_id && !bad.response_body);
    }

    void statusTexts() {
        // List equality includes order, so moving a status breaks this as well as renaming one.
        QCOMPARE(sendStatusValues(), (QStringList{QStringLiteral("success"), QStringLiteral("failed"),
                                                  QStringLiteral("rate_limited"), QStringLiteral("invalid_request"),
                                                  QStringLiteral("unauthorized"), QStringLiteral("timeout")}));
        // Goes from text to status and back. Each listed text must be recognised, since the
        // optional is dereferenced directly.
        for (const QString& v : sendStatusValues())
            QCOMPARE(toString(*sendStatusFromString(v)), v);
        QVERIFY(!sendStatusFromString(QStringLiteral("SUCCESS")));
    }
};

// No display is needed, so the tests run without a GUI application. The moc include must stay
// below the class, because a Q_OBJECT class defined in a .cpp file needs its generated code there.
QTEST_GUILESS_MAIN(TestSendTypes)
#include "test_send_types.moc"
