/*
 * Checks how the token editor turns a template into input fields and back into finished text. A
 * test hands a template to set_template, which splits its tokens into content tokens, filled by
 * the user, and system tokens, filled by the program. Values then go in through set_values or
 * through the field widgets, and come back out through render_template, render_subject, get_values
 * or validate_fields. Token search and label rules are tested on their own, without a widget.
 * Organization name and address come from a shared settings manager, so they have to be reset
 * between tests.
 */
#include "services/settings_manager.h"
#include "templates/builtin_templates.h"
#include "templates/link_targets.h"
#include "ui/widgets/token_editor_widget.h"
#include "ui/widgets/token_vocabulary.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace vonnel;

namespace {

// The literals hold characters outside ASCII, such as the arrow and 名前, so they must be decoded as
// UTF-8; a Latin-1 conversion would turn each of them into several wrong characters.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// Fields not set here keep their defaults, and an omitted subject is a null string. set_template
// takes a pointer, so callers store the result in a local variable first.
BuiltinTemplate makeTemplate(const QString& body, const QString& subject = QString()) {
    BuiltinTemplate t;
    t.name = S("Test");
    t.html_body = body;
    t.subject_template = subject;
    return t;
}

} // namespace

// QtTest runs the private slots as tests. A slot ending in _data fills a table for its namesake,
// which then runs once per row.
class TestTokenEditorWidget : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before every test and every data row. Without it, an address or name set
    // by one test would show up in the text rendered by the next; the "preview" row further down
    // relies on the name being blank.
    void init() {
        get_settings_manager()->set_organization_name(QString());
        get_settings_manager()->set_organization_address(QString());
    }

    void tokens_are_found_by_their_exact_form_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("plain") << S("{{first_name}} and {{cta_url}}") << QStringList{S("first_name"), S("cta_url")};
        QTest::newRow("spaces inside are no token") << S("{{ first_name }}") << QStringList{};
        QTest::newRow("hyphen is no token") << S("{{first-name}}") << QStringList{};
        // A repeated token keeps its first place: b, a, b gives b, a, so the result is neither
        // sorted nor does it hold duplicates.
        QTest::newRow("each once, in order") << S("{{b}}{{a}}{{b}}") << QStringList{S("b"), S("a")};
        // Token names may use letters of any script; a pattern limited to ASCII letters would find
        // nothing in 名前.
        QTest::newRow("any script") << S("{{año_ü}} {{名前}}") << QStringList{S("año_ü"), S("名前")};
        QTest::newRow("case kept") << S("{{First_Name}}") << QStringList{S("First_Name")};
        // The surplus brace on either side does not hide the token between the inner pairs.
        QTest::newRow("triple braces") << S("{{{x}}}") << QStringList{S("x")};
    }
    void tokens_are_found_by_their_exact_form() {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        QCOMPARE(tokens::find_tokens(text), found);
    }

    void labels_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("label");
        // The general rule turns underscores into spaces and capitalizes each word, so url becomes
        // Url here, while the fixed label for rsvp_accept_url further down spells it URL.
        QTest::newRow("url") << S("button_url") << S("Button Url");
        QTest::newRow("digit after underscore") << S("key_point_1") << S("Key Point 1");
        QTest::newRow("digit ends a run") << S("article1_excerpt") << S("Article1 Excerpt");
        // The general rule lower-cases all but the first letter, so RSVP becomes Rsvp. Only names
        // with a fixed label keep their abbreviations in capitals.
        QTest::newRow("lower-cased rest") << S("RSVP_deadline") << S("Rsvp Deadline");
        QTest::newRow("fixed cta") << S("cta_text") << S("Call-to-Action Text");
        QTest::newRow("fixed rsvp") << S("rsvp_accept_url") << S("RSVP Accept URL");
        QTest::newRow("fixed ein") << S("ein_number") << S("EIN Number");
        QTest::newRow("case-sensitive name") << S("First_Name") << S("First Name");
    }
    void labels() {
        QFETCH(QString, token);
        QFETCH(QString, label);
        QCOMPARE(tokens::field_label(token), label);
    }

    void blank_minimal_builds_its_fields_and_badges() {
        const BuiltinTemplate* t = find_builtin_template(S("Blank - Minimal"));
        QVERIFY(t);
        TokenEditorWidget editor;
        editor.set_template(t);
        // The comparison covers order as well as content: the lists come back sorted by name.
        QCOMPARE(editor.get_content_tokens(), (QStringList{S("custom_content"), S("subject_line")}));
        QCOMPARE(editor.get_system_tokens(),
                 (QStringList{S("organization_address"), S("organization_name"), S("unsubscribe_links")}));
        // qobject_cast gives null for a widget of another class, so this also pins that
        // custom_content gets a multi-line box, while subject_line below gets a single line.
        auto* box = qobject_cast<QPlainTextEdit*>(editor.field(S("custom_content")));
        QVERIFY(box);
        // The field starts out holding the sample text. The second value() unwraps an optional and
        // throws if the sample table has no entry for this name.
        QCOMPARE(box->toPlainText(), DEFAULT_SAMPLE_VALUES.value(S("custom_content")).value());
        auto* line = qobject_cast<QLineEdit*>(editor.field(S("subject_line")));
        QVERIFY(line);
        QCOMPARE(line->text(), S("Your Email Subject"));
        // The image buttons sit only under the three main content boxes.
        const QStringList buttons = [&] {
            QStringList texts;
            for (QPushButton* b : editor.findChildren<QPushButton*>())
                texts.append(b->text());
            return texts;
        }();
        // The whole list is compared, so one more push button anywhere in the editor would fail
        // here.
        QCOMPARE(buttons, (QStringList{S("Insert Image..."), S("Manage Images...")}));
        auto* details = editor.findChild<QLabel*>(S("systemTokenDetails"));
        QVERIFY(details);
        // unsubscribe_links is the last system token by name, so its line closes the details text.
        QVERIFY(details->text().endsWith(S("• {{unsubscribe_links}} → Auto-generated")));
    }

    void a_template_without_tokens_renders_unchanged() {
        TokenEditorWidget editor;
        const BuiltinTemplate t = makeTemplate(S("<p>Plain</p>"), S("Hello"));
        editor.set_template(&t);
        bool shown = false;
        // The editor is not shown in this test, so isVisible would be false for every label.
        // isVisibleTo asks instead whether the label would appear if the editor did.
        for (QLabel* l : editor.findChildren<QLabel*>())
            shown = shown || (l->isVisibleTo(&editor) && l->text() == S("This template has no personalization tokens."));
        QVERIFY(shown);
        // The second argument chooses whether system tokens are filled in. With no token to
        // replace, the body must come back character for character.
        QCOMPARE(editor.render_template(nullptr, true), S("<p>Plain</p>"));
        QCOMPARE(editor.render_subject(), S("Hello"));
    }

    void rendering_replaces_content_first_and_system_tokens_last_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("withSystem");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subject");
        // A system token typed into a field stays for the send-time fill, and is previewed with the sample.
        QTest::newRow("stored") << S("Hi {{first_name}}") << false << S("<p>Hi {{first_name}}</p>{{first_name}}")
                                << S("Hi {{first_name}} {{organization_name}}");
        // Traced: greeting goes in first and gives <p>Hi {{first_name}}</p>{{first_name}}, then
        // the system pass turns both tokens into Dana. Running the passes the other way round
        // would leave the typed one standing. The subject ends in a space because the organization
        // name is blank.
        QTest::newRow("preview") << S("Hi {{first_name}}") << true << S("<p>Hi Dana</p>Dana") << S("Hi Dana ");
        // An emptied field counts as an empty value: the token is removed, and the sample text
        // does not come back.
        QTest::newRow("emptied field") << S("") << false << S("<p></p>{{first_name}}")
                                       << S(" {{organization_name}}");
    }
    void rendering_replaces_content_first_and_system_tokens_last() {
        QFETCH(QString, typed);
        QFETCH(bool, withSystem);
        QFETCH(QString, body);
        QFETCH(QString, subject);
        TokenEditorWidget editor;
        const BuiltinTemplate t =
            makeTemplate(S("<p>{{greeting}}</p>{{first_name}}"), S("{{greeting}} {{organization_name}}"));
        editor.set_template(&t);
        QCOMPARE(editor.get_content_tokens(), QStringList{S("greeting")});
        // Created after set_template, so signals sent while the fields are built are not counted.
        QSignalSpy changed(&editor, &TokenEditorWidget::values_changed);
        // organization_name is a system token, so the value given for it must have no effect;
        // otherwise "ignored" would appear in the previewed subject.
        editor.set_values({{S("greeting"), typed}, {S("organization_name"), S("ignored")}});
        QCOMPARE(editor.render_template(nullptr, withSystem), body);
        QCOMPARE(editor.render_subject(nullptr, withSystem), subject);
        QVERIFY(typed.isEmpty() || changed.size() >= 1);
    }

    void organisation_address_breaks_in_body_not_subject() {
        get_settings_manager()->set_organization_address(S("1 Quay\nPortville"));
        TokenEditorWidget editor;
        const BuiltinTemplate t = makeTemplate(S("<p>{{organization_address}}</p>"), S("{{organization_address}}"));
        editor.set_template(&t);
        // A line break has no effect in HTML text, so the body gets <br>, while the plain-text
        // subject keeps the newline.
        QCOMPARE(editor.render_template(nullptr, true), S("<p>1 Quay<br>Portville</p>"));
        QCOMPARE(editor.render_subject(nullptr, true), S("1 Quay\nPortville"));
        // Without the system pass the token itself stays in the body, even though an address is
        // set.
        QCOMPARE(editor.render_template(nullptr, false), S("<p>{{organization_address}}</p>"));
    }

    void values_list_content_then_system_tokens_in_name_order() {
        get_settings_manager()->set_organization_name(S("Harbour Trust"));
        TokenEditorWidget editor;
        const BuiltinTemplate t = makeTemplate(S("{{zeta}} {{year}} {{alpha}} {{email}} {{unsubscribe_url}}"));
        editor.set_template(&t);
        QStringList names;
        for (const auto& [name, value] : editor.get_values())
            names.append(name);
        // Two sorted groups follow each other: alpha and zeta are content tokens, the other three
        // are system tokens. One sort over all names would put email before zeta.
        QCOMPARE(names, (QStringList{S("alpha"), S("zeta"), S("email"), S("unsubscribe_url"), S("year")}));
        QCOMPARE(editor.get_values().value(S("unsubscribe_url")), std::optional<QString>(S("#unsubscribe")));
        // Worked out at run time, because a fixed year would fail after New Year.
        QCOMPARE(editor.get_values().value(S("year")), std::optional<QString>(QString::number(QDate::currentDate().year())));
    }

    void no_template_renders_nothing() {
        TokenEditorWidget editor;
        // No set_template call comes before this. Qt treats null and empty strings as equal, so
        // either one passes.
        QCOMPARE(editor.render_template(), QString());
        QCOMPARE(editor.render_subject(nullptr, true), QString());
    }

    // A link whose target field is left empty would go out as a dead button (href=""): those fields are named,
    // and the rendered body's dead links by their text, until each is filled.
    void empty_link_targets_are_named_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("read more") << S("Newsletter - Classic") << QStringList{S("featured_link")}
                                   << QStringList{S("Read More →")};
        QTest::newRow("donation amounts")
            << S("Appeal - Donation Request")
            << QStringList{S("donate_link_25"), S("donate_link_50"), S("donate_link_100"), S("donate_link_other")}
            << QStringList{S("$25"), S("$50"), S("$100"), S("Other")};
        QTest::newRow("accept and decline")
            << S("Event - Invitation") << QStringList{S("rsvp_accept_url"), S("rsvp_decline_url")}
            << QStringList{S("Accept"), S("Decline")};
    }
    void empty_link_targets_are_named() {
        QFETCH(QString, name);
        QFETCH(QStringList, fields);
        QFETCH(QStringList, texts);
        const BuiltinTemplate* t = get_template_by_name(name);
        QVERIFY(t);
        TokenEditorWidget editor;
        editor.set_template(t);
        // Both lists are taken before anything is filled in. They are tested with contains, since
        // a template may have more empty links than its row names.
        const QStringList empty = editor.empty_link_fields();
        const QStringList dead = dead_link_texts(editor.render_template(nullptr, true));
        for (const QString& field : fields)
            QVERIFY2(empty.contains(field), qPrintable(field + S(" not in ") + empty.join(S(", "))));
        for (const QString& text : texts)
            QVERIFY2(dead.contains(text), qPrintable(text + S(" not in ") + dead.join(S(", "))));
        // Fills every field reported empty, not just those named in the row; otherwise the checks
        // for empty lists below could fail on a link the row leaves out.
        for (const QString& field : empty) {
            auto* line = qobject_cast<QLineEdit*>(editor.field(field));
            QVERIFY(line);
            line->setText(S("https://example.org/%1").arg(field));
        }
        QCOMPARE(editor.empty_link_fields(), QStringList());
        QCOMPARE(dead_link_texts(editor.render_template(nullptr, true)), QStringList());
    }

    void link_and_number_fields_are_checked_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << S("button_url") << S("https://example.org/give") << true;
        QTest::newRow("mailto") << S("contact_link") << S("mailto:info@example.org") << true;
        QTest::newRow("empty") << S("button_url") << S("") << true;
        QTest::newRow("javascript") << S("button_url") << S("javascript:alert(1)") << false;
        QTest::newRow("data uri") << S("donate_link_25") << S("data:text/html,<b>x</b>") << false;
        QTest::newRow("file") << S("share_facebook") << S("file:///etc/passwd") << false;
        QTest::newRow("no scheme") << S("featured_link") << S("example.org") << false;
        // Put into href="...", the quote in this value would end the attribute early and make
        // onclick an attribute of its own.
        QTest::newRow("quote breaks attribute") << S("button_url") << S("https://x.org/\" onclick=\"y") << false;
        QTest::newRow("percent digits") << S("progress_percent") << S("75") << true;
        QTest::newRow("percent words") << S("progress_percent") << S("75%") << false;
        // This token stands in an href too, yet the value is accepted: the check goes by the
        // token's name, not by its place in the template.
        QTest::newRow("plain text field") << S("headline") << S("javascript:anything") << true;
    }
    void link_and_number_fields_are_checked() {
        QFETCH(QString, token);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        TokenEditorWidget editor;
        const BuiltinTemplate t = makeTemplate(QStringLiteral("<a href=\"{{%1}}\">x</a>").arg(token));
        editor.set_template(&t);
        // The digits-only validator of progress_percent refuses typing; set_values puts stored text in as it was.
        auto* line = qobject_cast<QLineEdit*>(editor.field(token));
        QVERIFY(line);
        line->setValidator(nullptr);
        line->setText(value);
        const QString error = editor.validate_fields();
        // An empty message means all fields passed. Otherwise it must begin with the field's
        // label, so that the user can tell which one to correct.
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted)
            QVERIFY2(error.startsWith(tokens::field_label(token)), qPrintable(error));
    }

    void inserted_image_goes_to_the_cursor() {
        TokenEditorWidget editor;
        const BuiltinTemplate t = makeTemplate(S("{{main_content}}"));
        editor.set_template(&t);
        auto* box = qobject_cast<QPlainTextEdit*>(editor.field(S("main_content")));
        QVERIFY(box);
        box->setPlainText(S("before|after"));
        QTextCursor cursor = box->textCursor();
        // Position 6 lies between "before" and the bar. textCursor returns a copy, so the move
        // takes effect only through setTextCursor.
        cursor.setPosition(6);
        box->setTextCursor(cursor);
        auto* insert = editor.findChild<QPushButton*>();
        QVERIFY(insert);
        QSignalSpy changed(&editor, &TokenEditorWidget::values_changed);
        // Emits the button's signal by name, standing in for the image dialog. It relies on the
        // first push button found being the one that inserts images.
        QMetaObject::invokeMethod(insert, "html_generated", Q_ARG(QString, S("<IMG>")));
        QCOMPARE(box->toPlainText(), S("before<IMG>|after"));
        // The cursor ends behind the inserted text: 6 plus the 5 characters of <IMG> is 11, so
        // typing goes on after the image.
        QCOMPARE(box->textCursor().position(), 11);
        QVERIFY(changed.size() >= 1);
    }
};

// The test class is declared in a source file, so its moc output has to be included at the end of
// that file.
QTEST_MAIN(TestTokenEditorWidget)
#include "test_token_editor_widget.moc"
