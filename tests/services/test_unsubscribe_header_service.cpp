/*
 * Checks the two unsubscribe headers built from a base URL, an optional mail address and a token,
 * both as a struct and as an ordered map. headers() runs once per row of headers_data() and
 * repeats the token text that the expected values there are built from, so the two literals have
 * to change together. The last test generates a token and searches the captured log for it, to see
 * that no more than a short prefix gets out.
 */
#include "models/unsubscribe_token.h"
#include "services/unsubscribe_header_service.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace vonnel;

namespace {

// The ids are fixed because the expected headers contain neither of them, just the token text.
UnsubscribeToken tokenWith(const QString& text) {
    UnsubscribeToken token;
    token.set_subscriber_id(7);
    token.set_campaign_id(3);
    token.set_token(text);
    return token;
}

} // namespace

class TestUnsubscribeHeaderService : public QObject {
    Q_OBJECT
private slots:
    void headers_data() {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("email"); // empty: none
        QTest::addColumn<QString>("expectedBase");
        QTest::addColumn<QString>("expectedListUnsubscribe");

        const QString tok = QStringLiteral("abcDEF123_-xyz");
        QTest::newRow("web only") << QStringLiteral("https://org.example/u") << QString()
                                  << QStringLiteral("https://org.example/u")
                                  << QStringLiteral("<https://org.example/u/unsubscribe/") + tok + QStringLiteral(">");
        // All trailing slashes go, not just one, so that a single slash stands between the host
        // and the path joined to it.
        QTest::newRow("several trailing slashes")
            << QStringLiteral("https://org.example///") << QString() << QStringLiteral("https://org.example")
            << QStringLiteral("<https://org.example/unsubscribe/") + tok + QStringLiteral(">");
        QTest::newRow("mailto first") << QStringLiteral("https://org.example/") << QStringLiteral("leave@org.example")
                                      << QStringLiteral("https://org.example")
                                      << QStringLiteral("<mailto:leave@org.example?subject=Unsubscribe&body=Token:") +
                                             tok + QStringLiteral(">, <https://org.example/unsubscribe/") + tok +
                                             QStringLiteral(">");
    }

    void headers() {
        QFETCH(QString, baseUrl);
        QFETCH(QString, email);
        QFETCH(QString, expectedBase);
        QFETCH(QString, expectedListUnsubscribe);

        const auto service =
            create_unsubscribe_header_service(baseUrl, email.isEmpty() ? std::nullopt : std::optional<QString>(email));
        QCOMPARE(service.base_url(), expectedBase);

        const UnsubscribeHeaders h = service.generate_headers(tokenWith(QStringLiteral("abcDEF123_-xyz")));
        QCOMPARE(h.list_unsubscribe, expectedListUnsubscribe);
        QCOMPARE(h.list_unsubscribe_post, QStringLiteral("List-Unsubscribe=One-Click"));

        // The map form keeps the header order the message gets.
        const OrderedStringMap dict = service.generate_headers_dict(tokenWith(QStringLiteral("abcDEF123_-xyz")));
        QCOMPARE(dict.size(), 2);
        QCOMPARE(dict.entries().at(0).first, QStringLiteral("List-Unsubscribe"));
        QCOMPARE(dict.entries().at(0).second, expectedListUnsubscribe);
        QCOMPARE(dict.entries().at(1).first, QStringLiteral("List-Unsubscribe-Post"));
        QCOMPARE(dict.entries().at(1).second, QStringLiteral("List-Unsubscribe=One-Click"));
    }

    void log_never_holds_the_whole_token() {
        setup_logging(QStringLiteral("DEBUG"));
        // Capturing starts before the service is built and the token generated, so that lines from
        // those steps are checked too.
        test::LogCapture capture;
        const UnsubscribeHeaderService service(QStringLiteral("https://org.example"),
                                               QStringLiteral("leave@org.example"));
        const QString secret = generate_token();
        QCOMPARE(secret.size(), 43);
        service.generate_headers(tokenWith(secret));

        // This also proves that something was logged: with no lines at all, the loop below would
        // pass without checking anything.
        QVERIFY(capture.contains(secret.left(8) + QStringLiteral("...")));
        // Nine characters are one more than the log may show, so this catches any longer prefix as
        // well as the whole token.
        for (const QString& line : capture.lines())
            QVERIFY2(!line.contains(secret.left(9)), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestUnsubscribeHeaderService)
#include "test_unsubscribe_header_service.moc"
