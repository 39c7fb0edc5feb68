/*
 * Exercises the campaign editor from a blank form to a saved draft, a send or a schedule, against
 * a temporary database and the shared application settings. A test types into the editor's fields
 * or emits the gallery's signals, presses Save, Send Now or Schedule, and answers the modal boxes
 * and dialogs that open inside that click. It then checks the message, the editor's result and the
 * stored row, often by reopening the campaign in a second editor. Further tests cover the live
 * preview, which refreshes after a short delay, and the layout of its header under several screen
 * themes.
 */
#include "models/campaign.h"
#include "models/scheduled_campaign.h"
#include "models/subscriber.h"
#include "repositories/base_repository.h"
#include "services/scheduler/scheduler_manager.h"
#include "services/scheduler/timezone_utils.h"
#include "services/segmentation/segment_repository.h"
#include "services/settings_manager.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "support/log_capture.h"
#include "support/temp_database.h"
#include "templates/builtin_templates.h"
#include "templates/link_targets.h"
#include "ui/campaigns/campaign_content.h"
#include "ui/campaigns/campaign_editor_dialog.h"
#include "ui/components/clamped_label.h"
#include "ui/components/theme_colours.h"
#include "ui/dialogs/send_campaign_dialog.h"
#include "ui/dialogs/template_preview_dialog.h"
#include "ui/modal_helper.h"
#include "ui/scheduling/campaign_schedule_dialog.h"
#include "ui/widgets/safe_text_browser.h"
#include "ui/widgets/template_gallery_widget.h"
#include "ui/widgets/token_editor_widget.h"
#include "vonnel_paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QtTest>
#include <memory>

using namespace vonnel;

namespace {

QString S(const char* s) {
    return QString::fromUtf8(s);
}

// A database with one session, shared by the test and the editor it opens. The session is declared
// last and so closes before the database is removed.
struct Stand {
    test::TempDatabase db;
    std::unique_ptr<Session> session = db.session();

    // Adds a subscriber and returns the new id. One without consent gets no consent date and is
    // not counted among the active recipients, which the tests use to tell a filtered count from a
    // plain one.
    qint64 subscriber(const QString& email, bool consent = true) {
        Subscriber s(email);
        s.set_consent_given(consent);
        if (consent)
            s.set_consent_date(DateTime::now().addDays(-3));
        BaseRepository<Subscriber>(*session).create(s);
        session->commit();
        return *s.id;
    }
    // Stores a copy and returns that copy, because create fills in the id; the caller's object
    // stays without one.
    Campaign stored(const Campaign& c) {
        Campaign copy = c;
        BaseRepository<Campaign>(*session).create(copy);
        session->commit();
        return copy;
    }
    std::vector<Campaign> all() { return BaseRepository<Campaign>(*session).get_all(); }
    // The id must exist: the optional is dereferenced without a check.
    Campaign reload(qint64 id) { return *BaseRepository<Campaign>(*session).get_by_id(id); }
    // A query without a value gives -1, so it cannot pass for a true count of 0.
    qint64 count(const char* sql) { return session->scalarInt(sql).value_or(-1); }
};

// Clicks the button and answers the box it opens; the box's title and text come back.
std::shared_ptr<test::BoxSeen> clickAndAnswer(QPushButton* button) {
    // The answer must be armed first: the box runs its own event loop inside click(), which
    // returns only once the box is closed.
    auto box = test::answerNextBox(QMessageBox::Ok);
    button->click();
    return box;
}

// Fills what the send checks ask for, using the raw HTML field and no template. Recipients stay at
// the default, all subscribers, so a test can spoil one field and know which message must follow.
void fillSendable(CampaignEditorDialog& editor) {
    editor.name_edit()->setText(S("Spring Letter"));
    editor.subject_edit()->setText(S("Spring news for {{first_name}}"));
    editor.from_email_edit()->setText(S("news@charity.org"));
    editor.body_edit()->setPlainText(S("<p>Hello</p>"));
}

// A body with text on both sides of one embedded picture, so that a cut or a shift at either end
// would show. The argument counts base64 characters.
QString imageBody(qsizetype dataChars) {
    return S("<p>Before</p><img src=\"data:image/png;base64,") + QString(dataChars, QLatin1Char('Q')) +
           S("\" alt=\"x\"><p>After</p>");
}

} // namespace

