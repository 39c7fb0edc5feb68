/*
 * Checks the rules of two models: email templates, with their validation, token filling and
 * cloning, and audit log entries, whose details are held as JSON text. Most refusals are read
 * through messageOf(), which turns an exception into its message so that accepted and refused
 * input can share one comparison. The template tests start from the same sample() and change what
 * they need. The last test goes through a database, because it needs a stored value that the
 * setter would have refused.
 */
#include "models/audit_log.h"
#include "models/email_template.h"
#include "repositories/base_repository.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "utils/invalid_argument.h"

#include <QDateTime>
#include <QtTest>

using namespace vonnel;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Returns a null string when fn does not throw, which compares equal to the empty message of an
// accepted row. Just InvalidArgument is caught; another exception type leaves the helper and fails
// the test.
QString messageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const InvalidArgument& e) {
        return e.message();
    }
    return QString();
}

// The body holds two tokens and the subject one. The render tests count on this: filling one of
// the body's tokens must leave the other in place.
EmailTemplate sample() {
    return EmailTemplate(s("Spring Appeal"), TemplateCategory::APPEAL, s("<p>Dear {{first_name}}, {{amount}}</p>"),
                         s("Hi {{first_name}}"));
}
} // namespace

class TestTemplateAudit : public QObject {
    Q_OBJECT
private slots:
    void templateValidators_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        // The input is 257 characters long and is still accepted, so the limit of 255 applies to
        // the trimmed name.
        QTest::newRow("name 255 with blanks") << s("name") << s(" ") + QString(255, QLatin1Char('n')) + s(" ") << s("");
        QTest::newRow("name 256") << s("name") << QString(256, QLatin1Char('n'))
                                  << s("Template name must be 255 characters or less");
        QTest::newRow("name blank") << s("name") << s("  ") << s("Template name is required");
        QTest::newRow("body blanks") << s("body") << s(" \n ") << s("HTML body is required");
        // Blanks matter for the emptiness check alone. A body of nothing but blanks is refused,
        // while one with blanks around its markup keeps them.
        QTest::newRow("body kept with blanks") << s("body") << s("  <p>x</p>\n") << s("");
        QTest::newRow("category ok") << s("category") << s("thank_you") << s("");
        // The message repeats the refused value and lists the valid ones in a fixed order, so a
        // new or moved category changes this text.
        QTest::newRow("category unknown")
            << s("category") << s("promo")
            << s("Invalid category: promo. Valid values: ['newsletter', 'announcement', 'appeal', 'event', "
                 "'thank_you', 'welcome', 'update', 'alert']");
    }

    void templateValidators() {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, message);
        EmailTemplate t = sample();
        // A copy taken before the call, so that a refusal can be checked against all three fields
        // and not just the one being set.
        const EmailTemplate before = t;
        auto assign = [&] {
            if (column == QLatin1String("name"))
                t.set_name(value);
            else if (column == QLatin1String("body"))
                t.set_html_body(value);
            else
                t.set_category(value);
        };
        QCOMPARE(messageOf(assign), message);
        if (!message.isEmpty()) {
            QCOMPARE(t.name(), before.name());
            QCOMPARE(t.html_body(), before.html_body());
            QCOMPARE(t.category(), before.category());
            return;
        }
        if (column == QLatin1String("name"))
            QCOMPARE(t.name(), value.trimmed());
        else if (column == QLatin1String("body"))
            QCOMPARE(t.html_body(), value); // the body is stored as given
        else
            QCOMPARE(t.category(), value);
    }

    // Entries are applied one after the other to the text as it stands so far, so the order of the
    // dictionary decides the result. With first_name first, its value brings in {{nick}}, and the
    // later nick entry turns that into Al. In the reverse order, nick finds nothing to replace and
    // the token brought in afterwards stays.
    void renderInMapOrder() {
        const EmailTemplate t = sample();
        // No entry for amount: the token stays. A value naming a token is filled by a later entry.
        const RecordDict values = {{s("first_name"), s("<b>{{nick}}</b>")}, {s("nick"), s("Al")}};
        QCOMPARE(t.render(values), s("<p>Dear <b>Al</b>, {{amount}}</p>"));
        QCOMPARE(t.render({{s("amount"), 25}}), s("<p>Dear {{first_name}}, 25</p>"));
        QCOMPARE(t.render_subject({{s("first_name"), s("Ann")}}), s("Hi Ann"));
        // Earlier entries cannot see tokens brought in by later values.
        QCOMPARE(t.render({{s("nick"), s("Al")}, {s("first_name"), s("{{nick}}")}}),
                 s("<p>Dear {{nick}}, {{amount}}</p>"));
    }

    void tokensAreDistinct() {
        EmailTemplate t = sample();
        // Six tokens are written but three names come back: a is there twice, {{ c }} has blanks
        // inside the braces, and {{d-e}} has a hyphen. Underscores and digits are accepted, as f_1
        // shows.
        t.set_html_body(s("{{a}} {{b}} {{a}} {{ c }} {{d-e}} {{f_1}}"));
        QStringList tokens = t.get_personalization_tokens();
        // Sorting removes the order from the comparison, so the test fixes which names are found
        // and not where they come in the list.
        tokens.sort();
        QCOMPARE(tokens, QStringList({s("a"), s("b"), s("f_1")}));
    }

    // The source is made built-in, inactive and stored, the opposite of what a clone must be. A
    // plain copy of the object would therefore fail on the two flags and on the id.
    void cloneIsNeverBuiltin() {
        EmailTemplate t = sample();
        t.set_is_builtin(true);
        t.set_is_active(false);
        t.set_preview_text(s("preview"));
        t.set_thumbnail_path(s("/img/t.png"));
        t.set_description(s("desc"));
        t.id = 3;
        const EmailTemplate c = t.clone(s("  Copy  "));
        QCOMPARE(c.name(), s("Copy"));
        QVERIFY(!c.is_builtin());
        QVERIFY(c.is_active());
        QVERIFY(!c.id);
        QCOMPARE(c.category(), s("appeal"));
        QCOMPARE(c.subject_template(), t.subject_template());
        QCOMPARE(c.html_body(), t.html_body());
        QCOMPARE(c.preview_text(), t.preview_text());
        QCOMPARE(c.thumbnail_path(), t.thumbnail_path());
        QCOMPARE(c.description(), t.description());
        // The new name goes through the same check as set_name(): it is trimmed, and a blank one
        // is refused.
        QCOMPARE(messageOf([&] { t.clone(s(" ")); }), s("Template name is required"));
    }

    void displayNamesAndForms() {
        EmailTemplate t = sample();
        QCOMPARE(t.get_category_display(), s("Donation Appeal"));
        QCOMPARE(t.readable(), s("Spring Appeal (Donation Appeal)"));
        QCOMPARE(t.str(), s("<EmailTemplate(id=None, name='Spring Appeal', category='appeal')>"));
        QCOMPARE(template_category_display_names().size(), 8);
        QCOMPARE(template_category_display_names().at(7), (QPair<QString, QString>(s("alert"), s("Alert/Urgent"))));
        QStringList keys;
        // Joining the keys checks their order as well as their presence, so moving an entry in
        // to_dict() fails here even when its value is right.
        for (const auto& [k, v] : t.to_dict())
            keys << k;
        QCOMPARE(keys.join(QLatin1Char(',')),
                 s("id,name,category,category_display,description,subject_template,preview_text,html_body,"
                   "thumbnail_path,is_builtin,is_active,tokens,created_at,updated_at"));
        QCOMPARE(dictValue(t.to_dict(), s("category_display"))->toString(), s("Donation Appeal"));
    }

    // Covers both ways to name the action, enum and text, and both ways to give no details, left
    // out or an empty map, which are stored as {} alike.
    void auditCreate() {
        const DateTime now = DateTime::fromParts(2024, 1, 1, 10);
        test::FakeClock clock(now);
        AuditLog a = AuditLog::create(AuditActionType::SUBSCRIBER_ADDED, s("subscribers"), 5);
        QCOMPARE(a.action_type(), s("subscriber_added"));
        QCOMPARE(a.details(), s("{}"));
        QCOMPARE(a.timestamp(), OptDateTime(now));
        QCOMPARE(a.readable(), s("[2024-01-01 10:00:00] subscriber_added: subscribers#5"));
        QCOMPARE(a.str(), s("<AuditLog(id=None, action='subscriber_added', table='subscribers', record=5)>"));
        QCOMPARE(AuditLog::create(s("config_changed"), s("settings"), std::nullopt, QVariantMap()).details(), s("{}"));
        const AuditLog b =
            AuditLog::create(s("campaign_sent"), s("campaigns"), 2, {{s("count"), 3}, {s("who"), s("J\u00f6")}});
        // Non-ASCII characters are stored as JSON escapes. The doubled backslash in the literal
        // means that the text holds a backslash followed by u00f6, and the next line checks that
        // get_details() turns it back into the letter.
        QCOMPARE(b.details(), s("{\"count\": 3, \"who\": \"J\\u00f6\"}"));
        QCOMPARE(b.get_details().toMap().value(s("who")).toString(), s("J\u00f6"));
        // The valid values form a long list, so just its start and its end are compared. The 47
        // characters reach as far as the first letters of the first value.
        QCOMPARE(messageOf([] { AuditLog::create(s("login"), s("users")); }).left(47),
                 s("Invalid action type: login. Valid values: ['sub"));
        QVERIFY(messageOf([] {
                    AuditLog::create(s("login"), s("users"));
                }).endsWith(s("'system_startup', 'system_shutdown', 'config_changed']")));
    }

    // Text and maps take different paths. Text has to parse as JSON and is then kept character for
    // character, spacing and key order included, while a map is serialized. A list is therefore
    // accepted as text but refused as a QVariantList.
    void auditDetails_data() {
        QTest::addColumn<QVariant>("details");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");
        QTest::newRow("JSON list text kept") << QVariant(s("[1, 2]")) << s("[1, 2]") << s("");
        QTest::newRow("JSON text kept as typed")
            << QVariant(s("{\"b\":1,  \"a\":2}")) << s("{\"b\":1,  \"a\":2}") << s("");
        QTest::newRow("list refused") << QVariant(QVariantList{1, 2}) << s("")
                                      << s("Details must be a dict or JSON string");
        QTest::newRow("number refused") << QVariant(5) << s("") << s("Details must be a dict or JSON string");
        QTest::newRow("empty text") << QVariant(s("")) << s("")
                                    << s("Details is not valid JSON: Expecting value: line 1 column 1 (char 0)");
        // The position points at the closing brace, where a value was expected. It is the seventh
        // character, so it is column 7 counted from one and char 6 counted from zero.
        QTest::newRow("broken text") << QVariant(s("{\"a\": }")) << s("")
                                     << s("Details is not valid JSON: Expecting value: line 1 column 7 (char 6)");
        // A map is of the right type but may hold a value that JSON has no form for. The message
        // names the type of that value.
        QTest::newRow("map not encodable")
            << QVariant(QVariantMap{{s("when"), QDateTime::currentDateTimeUtc()}}) << s("")
            << s("Details cannot be serialized to JSON: Object of type QDateTime is not JSON serializable");
    }

    void auditDetails() {
        QFETCH(QVariant, details);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        AuditLog a = AuditLog::create(AuditActionType::CONFIG_CHANGED, s("settings"));
        // Valid details are put in place first, so that a refused call can be seen to leave them
        // unchanged.
        a.set_details(s("{\"old\": true}"));
        QCOMPARE(messageOf([&] { a.set_details(details); }), message);
        QCOMPARE(a.details(), message.isEmpty() ? stored : s("{\"old\": true}"));
    }

    void undecodableStoredDetailsReadAsEmpty() {
        test::TempDatabase db;
        auto session = db.session();
        // The row is written with plain SQL because set_details() would refuse this text. It is
        // the first row of a new database, hence the id 1 used below.
        session->exec("INSERT INTO audit_logs (action_type, affected_table, details, timestamp, created_at, "
                      "updated_at) VALUES ('system_startup', 'app', 'not json', '2024-01-01 00:00:00', "
                      "'2024-01-01 00:00:00', '2024-01-01 00:00:00')");
        const auto a = BaseRepository<AuditLog>(*session).get_by_id(1);
        QVERIFY(a);
        // Capturing starts after the row has been loaded, so the warning has to come from
        // get_details() itself. Broken text gives an empty map there, not an exception.
        test::LogCapture log;
        QCOMPARE(a->get_details(), QVariant(QVariantMap()));
        QVERIFY(log.contains(s("WARNING - Failed to parse audit log details: 1")));
    }
};

QTEST_GUILESS_MAIN(TestTemplateAudit)
#include "test_template_audit.moc"
