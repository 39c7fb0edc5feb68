#include "models/tag.h"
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
    void tagName_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");
        QTest::newRow("trimmed") << s("  Monthly Donor  ") << s("Monthly Donor") << s("");
        QTest::newRow("inner blanks stay") << s("a   b") << s("a   b") << s("");
        QTest::newRow("hyphen underscore digits") << s("event-2024_vip") << s("event-2024_vip") << s("");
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
        QTest::newRow("hyphens only") << s("--") << s("") << s("Tag name needs at least one letter or number");
        QTest::newRow("tab inside") << s("a\tb") << s("") << NAME_CHARS;
    }

    void tagName() {
        QFETCH(QString, input);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        Tag tag(s("old"));
        if (message.isEmpty()) {
            tag.set_name(input);
            QCOMPARE(tag.name(), stored);
            return;
        }
        try {
            tag.set_name(input);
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
        QTest::newRow("blank gives none") << s("   ") << s("<absent>");
        QTest::newRow("short form refused") << s("#FFF") << s("<refused>");
        QTest::newRow("not hex") << s("#12345g") << s("<refused>");
        QTest::newRow("seven digits") << s("#1234567") << s("<refused>");
    }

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
        static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            const QString t = generate_token();
            QVERIFY2(alphabet.match(t).hasMatch(), qPrintable(t));
            seen.insert(t);
        }
        QCOMPARE(seen.size(), 200);
        const UnsubscribeToken tok = UnsubscribeToken::create_for_send(3, 8);
        QCOMPARE(tok.subscriber_id(), 3);
        QCOMPARE(tok.campaign_id(), 8);
        QVERIFY(alphabet.match(tok.token()).hasMatch());
        QVERIFY(!tok.id);
    }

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

    void markUsedOnceOnly() {
        const DateTime first = DateTime::fromParts(2024, 5, 6, 7, 8, 9);
        test::FakeClock clock(first);
        UnsubscribeToken tok = UnsubscribeToken::create_for_send(3, 8);
        QVERIFY(tok.is_valid());
        QCOMPARE(tok.readable(), s("Unsubscribe token (valid)"));
        QCOMPARE(tok.str(), s("<UnsubscribeToken(id=None, subscriber=3, campaign=8, status=valid)>"));
        {
            test::LogCapture log;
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

    void emptyUserAgentIsStoredAbsent() {
        UnsubscribeToken tok;
        tok.mark_used(std::nullopt, s(""));
        QVERIFY(!tok.user_agent());
        QVERIFY(!tok.ip_address());
    }
};

QTEST_GUILESS_MAIN(TestTagToken)
#include "test_tag_token.moc"