class TestCampaignEditorDialog : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // The settings are shared by all tests in the process, and some tests change the
        // organisation, so every value the editor starts from is set again here.
        SettingsManager* s = get_settings_manager();
        s->set_sender_email(S("news@charity.org"));
        s->set_sender_name(S("Charity News"));
        s->set_organization_name(QString());
        s->set_organization_address(QString());
        // Each test opens the editor at its default size, not at one an earlier test left behind.
        s->set_value(S("geometry/campaign_editor"), QString());
    }
    void cleanup() {
        // A test that fails halfway can leave a dialog open, which would block or confuse the next
        // one.
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
        // The scheduler was handed the session of a Stand that ended with its test, so it must not
        // be carried into the next one.
        reset_scheduler_for_testing();
    }

    void a_new_editor_starts_from_the_settings() {
        Stand st;
        st.subscriber(S("a@example.org"));
        st.subscriber(S("b@example.org"));
        st.subscriber(S("c@example.org"), false);
        CampaignEditorDialog editor(*st.session);
        QCOMPARE(editor.windowTitle(), S("Create New Campaign"));
        QCOMPARE(editor.from_name_edit()->text(), S("Charity News"));
        QCOMPARE(editor.from_email_edit()->text(), S("news@charity.org"));
        // Three subscribers are stored, but the third has not consented, which leaves two.
        QCOMPARE(editor.summary_label()->text(), S("Will send to all 2 active subscribers"));
        QCOMPARE(editor.preview_subject_label()->text(), S("(No subject)"));
        QCOMPARE(editor.preview_from_label()->text(), S("Charity News <news@charity.org>"));
        QCOMPARE(editor.preview_html(), CampaignEditorDialog::placeholder_html());
        QCOMPARE(editor.tabs()->currentIndex(), int(CampaignEditorDialog::TEMPLATE_TAB));
        // isVisibleTo asks whether the group would show once the editor does; plain isVisible
        // would be false here for every child, since the editor has not been shown.
        QVERIFY(!editor.body_group()->isVisibleTo(&editor));
        // One card for each built-in template; adding or removing a template changes this number.
        QCOMPARE(int(editor.gallery()->cards().size()), 13);
    }

    // Header text a reader would see other than it is, refused on Save with the one rule's message; nothing is
    // stored, so no send has anything to change.
    void header_text_that_breaks_the_rule_is_refused_on_save_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("fromName");
        QTest::addColumn<QString>("message");
        // The part of the message common to both fields; the field's label goes in front of it.
        const QString rule = S(" must not contain line breaks, control characters or invisible formatting characters");
        // An escape of this form takes exactly four hex digits, so the "g" after 202E is already
        // text. The character reverses what follows on screen: the name would seem to end in
        // "png".
        QTest::newRow("subject with U+202E") << S("Invoice \u202Egnp.exe") << S("Charity") << S("Subject") + rule;
        QTest::newRow("from name with U+200B") << S("Hello") << S("Char\u200Bity") << S("From Name") + rule;
    }
    void header_text_that_breaks_the_rule_is_refused_on_save() {
        QFETCH(QString, subject);
        QFETCH(QString, fromName);
        QFETCH(QString, message);
        Stand st;
        CampaignEditorDialog editor(*st.session);
        editor.name_edit()->setText(S("Spring"));
        editor.subject_edit()->setText(subject);
        editor.from_name_edit()->setText(fromName);
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Validation Error"));
        QCOMPARE(box->text, message);
        // The refusal leaves the editor open with what was typed.
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(st.all().size(), size_t(0));
    }

    // The preview's "No Template Selected" page reads: its heading and its line at 4.5:1 on its background.
    void the_empty_preview_reads() {
        QTextDocument page;
        page.setHtml(CampaignEditorDialog::placeholder_html());
        // The page colour is read from the root frame. With no brush set there, the colour would
        // be meaningless, so white, the browser's usual ground, is assumed.
        QColor behind = page.rootFrame()->frameFormat().background().color();
        if (page.rootFrame()->frameFormat().background().style() == Qt::NoBrush)
            behind = Qt::white;
        // Counts the texts that were measured. The final check for two, the heading and the line,
        // keeps the test from passing on a page where nothing was found.
        int texts = 0;
        for (QTextBlock block = page.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                // Each fragment is a run of one format, so its foreground is the colour of the
                // whole text in it.
                const QTextFragment fragment = it.fragment();
                if (fragment.text().trimmed().isEmpty())
                    continue;
                ++texts;
                const QColor text = fragment.charFormat().foreground().color();
                QVERIFY2(vonnel::contrast_ratio(text, behind) >= 4.5,
                         qPrintable(S("\"%1\": %2 on %3").arg(fragment.text(), text.name(), behind.name())));
            }
        QCOMPARE(texts, 2);
    }

    void a_draft_needs_a_name_and_a_subject_only() {
        Stand st;
        {
            // The first editor has a name and no subject. It lives in its own scope, so it is gone
            // before the second one opens.
            CampaignEditorDialog editor(*st.session);
            editor.name_edit()->setText(S("Only a name"));
            auto box = clickAndAnswer(editor.save_button());
            QCOMPARE(box->title, S("Validation Error"));
            QCOMPARE(box->text, S("Please enter an email subject."));
            QVERIFY(editor.result() != QDialog::Accepted);
            QCOMPARE(st.all().size(), size_t(0));
        }
        CampaignEditorDialog editor(*st.session);
        QSignalSpy saved(&editor, &CampaignEditorDialog::campaign_saved);
        // Name and subject are trimmed before they are stored and before they are quoted in the
        // box.
        editor.name_edit()->setText(S("  Spring "));
        editor.subject_edit()->setText(S(" Hello "));
        // A cleared sender name is stored as null, not as empty text, as the check on from_name
        // below shows.
        editor.from_name_edit()->clear();
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Draft Saved"));
        QCOMPARE(box->text, S("Campaign 'Spring' has been saved as a draft."));
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        const std::vector<Campaign> all = st.all();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].name(), S("Spring"));
        QCOMPARE(all[0].subject(), S("Hello"));
        QCOMPARE(all[0].body(), QString());
        QCOMPARE(all[0].content_data(), std::optional<QString>());
        QCOMPARE(all[0].segment_id(), std::optional<qint64>());
        QCOMPARE(all[0].from_name(), std::optional<QString>());
        QCOMPARE(all[0].from_email(), std::optional<QString>(S("news@charity.org")));
        QCOMPARE(all[0].status(), S("draft"));
        QCOMPARE(saved.size(), 1);
        // The signal carries the id of the row just created.
        QCOMPARE(saved[0][0].toLongLong(), *all[0].id);
        // Saving must leave no transaction open, or the next writer on this session would join it.
        QVERIFY(!st.session->inTransaction());
    }

    void a_single_click_saves_the_template_with_its_tokens_and_reopens_with_defaults() {
        Stand st;
        const BuiltinTemplate* minimal = find_builtin_template(S("Blank - Minimal"));
        QVERIFY(minimal);
        qint64 id = 0;
        {
            CampaignEditorDialog editor(*st.session);
            editor.name_edit()->setText(S("Clicked"));
            // Stands for a single click on a card: the template and its subject are taken, but the
            // editor stays on the gallery tab.
            QVERIFY(editor.gallery()->select_template_by_name(minimal->name));
            QCOMPARE(editor.subject_edit()->text(), minimal->subject_template);
            QCOMPARE(editor.tabs()->currentIndex(), int(CampaignEditorDialog::TEMPLATE_TAB));
            QVERIFY(editor.token_editor()->get_content_tokens().isEmpty());
            // A single click builds no fields, so nothing is filled: sending must refuse.
            auto refused = clickAndAnswer(editor.send_button());
            QCOMPARE(refused->title, S("Validation Error"));
            QVERIFY2(refused->text.contains(S("{{custom_content}}")) && refused->text.contains(S("{{subject_line}}")),
                     qPrintable(refused->text));
            QCOMPARE(st.all().size(), size_t(0));
            auto box = clickAndAnswer(editor.save_button());
            QCOMPARE(box->title, S("Draft Saved"));
            const Campaign c = st.all().at(0);
            id = *c.id;
            // With no values given, the body is stored with its tokens still in it, and the record
            // below names the template with an empty value list.
            QCOMPARE(c.body(), minimal->html_body);
            QCOMPARE(c.subject(), minimal->subject_template);
            QCOMPARE(c.content_data(),
                     std::optional<QString>(S("{\"template_name\": \"Blank - Minimal\", \"token_values\": {}}")));
        }
        CampaignEditorDialog reopened(*st.session, st.reload(id));
        QCOMPARE(reopened.windowTitle(), S("Edit Campaign"));
        QCOMPARE(reopened.selected_template()->name, minimal->name);
        QCOMPARE(reopened.gallery()->get_selected_template()->name, minimal->name);
        // Reopening builds the fields that the single click had left out and puts the template's
        // default into each one that has no stored value.
        QCOMPARE(reopened.token_editor()->field_text(S("subject_line")), S("Your Email Subject"));
        // A stored campaign opens on the details, whereas a new one opens on the gallery.
        QCOMPARE(reopened.tabs()->currentIndex(), int(CampaignEditorDialog::DETAILS_TAB));
        QVERIFY(!reopened.body_group()->isVisibleTo(&reopened));
    }

    void confirmed_values_are_stored_and_restored() {
        Stand st;
        const BuiltinTemplate* minimal = find_builtin_template(S("Blank - Minimal"));
        qint64 id = 0;
        {
            CampaignEditorDialog editor(*st.session);
            editor.name_edit()->setText(S("Typed"));
            editor.subject_edit()->setText(S("something else"));
            // The signal is emitted directly, as if the user had confirmed the card in the
            // gallery.
            emit editor.gallery()->template_confirmed(*minimal);
            // Confirming overwrites the subject and builds the fields.
            QCOMPARE(editor.subject_edit()->text(), S("{{subject_line}}"));
            QCOMPARE(editor.tabs()->currentIndex(), int(CampaignEditorDialog::DETAILS_TAB));
            editor.token_editor()->set_values({{S("custom_content"), S("<p>Caf\u00e9 \u2605 for {{first_name}}</p>")},
                                               {S("subject_line"), S("Spring")}});
            // The subject field still shows {{subject_line}}; what is stored is that token
            // replaced by its field's value.
            QCOMPARE(editor.subject_to_store(), S("Spring"));
            clickAndAnswer(editor.save_button());
            const Campaign c = st.all().at(0);
            id = *c.id;
            QCOMPARE(c.subject(), S("Spring"));
            // Content tokens are filled when saving, while {{first_name}} and
            // {{unsubscribe_links}} stay in the body, since they differ for each recipient and are
            // filled by the send.
            QVERIFY(c.body().contains(S("<p>Caf\u00e9 \u2605 for {{first_name}}</p>")));
            QVERIFY(c.body().contains(S("{{unsubscribe_links}}")));
            QVERIFY(!c.body().contains(S("{{custom_content}}")));
            // Only the start is compared. Typed values come first in the order they were set, then
            // the organisation's, empty here because init cleared them. What is kept for the
            // unsubscribe links is left out of the check.
            QVERIFY2(
                c.content_data()->startsWith(
                    S("{\"template_name\": \"Blank - Minimal\", \"token_values\": {\"custom_content\": \"<p>Caf\\u00e9 "
                      "\\u2605 for {{first_name}}</p>\", \"subject_line\": \"Spring\", \"organization_address\": "
                      "\"\", \"organization_name\": \"\", \"unsubscribe_links\": ")),
                qPrintable(*c.content_data()));
        }
        CampaignEditorDialog reopened(*st.session, st.reload(id));
        QCOMPARE(reopened.token_editor()->field_text(S("custom_content")),
                 S("<p>Caf\u00e9 \u2605 for {{first_name}}</p>"));
        QCOMPARE(reopened.token_editor()->field_text(S("subject_line")), S("Spring"));
        // The stored subject differs from the template's, so it stays as typed from now on.
        QCOMPARE(reopened.subject_edit()->text(), S("Spring"));
        // A later change to the field no longer reaches the subject, because the subject field now
        // holds "Spring" and not the token.
        reopened.token_editor()->set_values({{S("subject_line"), S("Autumn")}});
        QCOMPARE(reopened.subject_to_store(), S("Spring"));
    }

    void values_carry_into_a_template_clicked_later() {
        Stand st;
        CampaignEditorDialog editor(*st.session);
        // Confirming builds the invitation's fields. The click on the reminder further down
        // changes the chosen template but leaves those fields, and the value typed into them, in
        // place.
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Event - Invitation")));
        editor.token_editor()->set_values({{S("event_name"), S("Harbour Gala")}});
        const BuiltinTemplate* reminder = find_builtin_template(S("Event - Reminder"));
        QVERIFY(editor.gallery()->select_template_by_name(reminder->name));
        QCOMPARE(editor.selected_template()->name, reminder->name);
        // The fields are still the invitation's; the reminder's body takes the shared token's value.
        QVERIFY(editor.token_editor()->field(S("event_name")));
        QCOMPARE(editor.token_editor()->current_template()->name, S("Event - Invitation"));
        editor.name_edit()->setText(S("Mixed"));
        clickAndAnswer(editor.save_button());
        const Campaign c = st.all().at(0);
        // Both templates use event_name, so the invitation's value fills the reminder's body.
        QVERIFY(c.body().contains(S("Harbour Gala")));
        QVERIFY(!c.body().contains(S("{{event_name}}")));
        QVERIFY(c.content_data()->startsWith(S("{\"template_name\": \"Event - Reminder\"")));
        // The subject field still holds the invitation's subject template, which is not the reminder's: it is
        // stored as typed, its content field filled as in the body.
        QCOMPARE(c.subject(), S("You're Invited: Harbour Gala"));
    }

    void the_preview_follows_typing_and_shows_the_subject_to_be_sent() {
        Stand st;
        get_settings_manager()->set_organization_name(S("Harbour Trust"));
        CampaignEditorDialog editor(*st.session);
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Blank - Minimal")));
        editor.token_editor()->set_values(
            {{S("custom_content"), S("<p>Typed now</p>")}, {S("subject_line"), S("Hi {{first_name}}")}});
        // Typing refreshes the preview after a short delay, so the text is waited for. The delayed
        // refresh has then run, and the checks that follow need no wait of their own.
        QTRY_VERIFY(editor.preview_html().contains(S("<p>Typed now</p>")));
        QVERIFY(editor.preview_html().contains(S("Harbour Trust")));
        // The preview fills personal tokens with a sample reader, whose first name is Dana.
        QCOMPARE(editor.preview_subject_label()->text(), S("Hi Dana"));
        // A subject typed over the template's is what is stored and sent, so the preview shows it.
        editor.subject_edit()->setText(S("My own for {{first_name}}"));
        // The subject line follows the field at once, without the delay that the body has.
        QCOMPARE(editor.preview_subject_label()->text(), S("My own for Dana"));
    }

    // The footer is previewed as a send fills it from the settings: an unset address is empty, not a sample.
    void the_preview_fills_the_organisation_as_a_send_does() {
        Stand st;
        get_settings_manager()->set_organization_name(S("Harbour Trust"));
        {
            CampaignEditorDialog editor(*st.session);
            emit editor.gallery()->template_confirmed(*find_builtin_template(S("Blank - Minimal")));
            // The break straight after the name shows that the footer was laid out with nothing
            // put in for the missing address.
            QTRY_VERIFY(editor.preview_html().contains(S("Harbour Trust<br>")));
            QVERIFY2(!editor.preview_html().contains(S("123 Main Street")), qPrintable(editor.preview_html()));
            QVERIFY(!editor.preview_html().contains(S("{{")));
        }
        // Set before the second editor is built; the line break in the address must come out as a
        // <br> in the HTML.
        get_settings_manager()->set_organization_address(S("1 Quay\nPortville"));
        CampaignEditorDialog editor(*st.session);
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Blank - Minimal")));
        QTRY_VERIFY(editor.preview_html().contains(S("1 Quay<br>Portville")));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QVERIFY(editor.grab().save(QStringLiteral(VONNEL_BINARY_DIR "/campaign_editor_footer_preview.png")));
    }

    // Whatever the preview shows, the system tokens are filled as a send fills them: a card chosen before Use
    // Template, a token typed into a content field, a campaign of raw HTML.
    void every_preview_fills_every_system_token_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("card chosen, not yet used") << S("card");
        QTest::newRow("token typed into a field") << S("field");
        QTest::newRow("raw HTML campaign") << S("raw");
    }
    void every_preview_fills_every_system_token() {
        QFETCH(QString, way);
        Stand st;
        get_settings_manager()->set_organization_name(S("Harbour & Trust"));
        get_settings_manager()->set_organization_address(S("1 Quay\nPortville"));
        // One body with all the system tokens, separated by bars, so that the expected text below
        // can show which of them was filled wrongly.
        const QString all = S("<p>{{first_name}}|{{last_name}}|{{name}}|{{email}}|{{year}}|{{month}}|{{day}}|"
                              "{{organization_name}}|{{organization_address}}|{{unsubscribe_url}}|"
                              "{{preferences_url}}</p>{{unsubscribe_links}}");
        std::unique_ptr<CampaignEditorDialog> editor;
        if (way == S("raw")) {
            // Without a content record the stored campaign opens as raw HTML, which is the third
            // way to the preview.
            Campaign c(S("Old"), S("For {{first_name}} in {{year}}"), all);
            editor = std::make_unique<CampaignEditorDialog>(*st.session, st.stored(c));
        } else {
            editor = std::make_unique<CampaignEditorDialog>(*st.session);
        }
        if (way == S("card")) {
            // A card made up for the test carries the tokens in its own body. template_selected
            // alone is emitted, so no fields are built for it.
            BuiltinTemplate card;
            card.name = S("Footer card");
            card.subject_template = S("For {{first_name}} in {{year}}");
            card.html_body = all;
            emit editor->gallery()->template_selected(card);
        } else if (way == S("field")) {
            emit editor->gallery()->template_confirmed(*find_builtin_template(S("Blank - Minimal")));
            editor->token_editor()->set_values(
                {{S("custom_content"), all}, {S("subject_line"), S("For {{first_name}} in {{year}}")}});
            // Refreshes now and not after the typing delay, so the preview can be read at once.
            editor->_refresh_preview();
        }
        const QString year = QString::number(QDate::currentDate().year());
        const QString html = editor->preview_html();
        // No opening braces may be left anywhere, whichever token they belong to.
        QVERIFY2(!html.contains(S("{{")), qPrintable(html));
        QVERIFY2(html.contains(S("<p>Dana|Reyes|Dana Reyes|dana.reyes@example.com|") + year + S("|")),
                 qPrintable(html));
        // The settings are plain text and the preview is HTML: "&" must be escaped and the line
        // break turned into <br>. The two links become harmless anchors.
        QVERIFY2(html.contains(S("|Harbour &amp; Trust|1 Quay<br>Portville|#unsubscribe|#preferences</p>")),
                 qPrintable(html));
        QVERIFY2(html.contains(S(">Unsubscribe</a>")), qPrintable(html));
        // The footer previews as it is sent: one unsubscribe link, no second one worded otherwise.
        QVERIFY2(!html.contains(S("Update Preferences")), qPrintable(html));
        QCOMPARE(editor->preview_subject_label()->text(), S("For Dana in ") + year);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
        QVERIFY(editor->grab().save(QStringLiteral(VONNEL_BINARY_DIR "/editor_preview_%1.png").arg(way)));
    }

    // A subject of the user's own holding a content field's token is filled as the body is: in the preview, in
    // what is saved, and Send Now takes it as filled.
    void content_fields_fill_a_typed_subject_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("filled");
        QTest::newRow("typed over the template's") << S("Einladung: {{event_name}}") << S("Einladung: Harbour Gala");
        QTest::newRow("with a system token")
            << S("{{first_name}}, {{event_name}} is near") << S("{{first_name}}, Harbour Gala is near");
        QTest::newRow("the template's own") << S("You're Invited: {{event_name}}") << S("You're Invited: Harbour Gala");
    }
    void content_fields_fill_a_typed_subject() {
        QFETCH(QString, subject);
        QFETCH(QString, filled);
        Stand st;
        CampaignEditorDialog editor(*st.session);
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Event - Invitation")));
        editor.name_edit()->setText(S("Gala"));
        editor.subject_edit()->setText(subject);
        // The Accept and Decline buttons need their links, or they would go nowhere.
        editor.token_editor()->set_values({{S("event_name"), S("Harbour Gala")},
                                           {S("rsvp_accept_url"), S("https://charity.org/yes")},
                                           {S("rsvp_decline_url"), S("https://charity.org/no")}});
        editor._refresh_preview();
        QCOMPARE(editor.subject_to_store(), filled);
        // The stored subject keeps {{first_name}} for the send, while the preview shows the sample
        // reader's. The copy is needed because replace changes the string it is called on.
        QCOMPARE(editor.preview_subject_label()->text(), QString(filled).replace(S("{{first_name}}"), S("Dana")));
        // Send Now goes on to the send dialog rather than refusing the subject.
        QString opened;
        // Any dialog matches: the watch ends with the editor, so it cannot answer a later test's dialog.
        test::onNextModal<QDialog>(
            [&opened](QDialog* dialog) {
                // A refusal would come as a message box. Keeping its text, or else the dialog's
                // title, lets a failure below print what really opened.
                auto* box = qobject_cast<QMessageBox*>(dialog);
                opened = box ? box->text() : dialog->windowTitle();
                dialog->reject();
            },
            5000, &editor);
        editor.send_button()->click();
        QVERIFY2(opened.startsWith(S("Send Campaign")), qPrintable(opened));
        // The send dialog works on a stored campaign, so the draft has been saved by the time it
        // opens, with the subject already filled.
        QCOMPARE(st.all().at(0).subject(), filled);
    }

    void send_checks_run_in_order_data() {
        // Each row spoils a single field of a form that would otherwise pass, so the expected
        // message belongs to that field.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("name") << S("name") << S("  ") << S("Please enter a campaign name.");
        QTest::newRow("subject") << S("subject") << S(" ") << S("Please enter an email subject.");
        QTest::newRow("sender") << S("email") << S("") << S("Please enter a sender email address.");
        // The address rows cover a domain without a dot, a doubled at sign and a space; each gets
        // the message for an invalid address, not the one for a missing address.
        QTest::newRow("sender without dot")
            << S("email") << S("news@charity") << S("Please enter a valid sender email address.");
        QTest::newRow("sender with two ats")
            << S("email") << S("a@@b.org") << S("Please enter a valid sender email address.");
        QTest::newRow("sender with space")
            << S("email") << S("a b@c.org") << S("Please enter a valid sender email address.");
        // An empty body with no template chosen asks for a template, since that is the usual way
        // to get content.
        QTest::newRow("no content") << S("body") << S("") << S("Please select a template from the gallery.");
        // The segment choice is switched on with nothing picked. The value column is not used in
        // this row.
        QTest::newRow("no segment") << S("segment") << S("") << S("Please select a segment to send to.");
    }
    void send_checks_run_in_order() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        Stand st;
        CampaignEditorDialog editor(*st.session);
        fillSendable(editor);
        if (field == S("name"))
            editor.name_edit()->setText(value);
        else if (field == S("subject"))
            editor.subject_edit()->setText(value);
        else if (field == S("email"))
            editor.from_email_edit()->setText(value);
        else if (field == S("body"))
            editor.body_edit()->clear();
        else
            editor.segment_radio()->setChecked(true);
        // Schedule and Send Now must refuse with the same message. The form is left as it was
        // after the first refusal, so the second button meets the same state.
        for (QPushButton* button : {editor.schedule_button(), editor.send_button()}) {
            auto box = clickAndAnswer(button);
            QCOMPARE(box->title, S("Validation Error"));
            QCOMPARE(box->text, message);
        }
        QCOMPARE(st.all().size(), size_t(0));
    }

    // By keyboard a template is taken from its preview: "Use This Template" chooses it in the gallery and makes its
    // fields, as "Use Template" does. A field that is a button's link, left empty, is named before a send.
    void use_this_template_takes_it_and_empty_links_are_unfilled() {
        Stand st;
        st.subscriber(S("ann@example.org"));
        CampaignEditorDialog editor(*st.session);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // Armed before the signal below, which opens the preview dialog modally and returns only
        // when it has closed. Tied to the editor, the watch ends with it.
        test::onNextModal<TemplatePreviewDialog>([](TemplatePreviewDialog* d) { d->use_button()->click(); }, 5000,
                                                 &editor);
        // By the time this returns the button has been pressed, so the checks that follow need no
        // wait.
        emit editor.gallery()->preview_requested(*find_builtin_template(S("Newsletter - Classic")));
        QVERIFY(editor.selected_template());
        QCOMPARE(editor.selected_template()->name, S("Newsletter - Classic"));
        QCOMPARE(editor.gallery()->selection_label()->text(), S("Selected: Newsletter - Classic"));
        QVERIFY(editor.token_editor()->field(S("intro_paragraph")));
        QVERIFY2(!editor.preview_html().contains(S("{{intro_paragraph}}")), "raw token in the preview");
        QCOMPARE(editor.tabs()->currentIndex(), 1);
        // With the cursor at 0 the subject shows its beginning, not the end that QLineEdit would
        // scroll to.
        QCOMPARE(editor.subject_edit()->cursorPosition(), 0);
        // Tab goes round the editor saying where it is: the preview's links are no silent stops.
        editor.activateWindow();
        // Keyboard focus moves only in an active window, so the tab walk waits for that.
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        editor.name_edit()->setFocus();
        const QStringList silent = test::silent_tab_stops(&editor);
        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(S("\n"))));

        editor.name_edit()->setText(S("Winter news"));
        editor.from_email_edit()->setText(S("news@charity.org"));
        auto box = clickAndAnswer(editor.send_button());
        QCOMPARE(box->title, S("Validation Error"));
        // The empty link is named because its button would lead nowhere; the empty paragraph must
        // not be.
        QVERIFY2(box->text.contains(S("{{featured_link}}")), qPrintable(box->text));
        QVERIFY2(!box->text.contains(S("{{intro_paragraph}}")), qPrintable(box->text)); // a text may stay empty
        // Each empty link field gets an address of its own, made from its token; afterwards none
        // may be reported as empty.
        OrderedStringMap links;
        for (const QString& token : editor.token_editor()->empty_link_fields())
            links.insert(token, S("https://charity.org/%1").arg(token));
        editor.token_editor()->set_values(links);
        QCOMPARE(editor.token_editor()->empty_link_fields(), QStringList());
        // The rendered mail itself is checked too: its "Read More" button must no longer be among
        // the links without a target.
        QVERIFY(!dead_link_texts(editor.token_editor()->render_template(nullptr, true)).contains(S("Read More →")));
    }

    void a_stored_campaign_opens_its_long_texts_at_their_start() {
        Stand st;
        // The 60 added letters make both texts longer than their fields can show, so the cursor
        // position decides which end is seen.
        Campaign c(
            S("The winter appeal for the shelter, the kitchen and the night bus %1").arg(QString(60, QLatin1Char('x'))),
            S("Your gift this winter keeps the shelter open every night until spring %1")
                .arg(QString(60, QLatin1Char('y'))),
            S("<p>Hi</p>"));
        const Campaign saved = st.stored(c);
        CampaignEditorDialog editor(*st.session, saved);
        QCOMPARE(editor.name_edit()->cursorPosition(), 0);
        QCOMPARE(editor.subject_edit()->cursorPosition(), 0);
    }

    void links_in_content_fields_must_be_web_or_mail() {
        Stand st;
        CampaignEditorDialog editor(*st.session);
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Update - General")));
        editor.name_edit()->setText(S("Links"));
        // A script address is not a web or mail link. The check runs on Save already, so such a
        // link does not get as far as the database.
        editor.token_editor()->set_values({{S("button_url"), S("javascript:alert(1)")}});
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Validation Error"));
        // The message names the field by a label made from its token: button_url becomes "Button
        // Url".
        QVERIFY2(box->text.startsWith(S("Button Url")), qPrintable(box->text));
        QCOMPARE(st.all().size(), size_t(0));
    }

    // After a run of Send Now that reached anyone the editor closes, whether every message went out or some failed:
    // what is left of the run is sent from the Campaigns page, never by a second send of the whole list from here.
    // A run that reached no one, or a send that never took the campaign out of draft, leaves the editor open.
    void send_now_closes_the_editor_after_any_run_data() {
        // The columns are the campaign's status after the run, the success flag of the signal, the
        // status of the reader's delivery row, empty for no row, and whether the editor must
        // close. "cut short" and "every send refused" differ in the delivery row alone, so that
        // row decides between them.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("closes");
        QTest::newRow("clean") << S("sent") << true << S("sent") << true;
        QTest::newRow("partly failed") << S("sent") << false << S("sent") << true;
        QTest::newRow("cut short") << S("failed") << false << S("sent") << true;
        QTest::newRow("every send refused") << S("failed") << false << S("failed") << false;
        QTest::newRow("never claimed") << S("draft") << false << QString() << false;
    }
    void send_now_closes_the_editor_after_any_run() {
        QFETCH(QString, stored);
        QFETCH(bool, success);
        QFETCH(QString, row);
        QFETCH(bool, closes);
        Stand st;
        st.subscriber(S("ann@example.org"));
        CampaignEditorDialog editor(*st.session);
        fillSendable(editor);
        bool opened = false;
        // Plays the part of a send: it writes the outcome into the tables, commits it and emits
        // the signal the dialog gives at the end of a run. Rejecting the dialog lets the editor's
        // click return.
        test::onNextModal<SendCampaignDialog>([&](SendCampaignDialog* d) {
            opened = true;
            // Taken from the table because the new editor's draft gets its id when it is saved,
            // just before this dialog opens.
            const qint64 id = st.all().at(0).id.value();
            st.session->exec("UPDATE campaigns SET status = ? WHERE id = ?", stored, id);
            // "never claimed" has no delivery row at all. Otherwise the INSERT writes one for each
            // subscriber, here one.
            if (!row.isEmpty())
                st.session->exec(
                    "INSERT INTO delivery_logs (campaign_id, subscriber_id, status, timestamp, created_at, "
                    "updated_at) SELECT ?, id, ?, ?, ?, ? FROM subscribers",
                    id, row, DateTime::now(), DateTime::now(), DateTime::now());
            st.session->commit();
            emit d->send_completed(id, success, S("Campaign send completed with errors"));
            d->reject();
        });
        editor.send_button()->click();
        QVERIFY(opened);
        // Accepted means the editor closed itself; the comparison must hold in both directions.
        QCOMPARE(editor.result() == QDialog::Accepted, closes);
    }

    void a_second_save_updates_the_row_the_first_created() {
        Stand st;
        CampaignEditorDialog editor(*st.session);
        fillSendable(editor);
        bool opened = false;
        // Giving up the schedule dialog leaves the draft that was stored before it opened.
        test::onNextModal<CampaignScheduleDialog>([&opened](CampaignScheduleDialog* d) {
            opened = true;
            d->reject();
        });
        editor.schedule_button()->click();
        QVERIFY(opened);
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(st.all().size(), size_t(1));
        // The editor must remember the id of that draft. If it did not, this save would insert a
        // second row and the count below would be 2.
        editor.name_edit()->setText(S("Renamed"));
        clickAndAnswer(editor.save_button());
        const std::vector<Campaign> all = st.all();
        QCOMPARE(all.size(), size_t(1));
        QCOMPARE(all[0].name(), S("Renamed"));
    }

    void scheduling_replaces_a_pending_schedule() {
        Stand st;
        Campaign c(S("Sched"), S("Subject"), S("<p>Body</p>"));
        c.set_from_email(S("news@charity.org"));
        c = st.stored(c);
        // Given the test's session, so the schedule and the editor work on the same database.
        CampaignScheduler& scheduler = get_scheduler(st.session.get());
        scheduler.schedule_campaign(*c.id, DateTime::now().addDays(3));
        QCOMPARE(st.reload(*c.id).status(), S("scheduled"));
        CampaignEditorDialog editor(*st.session, st.reload(*c.id));
        // Calls the dialog's own schedule step with the time it proposes, so the test does not
        // depend on the date fields.
        test::onNextModal<CampaignScheduleDialog>([](CampaignScheduleDialog* d) { d->_on_schedule(); });
        editor.schedule_button()->click();
        QTRY_COMPARE(editor.result(), int(QDialog::Accepted));
        // The earlier schedule is kept as a cancelled row, not deleted, and exactly one stays
        // pending; two would send the campaign twice.
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'pending'"), 1);
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'cancelled'"), 1);
        QCOMPARE(st.reload(*c.id).status(), S("scheduled"));
    }

    // The editor shows the run booked for a scheduled campaign; Save as Draft asks first, naming that run, and
    // says that it was cancelled. No changes nothing.
    void saving_a_scheduled_campaign_as_draft_asks_and_cancels_its_run() {
        Stand st;
        Campaign c(S("Sched"), S("Subject"), S("<p>Body</p>"));
        c.set_from_email(S("news@charity.org"));
        c = st.stored(c);
        const DateTime at = DateTime::now().addDays(3);
        get_scheduler(st.session.get()).schedule_campaign(*c.id, at, S("Europe/Berlin"), RecurrenceType::MONTHLY);
        // In the zone it was chosen in, named.
        const QString when = format_zoned_time(at, S("Europe/Berlin")) + S(" (repeats monthly)");
        CampaignEditorDialog editor(*st.session, st.reload(*c.id));
        // The editor is not shown, so isHidden is asked: it tells whether the label itself was
        // hidden.
        QVERIFY(!editor.booked_label()->isHidden());
        QVERIFY2(editor.booked_label()->text().contains(S("Scheduled: a run is booked for ") + when),
                 qPrintable(editor.booked_label()->text()));

        // The first try answers No: the editor stays open and both the status and the pending run
        // are as before.
        auto no = test::answerNextBox(QMessageBox::No);
        editor.save_button()->click();
        QCOMPARE(no->title, S("Save as Draft"));
        QCOMPARE(no->text, S("Save 'Sched' as a draft?\n\nThe run booked for ") + when + S(" will not go out."));
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(st.reload(*c.id).status(), S("scheduled"));
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'pending'"), 1);

        // The outer pointer is a place the handler can write to. The watch for the second box must
        // not be armed earlier, since it would then answer the question itself.
        auto saved = std::make_shared<std::shared_ptr<test::BoxSeen>>();
        // Armed inside the question, before Yes is pressed, because the confirmation follows
        // within the same click.
        test::onNextModal<QMessageBox>([saved](QMessageBox* box) {
            *saved = test::answerNextBox(QMessageBox::Ok); // for the box that follows the question
            box->button(QMessageBox::Yes)->click();
        });
        editor.save_button()->click();
        QTRY_COMPARE(editor.result(), int(QDialog::Accepted));
        // Makes sure the question came up at all; the pointer would still be null otherwise and
        // the next line would read through it.
        QVERIFY(*saved);
        QCOMPARE((*saved)->text,
                 S("Campaign 'Sched' has been saved as a draft. The run booked for ") + when + S(" was cancelled."));
        QCOMPARE(st.reload(*c.id).status(), S("draft"));
        // Going back to draft also clears the planned time, so no later reader takes the campaign
        // for a booked one.
        QVERIFY(!st.reload(*c.id).scheduled_for());
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'pending'"), 0);
        // Asks the scheduler as well as the table: a run it still held in memory could go out
        // although its row is cancelled.
        QVERIFY(get_scheduler().get_pending_schedules().empty());
    }

    // A sent campaign with its next run booked cannot be changed; the refusal says how to stop that run and how
    // to send new content.
    void a_sent_campaign_with_a_booked_run_says_how_to_stop_it() {
        Stand st;
        Campaign weekly(S("Weekly"), S("Subject"), S("<p>Body</p>"));
        weekly.set_from_email(S("news@charity.org"));
        Campaign c = st.stored(weekly);
        const DateTime at = DateTime::now().addDays(2);
        get_scheduler(st.session.get()).schedule_campaign(*c.id, at, S("UTC"), RecurrenceType::WEEKLY);
        st.session->exec("UPDATE campaigns SET status = 'sent' WHERE id = ?", *c.id); // after its first run
        st.session->commit();
        CampaignEditorDialog editor(*st.session, st.reload(*c.id));
        // For a campaign already sent, the label also names the command that stops the next run.
        QVERIFY2(editor.booked_label()->text().contains(S("Cancel Schedule")),
                 qPrintable(editor.booked_label()->text()));
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Validation Error"));
        // The time in the refusal is the computer's local time, although the run was booked in
        // UTC, so the expected text converts it in the same way.
        QVERIFY2(
            box->text.startsWith(S("This campaign has already been sent and cannot be changed.")) &&
                box->text.contains(S("booked for ") + at.toQDateTime().toLocalTime().toString(S("yyyy-MM-dd HH:mm"))) &&
                box->text.contains(S("Cancel Schedule")) && box->text.contains(S("Duplicate")),
            qPrintable(box->text));
        QCOMPARE(st.reload(*c.id).status(), S("sent"));
        // The refusal changes nothing: the weekly run is still pending.
        QCOMPARE(st.count("SELECT count(*) FROM scheduled_campaigns WHERE status = 'pending'"), 1);
    }

    void campaigns_in_or_past_sending_are_not_forced_back_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("sending") << S("sending") << S("being sent");
        QTest::newRow("sent") << S("sent") << S("already been sent");
    }
    void campaigns_in_or_past_sending_are_not_forced_back() {
        QFETCH(QString, status);
        QFETCH(QString, fragment);
        Stand st;
        // stored returns the row as a draft with its id, and the editor is opened on that state.
        Campaign c = st.stored(Campaign(S("Out"), S("Subject"), S("<p>Body</p>")));
        CampaignEditorDialog editor(*st.session, c);
        // The stored row counts, not the one the editor was opened with.
        st.session->exec("UPDATE campaigns SET status = ? WHERE id = ?", status, *c.id);
        // The row changes behind the open editor, as it does when a scheduled send starts while
        // someone is editing.
        st.session->commit();
        editor.name_edit()->setText(S("Changed"));
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Validation Error"));
        QVERIFY2(box->text.contains(fragment), qPrintable(box->text));
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(st.reload(*c.id).status(), status);
        // Neither the status nor the typed name reached the row, so the check comes before the
        // write.
        QCOMPARE(st.reload(*c.id).name(), S("Out"));
    }

    void a_failed_write_rolls_back_and_keeps_the_form() {
        Stand st;
        Campaign c = st.stored(Campaign(S("Kept"), S("Subject"), S("<p>Body</p>")));
        // The trigger makes any update of a campaign fail with a known text, which stands in for a
        // real write error.
        st.session->exec(
            "CREATE TRIGGER refuse BEFORE UPDATE ON campaigns BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        // Committed first, because the rollback under test would otherwise take the trigger away
        // with the failed save.
        st.session->commit();
        CampaignEditorDialog editor(*st.session, c);
        editor.name_edit()->setText(S("Typed name"));
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Error"));
        QVERIFY2(box->text.contains(S("disk is full")), qPrintable(box->text));
        QVERIFY(editor.result() != QDialog::Accepted);
        QCOMPARE(editor.name_edit()->text(), S("Typed name"));
        // The failed save must end its transaction, or later work on this session would be caught
        // in it.
        QVERIFY(!st.session->inTransaction());
        QCOMPARE(st.reload(*c.id).name(), S("Kept"));
    }

    void a_subject_beyond_the_header_limit_is_refused() {
        Stand st;
        CampaignEditorDialog editor(*st.session);
        editor.name_edit()->setText(S("Long"));
        // One character above the limit of 998.
        editor.subject_edit()->setText(QString(999, QLatin1Char('s')));
        auto box = clickAndAnswer(editor.save_button());
        QCOMPARE(box->title, S("Validation Error"));
        QCOMPARE(box->text, S("Subject must be 998 characters or less (RFC 5322)"));
        QCOMPARE(st.all().size(), size_t(0));
    }

    void unreadable_content_records_open_raw_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("logged");
        QTest::newRow("malformed") << S("{\"template_name\": \"Blank") << S("Failed to parse campaign content_data");
        // This record is well-formed JSON, but no built-in template has its name; both rows must
        // end in the raw HTML view.
        QTest::newRow("unknown template")
            << S("{\"template_name\": \"Gone Away\", \"token_values\": {}}") << S("unknown template");
    }
    void unreadable_content_records_open_raw() {
        QFETCH(QString, content);
        QFETCH(QString, logged);
        Stand st;
        Campaign c(S("Old"), S("Subject"), S("<p>Legacy</p>"));
        c.set_content_data(content);
        c = st.stored(c);
        // Capturing starts before the editor is built, since the record is read in its
        // constructor.
        test::LogCapture log;
        CampaignEditorDialog editor(*st.session, c);
        QVERIFY(log.contains(logged));
        QVERIFY(editor.body_group()->isVisibleTo(&editor));
        QVERIFY(!editor.selected_template());
        QCOMPARE(editor.body_edit()->toPlainText(), S("<p>Legacy</p>"));
        QCOMPARE(editor.preview_html(), S("<p>Legacy</p>"));
        editor.body_edit()->setPlainText(S("<p>Edited</p>"));
        clickAndAnswer(editor.save_button());
        const Campaign saved = st.reload(*c.id);
        QCOMPARE(saved.body(), S("<p>Edited</p>"));
        // The record goes back exactly as it was, even though the body has changed: the editor
        // does not replace or drop what it could not read.
        QCOMPARE(saved.content_data(), std::optional<QString>(content));
    }

    void the_collapsed_view_saves_the_full_body() {
        Stand st;
        // 16000 base64 characters are 12000 bytes, which the collapsed view gives as 11KB, rounded
        // down.
        const QString body = imageBody(16000);
        Campaign c = st.stored(Campaign(S("Images"), S("Subject"), body));
        CampaignEditorDialog editor(*st.session, c);
        QVERIFY(editor.body_group()->isVisibleTo(&editor));
        editor.collapse_check()->setChecked(true);
        QVERIFY(editor.body_collapsed());
        // The short form is read-only: an edit made there could not be carried back into the full
        // body.
        QVERIFY(editor.body_edit()->isReadOnly());
        QCOMPARE(editor.body_edit()->toPlainText(),
                 S("<p>Before</p><img src=\"[BASE64 PNG ~11KB]\" alt=\"x\"><p>After</p>"));
        // The full body is kept apart from what the field displays, so collapsing loses nothing.
        QCOMPARE(editor.actual_body(), body);
        editor.collapse_check()->setChecked(false);
        QCOMPARE(editor.body_edit()->toPlainText(), body);
        QVERIFY(!editor.body_edit()->isReadOnly());
        editor.collapse_check()->setChecked(true);
        // Saved while collapsed, the case in which reading the field directly would store the
        // placeholder in place of the picture.
        clickAndAnswer(editor.save_button());
        QCOMPARE(st.reload(*c.id).body(), body);
    }

    void a_huge_pasted_body_is_stored_whole() {
        Stand st;
        Campaign c = st.stored(Campaign(S("Big"), S("Subject"), S("<p>x</p>")));
        CampaignEditorDialog editor(*st.session, c);
        // Just over ten million characters, far beyond an ordinary mail. The sizes are compared
        // and not the texts, so a failure does not print them.
        const QString huge = imageBody(10 * 1024 * 1024);
        editor.body_edit()->setPlainText(huge);
        clickAndAnswer(editor.save_button());
        QCOMPARE(editor.result(), int(QDialog::Accepted));
        QCOMPARE(st.reload(*c.id).body().size(), huge.size());
    }

    void segments_choose_the_recipients() {
        Stand st;
        st.subscriber(S("a@club.org"));
        st.subscriber(S("b@club.org"), false);
        st.subscriber(S("c@else.org"));
        SegmentRepository segments(*st.session);
        SegmentCreateRequest request;
        // The name looks like markup on purpose: the summary must show the tags as typed and not
        // turn the name bold.
        request.name = S("<b>Club</b>");
        const Segment seg = segments.create(request);
        segments.add_rule(*seg.id, SegmentField::EMAIL_DOMAIN, SegmentOperator::EQUALS, QVariant(S("club.org")));
        st.session->commit();

        CampaignEditorDialog editor(*st.session);
        // One entry is the prompt at index 0 and the other is the segment, which is why index 1 is
        // chosen further down.
        QCOMPARE(editor.segment_combo()->count(), 2);
        QVERIFY(!editor.segment_combo()->isEnabled());
        editor.segment_radio()->setChecked(true);
        QVERIFY(editor.segment_combo()->isEnabled());
        QCOMPARE(editor.summary_label()->text(), S("Select a segment"));
        editor.segment_combo()->setCurrentIndex(1);
        // Two addresses are at club.org, but one has not consented, and the third subscriber is at
        // another domain: one recipient is left.
        QCOMPARE(editor.summary_label()->text(), S("Will send to 1 subscribers in '<b>Club</b>'"));
        QCOMPARE(editor.summary_label()->textFormat(), Qt::PlainText);
        editor.name_edit()->setText(S("Seg"));
        editor.subject_edit()->setText(S("Subject"));
        clickAndAnswer(editor.save_button());
        const Campaign saved = st.all().at(0);
        QCOMPARE(saved.segment_id(), seg.id);
        CampaignEditorDialog reopened(*st.session, saved);
        QVERIFY(reopened.segment_radio()->isChecked());
        // The stored segment id leads back to the same entry, so the choice survives closing the
        // editor.
        QCOMPARE(reopened.segment_combo()->currentIndex(), 1);
    }

    void a_segment_left_unchosen_stores_none() {
        Stand st;
        CampaignEditorDialog editor(*st.session);
        editor.name_edit()->setText(S("NoSeg"));
        editor.subject_edit()->setText(S("Subject"));
        // A draft may be saved with the choice unfinished. No segment is stored then, and the
        // reopened editor shows all subscribers, since a null segment means just that.
        editor.segment_radio()->setChecked(true);
        clickAndAnswer(editor.save_button());
        const Campaign saved = st.all().at(0);
        QCOMPARE(saved.segment_id(), std::optional<qint64>());
        CampaignEditorDialog reopened(*st.session, saved);
        QVERIFY(reopened.all_radio()->isChecked());
    }

    // A subject that wraps takes the lines it needs at the preview's width, not those it would need at its
    // narrowest: at 20 pt a long one left a gap of a hundred pixels above the preview.
    void the_preview_header_takes_only_its_lines() {
        Stand st;
        // Declared before the editor, so the theme is in force when the editor is built and still
        // is when it is destroyed.
        const test::ScreenTheme look(test::ScreenLook::LightHuge);
        CampaignEditorDialog editor(*st.session);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.subject_edit()->setText(
            S("Our winter appeal: help us stock the shelves for every family this December and January"));
        // At this size the preview has a tab of its own: the one it is on is shown.
        for (int i = 0; i < editor.tabs()->count(); ++i)
            if (editor.tabs()->widget(i)->isAncestorOf(editor.preview_browser()))
                editor.tabs()->setCurrentIndex(i);
        test::settle_layouts();
        // The two header values sit in a form layout; row 1 holds the sender, whose lower edge is
        // where the gap begins.
        auto* form = qobject_cast<QFormLayout*>(editor.preview_subject_label()->parentWidget()->layout());
        QVERIFY(form);
        QWidget* from = form->itemAt(1, QFormLayout::FieldRole)->widget(); // the sender, under the subject
        auto* browser = editor.findChild<SafeTextBrowser*>();
        QVERIFY(from && browser);
        // Makes sure that the subject really wraps. On a single line the gap would be small anyway
        // and the test would show nothing.
        QVERIFY(editor.preview_subject_label()->height() > editor.preview_subject_label()->fontMetrics().height());
        // Both edges are mapped into the editor's coordinates before they are subtracted, because
        // the two widgets have different parents.
        const int gap = browser->mapTo(&editor, QPoint(0, 0)).y() - from->mapTo(&editor, QPoint(0, from->height())).y();
        QVERIFY2(gap <= 32, qPrintable(QString::number(gap)));
    }

    // Subject and sender read whole above the preview in every look: each value as tall as its lines, a subject
    // too long for two lines ends with "…" (whole in its tooltip), and the email fits the preview's width.
    void the_preview_header_reads_in_every_look_data() { test::add_theme_rows(); }
    void the_preview_header_reads_in_every_look() {
        QFETCH(test::ScreenLook, look);
        const test::ScreenTheme theme(look);
        Stand st;
        CampaignEditorDialog editor(*st.session);
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Newsletter - Classic")));
        QString subject;
        // Repeats the phrase past 200 characters, then cuts at exactly 200 and trims, so the text
        // is too long for two lines in every theme.
        while (subject.size() < 200)
            subject += S("Winter appeal for the community garden shelves and tools ");
        subject = subject.left(200).trimmed();
        editor.subject_edit()->setText(subject);
        editor.from_name_edit()->setText(S("Riverside Community Garden Volunteers"));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.tabs()->setCurrentIndex(CampaignEditorDialog::DETAILS_TAB);
        auto* browser = editor.preview_browser();
        // Some themes put the preview on a tab of its own. The page that contains the browser is
        // brought forward, since widgets on a hidden page are not laid out.
        for (int i = 0; i < editor.tabs()->count(); ++i)
            if (editor.tabs()->widget(i)->isAncestorOf(browser))
                editor.tabs()->setCurrentIndex(i);
        editor._refresh_preview();
        test::settle_layouts();
        for (QLabel* value : {editor.preview_subject_label(), editor.preview_from_label()}) {
            const QFontMetrics metrics(value->font());
            // heightForWidth gives the height the text needs at its present width; anything less
            // would cut a line.
            QVERIFY2(value->height() >= value->heightForWidth(value->width()),
                     qPrintable(QStringLiteral("\"%1\" is %2 px high of %3")
                                    .arg(value->text().left(30))
                                    .arg(value->height())
                                    .arg(value->heightForWidth(value->width()))));
            // Not cut by what holds it either.
            const QRect inPanel(value->mapTo(browser->parentWidget(), QPoint(0, 0)), value->size());
            QVERIFY(browser->parentWidget()->rect().contains(inPanel));
            // The value must also end above the mail itself, with no overlap.
            QVERIFY(inPanel.bottom() < browser->mapTo(browser->parentWidget(), QPoint(0, 0)).y());
        }
        // The accessor returns a plain label and the cast is unchecked, so the subject must go on
        // being created as a ClampedLabel.
        auto* shown = static_cast<ClampedLabel*>(editor.preview_subject_label());
        const QStringList lines = shown->shown_lines();
        // U+2026 is the ellipsis, which marks the last shown line as shortened.
        QVERIFY2(lines.size() <= 2 && lines.last().endsWith(QChar(0x2026)), qPrintable(lines.join(S(" | "))));
        for (const QString& line : lines)
            QVERIFY2(shown->fontMetrics().horizontalAdvance(line) <= shown->contentsRect().width(), qPrintable(line));
        // The last 20 characters are the part that the label cuts off, so finding them in the
        // tooltip shows that it holds the whole subject.
        QVERIFY(shown->toolTip().contains(subject.right(20)));
        // Waits for twice the typing delay, so that a refresh still pending has run and the width
        // is measured on the final page.
        QTest::qWait(2 * CampaignEditorDialog::PREVIEW_DELAY_MS);
        test::settle_layouts();
        // A scroll range of 0 means that nothing in the mail is wider than the preview.
        QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
        test::save_screenshot(&editor, S("editor_preview_header") + theme.suffix());
    }

    void screenshot() {
        Stand st;
        st.subscriber(S("a@example.org"));
        CampaignEditorDialog editor(*st.session);
        editor.name_edit()->setText(S("December Newsletter"));
        emit editor.gallery()->template_confirmed(*find_builtin_template(S("Newsletter - Classic")));
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        // The message gives the size of the window with its frame, so a failure says how large the
        // editor has become.
        QVERIFY2(test::fits_default_screen(&editor),
                 qPrintable(
                     QStringLiteral("%1x%2").arg(editor.frameGeometry().width()).arg(editor.frameGeometry().height())));
        QCOMPARE(test::overlapping_widgets(&editor), QStringList());
        QVERIFY(editor.grab().save(S(VONNEL_BINARY_DIR "/campaign_editor.png")));
        // Overlaps are looked for once on each of the two tabs, because hidden pages are laid out
        // only when they come forward.
        editor.tabs()->setCurrentIndex(CampaignEditorDialog::TEMPLATE_TAB);
        test::settle_layouts();
        QCOMPARE(test::overlapping_widgets(&editor), QStringList());
        QVERIFY(editor.grab().save(S(VONNEL_BINARY_DIR "/campaign_editor_gallery.png")));
    }
};

QTEST_MAIN(TestCampaignEditorDialog)
#include "test_campaign_editor_dialog.moc"
