/*
 * Checks three pieces of the mailing code: the rules for tag names and colours, the folding that
 * decides when two tag spellings are one tag, and the life of an unsubscribe token. Slots with a
 * _data partner run once per row, and the row carries both the input and the expected result.
 * Refusals arrive as InvalidArgument, and the setter tests then check that the earlier value is
 * still there. The token test runs on a fake clock, so the time of first use can be compared
 * exactly.
 */
#include "models/tag.h"
#include "models/tag_text.h"
#include "models/unsubscribe_token.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}
const QString NAME_CHARS =
    QStringLiteral("Tag name can only contain letters, numbers, hyphens, underscores, and spaces");
} // namespace

class TestTagToken : public QObject {
    Q_OBJECT
private slots:
    // An empty message marks a row whose input is accepted. For refused rows the stored column is
    // left blank and is not compared, because tagName() then expects the old name to remain.
    void tagName_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");
        QTest::newRow("trimmed") << s("  Monthly Donor  ") << s("Monthly Donor") << s("");
        QTest::newRow("inner blanks stay") << s("a   b") << s("a   b") << s("");
        QTest::newRow("hyphen underscore digits") << s("event-2024_vip") << s("event-2024_vip") << s("");
        // This row and the next sit on both sides of the length limit: 50 characters pass, 51 do
        // not.
        QTest::newRow("50 characters") << QString(50, QLatin1Char('x')) << QString(50, QLatin1Char('x')) << s("");
        QTest::newRow("51 characters") << QString(51, QLatin1Char('x')) << s("")
                                       << s("Tag name must be 50 characters or less");
        QTest::newRow("blank") << s("   ") << s("") << s("Tag name is required");
        QTest::newRow("empty") << s("") << s("") << s("Tag name is required");
        QTest::newRow("comma") << s("a,b") << s("") << NAME_CHARS;
        // Letters of any script are letters, their combining marks with them.
        QTest::newRow("accented letter") << s("Caf\u00e9-Treff") << s("Caf\u00e9-Treff") << s("");
        QTest::newRow("combining accent") << s("Cafe\u0301") << s("Cafe\u0301") << s("");
        QTest::newRow("Cyrillic") << s("\u0425\u043e\u0440 2024") << s("\u0425\u043e\u0440 2024") << s("");
        QTest::newRow("Japanese") << s("\u5408\u5531\u56e3") << s("\u5408\u5531\u56e3") << s("");
        QTest::newRow("ampersand") << s("Kinder & Familie") << s("") << NAME_CHARS;
        QTest::newRow("slash") << s("Spende 2024/25") << s("") << NAME_CHARS;
        // Hyphens are permitted characters, so this input passes the character rule and fails on a
        // separate one that wants at least one letter or number.
        QTest::newRow("hyphens only") << s("--") << s("") << s("Tag name needs at least one letter or number");
        QTest::newRow("tab inside") << s("a\tb") << s("") << NAME_CHARS;
        // Marks with nothing to sit on show as an empty row; a zero-width space as a plain-looking word.
        QTest::newRow("two combining accents alone")
            << s("\u0301\u0308") << s("") << s("Tag name needs at least one letter or number");
        // The base of a combining mark matters: after e it is accepted, after a blank it breaks
        // the character rule, and a name made of nothing but marks gets the letter-or-number
        // message.
        QTest::newRow("accent after a blank") << s("Cafe \u0301") << s("") << NAME_CHARS;
        QTest::newRow("zero-width space") << s("Chor\u200b") << s("") << NAME_CHARS;
        QTest::newRow("zero-width space alone") << s("\u200b") << s("") << NAME_CHARS;
    }

    // What reads as one name is one tag, whatever its Unicode form, letter case or compatibility spelling.
    void oneTagForWhatReadsAsOne_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("composed and decomposed") << s("Caf\u00e9") << s("Cafe\u0301") << true;
        QTest::newRow("capital sigma and final sigma")
            << s("\u03a7\u039f\u03a1\u039f\u03a3") << s("\u03c7\u03bf\u03c1\u03bf\u03c2") << true;
        // Sharp s folds to two letters, so the keys can differ in length from the text: six
        // characters on the right match seven on the left.
        QTest::newRow("STRASSE and Stra\u00dfe") << s("STRASSE") << s("Stra\u00dfe") << true;
        QTest::newRow("capital sharp s") << s("STRA\u1e9eE") << s("strasse") << true;
        QTest::newRow("dotted capital I") << s("\u0130stanbul") << s("istanbul") << true;
        QTest::newRow("dotless i") << s("\u0131stanbul") << s("ISTANBUL") << true;
        QTest::newRow("full-width letters") << s("\uff23\uff48\uff4f\uff52") << s("Chor") << true;
        QTest::newRow("ligature") << s("\ufb01nance") << s("finance") << true;
        // The single character U+1F88 folds to two, the small alpha with its breathing mark and a
        // separate iota, which is what the right side spells out.
        QTest::newRow("Greek iota below") << s("\u1f88") << s("\u1f00\u03b9") << true;
        QTest::newRow("Cyrillic case") << s("\u0425\u041e\u0420") << s("\u0445\u043e\u0440") << true;
        QTest::newRow("an accent is a letter of its own") << s("Chor") << s("Ch\u00f6r") << false;
        QTest::newRow("dot above another letter stays") << s("\u017c") << s("z") << false;
        QTest::newRow("surrounding blanks") << s("  vip ") << s("VIP") << true;
    }
    void oneTagForWhatReadsAsOne() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(TagText::same(a, b), same);
        // Making a key from a key must change nothing. Otherwise a value that had already been
        // folded could stop matching the text it came from.
        QCOMPARE(TagText::key(TagText::key(a)), TagText::key(a));
    }

    void invisibleCharactersAreNamed_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero-width space") << s("Chor\u200b") << s("ChorU+200B");
        QTest::newRow("right-to-left mark") << s("\u200fvip") << s("U+200Fvip");
        QTest::newRow("no-break space") << s("a\u00a0b") << s("aU+00A0b");
        QTest::newRow("byte order mark inside") << s("x\ufeffy") << s("xU+FEFFy");
        QTest::newRow("plain text stays") << s("Caf\u00e9 Treff") << s("Caf\u00e9 Treff");
    }
    void invisibleCharactersAreNamed() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(TagText::visible(text), shown);
        // A refused piece of a tags text is reported the same way (a no-break space is read as a space).
        const TagText::Reading reading = TagText::read(text + s(",ok"));
        // The plain-text row is a valid name, so nothing would be refused and refused.at(0) would
        // have no element. The no-break space row is left out because read() takes that character
        // as a blank. For the other rows the text plus ",ok" gives one accepted tag, "ok", and one
        // refused piece.
        if (TagText::name_error(text.trimmed()) && !text.contains(QChar(0x00a0))) {
            QCOMPARE(reading.tags, QStringList{s("ok")});
            QCOMPARE(reading.refused.at(0).piece, shown);
        }
    }

    void tagName() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        // Starting from a known name lets the last comparison show that a refused set_name()
        // leaves the tag as it was.
        Tag tag(s("old"));
        if (message.isEmpty()) {
            tag.set_name(input);
            QCOMPARE(tag.name(), stored);
            return;
        }
        try {
            tag.set_name(input);
            // QFAIL records the failure and leaves the function, so the comparison after the catch
            // block is reached when set_name() has thrown.
            QFAIL("accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(tag.name(), s("old"));
    }

    void tagColor_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored"); // "<absent>" for none, "<refused>" when refused
        QTest::newRow("hash added, lower-cased") << s("3498DB") << s("#3498db");
        QTest::newRow("trimmed") << s("  #ABCDEF ") << s("#abcdef");
        // The tag starts out with a colour, so this row shows that blank input clears an existing
        // value instead of being ignored or refused.
        QTest::newRow("blank gives none") << s("   ") << s("<absent>");
        QTest::newRow("short form refused") << s("#FFF") << s("<refused>");
        QTest::newRow("not hex") << s("#12345g") << s("<refused>");
        QTest::newRow("seven digits") << s("#1234567") << s("<refused>");
    }

    // The two bracketed markers keep three outcomes apart in one string column: a stored colour,
    // no colour, and a refusal. value_or() turns an absent colour into its marker, so an empty
    // string stored by mistake would not pass for none.
    void tagColor() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        Tag tag(s("t"), s("#000000"));
        if (stored == QLatin1String("<refused>")) {
            try {
                tag.set_color(input);
                QFAIL("accepted");
            } catch (const InvalidArgument& e) {
                QCOMPARE(e.message(), s("Color must be a valid hex code (e.g., #3498db)"));
            }
            QCOMPARE(tag.color(), std::optional<QString>(s("#000000")));
            return;
        }
        tag.set_color(input);
        QCOMPARE(tag.color().value_or(s("<absent>")), stored);
    }

    // The first decrement happens at zero and must stay there. If it went to -1 instead, the two
    // increments and one decrement after it would end at 0 rather than 1.
    void usageCountNeverBelowZero() {
        Tag tag(s("t"));
        QCOMPARE(tag.usage_count(), 0);
        tag.decrement_usage();
        QCOMPARE(tag.usage_count(), 0);
        tag.increment_usage();
        tag.increment_usage();
        tag.decrement_usage();
        QCOMPARE(tag.usage_count(), 1);
        QCOMPARE(tag.str(), s("<Tag(id=None, name='t', usage_count=1)>"));
    }

    void generatedTokensAreUrlSafeAndDistinct() {
        // The pattern is anchored at both ends and admits letters, digits, underscore and hyphen,
        // none of which needs escaping in a URL path. The length is fixed at 43.
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString t = generate_token();
            QVERIFY2(alphabet.match(t).hasMatch(), qPrintable(t));
            // A set drops duplicates, so a size of 200 after 200 insertions means that no token
            // came up twice.
            seen.insert(t);
        }
        QCOMPARE(seen.size(), 200);
        const UnsubscribeToken tok = UnsubscribeToken::create_for_send(3, 8);
        QCOMPARE(tok.subscriber_id(), 3);
        QCOMPARE(tok.campaign_id(), 8);
        QVERIFY(alphabet.match(tok.token()).hasMatch());
        QVERIFY(!tok.id);
    }

    // Trailing slashes of the base are removed before the path is added, however many the row has.
    // An empty base leaves a path that starts with a slash.
    void unsubscribeUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::newRow("plain") << s("https://org.example") << s("https://org.example/unsubscribe/TOK");
        QTest::newRow("two trailing slashes") << s("https://org.example//") << s("https://org.example/unsubscribe/TOK");
        QTest::newRow("empty base") << s("") << s("/unsubscribe/TOK");
    }

    void unsubscribeUrl() {
        QFETCH(QString, base);
        QFETCH(QString, url);
        UnsubscribeToken tok;
        tok.set_token(s("TOK"));
        QCOMPARE(tok.get_unsubscribe_url(base), url);
    }

    // Follows one token from valid to used and then tries to use it again. The first use fixes the
    // time, address and user agent, and the second attempt must be refused without touching them.
    void markUsedOnceOnly() {
        const DateTime first = DateTime::fromParts(2024, 5, 6, 7, 8, 9);
        test::FakeClock clock(first);
        UnsubscribeToken tok = UnsubscribeToken::create_for_send(3, 8);
        QVERIFY(tok.is_valid());
        QCOMPARE(tok.readable(), s("Unsubscribe token (valid)"));
        QCOMPARE(tok.str(), s("<UnsubscribeToken(id=None, subscriber=3, campaign=8, status=valid)>"));
        {
            test::LogCapture log;
            // The user agent is 600 characters long and is cut to 500 when stored, not refused.
            tok.mark_used(s("198.51.100.7"), QString(600, QLatin1Char('u')));
            QVERIFY(log.contains(s("Unsubscribe token used: subscriber=3, campaign=8")));
            QVERIFY(!log.contains(tok.token())); // the token itself is a secret
        }
        QCOMPARE(tok.used_at(), OptDateTime(first));
        QCOMPARE(tok.user_agent()->size(), 500);
        QVERIFY(tok.is_used());
        QVERIFY(!tok.is_valid());
        QCOMPARE(tok.readable(), s("Unsubscribe token (used at 2024-05-06 07:08:09)"));
        QCOMPARE(tok.str(), s("<UnsubscribeToken(id=None, subscriber=3, campaign=8, status=used)>"));

        // Moving the clock on makes an overwritten used_at visible. Without the 30 seconds, a
        // second use that replaced the time would leave an equal value and go unnoticed.
        clock.advanceSecs(30);
        try {
            tok.mark_used(s("203.0.113.1"), s("other"));
            QFAIL("second use accepted");
        } catch (const InvalidArgument& e) {
            QCOMPARE(e.message(), s("Token has already been used"));
        }
        QCOMPARE(tok.used_at(), OptDateTime(first));
        QCOMPARE(*tok.ip_address(), s("198.51.100.7"));
        QCOMPARE(tok.user_agent()->size(), 500);
    }

    // An empty user agent becomes an absent value, the same state that a missing address has, so
    // readers have one case to test for.
    void emptyUserAgentIsStoredAbsent() {
        UnsubscribeToken tok;
        tok.mark_used(std::nullopt, s(""));
        QVERIFY(!tok.user_agent());
        QVERIFY(!tok.ip_address());
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its generated moc code has to be included
// here, after the declaration. The guiless main needs no display.
QTEST_GUILESS_MAIN(TestTagToken)
#include "test_tag_token.moc"
