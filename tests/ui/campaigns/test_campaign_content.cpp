/*
 * Pins down the text form of a campaign's content record and the shortened view of embedded
 * images. Records are written, compared with the exact expected JSON and read back; damaged ones
 * are read to see which of them also report an error. The image rows compare a body's HTML with
 * its collapsed form, where each base64 picture becomes a short note of its type and size.
 */
#include "ui/campaigns/campaign_content.h"

#include <QtTest>

using namespace vonnel;

namespace {

// The literals hold characters outside ASCII, so they are decoded as UTF-8.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The length is in base64 characters, not bytes: four characters stand for three bytes.
QString imgWithData(qsizetype chars, const QString& type = S("png")) {
    return QStringLiteral("<img src=\"data:image/%1;base64,%2\">").arg(type, QString(chars, QLatin1Char('A')));
}

} // namespace

class TestCampaignContent : public QObject {
    Q_OBJECT
private slots:
    void content_record_is_written_on_one_line_with_escapes() {
        CampaignContent content;
        content.template_name = S("Newsletter - Classic");
        content.token_values.insert(S("headline"), S("Café ★ \"quoted\""));
        content.token_values.insert(S("intro_paragraph"), S("Line 1\nLine 2 😀"));
        content.token_values.insert(S("empty"), QString());
        // Values keep their insertion order, unlike a sorted JSON object. Non-ASCII is escaped in
        // lower-case hex, the emoji as the surrogate pair d83d and de00, and a null string is
        // written as "".
        QCOMPARE(write_content_data(content),
                 S("{\"template_name\": \"Newsletter - Classic\", \"token_values\": {\"headline\": "
                   "\"Caf\\u00e9 \\u2605 \\\"quoted\\\"\", \"intro_paragraph\": \"Line 1\\nLine 2 \\ud83d\\ude00\", "
                   "\"empty\": \"\"}}"));
        const std::optional<CampaignContent> back = read_content_data(write_content_data(content));
        QVERIFY(back);
        QCOMPARE(back->template_name, content.template_name);
        // The null value comes back as an empty string; QString treats the two as equal.
        QCOMPARE(back->token_values, content.token_values);
    }

    void an_empty_value_list_is_an_empty_object() {
        QCOMPARE(write_content_data({S("Blank - Minimal"), {}}),
                 S("{\"template_name\": \"Blank - Minimal\", \"token_values\": {}}"));
    }

    void unreadable_records_data() {
        // All four rows yield no record. Text that is no JSON object also sets the error, while an
        // object without a usable template name is turned down silently.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("reportsError");
        QTest::newRow("malformed") << S("{\"template_name\": ") << true;
        QTest::newRow("not an object") << S("[1, 2]") << true;
        QTest::newRow("no template name") << S("{\"token_values\": {}}") << false;
        QTest::newRow("name not text") << S("{\"template_name\": 7}") << false;
    }
    void unreadable_records() {
        QFETCH(QString, text);
        QFETCH(bool, reportsError);
        QString error;
        QVERIFY(!read_content_data(text, &error));
        QCOMPARE(!error.isEmpty(), reportsError);
    }

    void values_that_are_not_text_are_skipped() {
        const auto content =
            read_content_data(S("{\"template_name\": \"X\", \"token_values\": {\"a\": 1, \"b\": \"two\"}}"));
        QVERIFY(content);
        // The number under "a" is dropped and does not spoil the record; "b" is kept.
        QCOMPARE(content->token_values, (OrderedStringMap{{S("b"), S("two")}}));
    }

    void collapsed_view_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("collapsed");
        // Size is characters times 3/4, rounded down: 1364 gives 1023 bytes and 1366 gives 1024,
        // still shown in bytes. Above that it is whole kilobytes: 1368 gives 1026 bytes, or 1KB,
        // and 16000 gives 12000 bytes, or 11KB.
        QTest::newRow("1364 chars") << imgWithData(1364) << S("<img src=\"[BASE64 PNG ~1023B]\">");
        QTest::newRow("1366 chars is 1024 bytes") << imgWithData(1366) << S("<img src=\"[BASE64 PNG ~1024B]\">");
        QTest::newRow("1368 chars") << imgWithData(1368) << S("<img src=\"[BASE64 PNG ~1KB]\">");
        QTest::newRow("16000 chars") << imgWithData(16000) << S("<img src=\"[BASE64 PNG ~11KB]\">");
        QTest::newRow("svg type upper-cased") << imgWithData(8, S("svg+xml")) << S("<img src=\"[BASE64 SVG+XML ~6B]\">");
        QTest::newRow("spacing, case and mixed quotes kept")
            << S("<IMG SRC = 'data:image/gif;base64,AAAA\" alt=\"x\">")
            << S("<IMG SRC = '[BASE64 GIF ~3B]\" alt=\"x\">");
        QTest::newRow("two images, text kept") << S("a") + imgWithData(4) + S("b") + imgWithData(8, S("jpeg")) + S("c")
                                               << S("a<img src=\"[BASE64 PNG ~3B]\">b<img src=\"[BASE64 JPEG ~6B]\">c");
        // An image that is linked and not embedded has no data to shorten.
        QTest::newRow("remote image untouched") << S("<img src=\"https://x.org/a.png\">")
                                                << S("<img src=\"https://x.org/a.png\">");
    }
    void collapsed_view() {
        QFETCH(QString, html);
        QFETCH(QString, collapsed);
        QCOMPARE(collapse_embedded_images(html), collapsed);
    }
};

QTEST_MAIN(TestCampaignContent)
#include "test_campaign_content.moc"
