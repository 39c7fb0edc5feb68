/*
 * Drives the template preview dialog through its accessors and checks the text it computes, the
 * token panel's effect on the rendered HTML, and what the browser behind the preview agrees to
 * load. Most tests build a small template with makeTemplate, hand it to a dialog and compare
 * rendered_html with an exact string. Editing a panel field must re-render at once, without a
 * further call. The organisation name and address live in the shared settings manager, so init
 * empties both before each test. The last tests need a window on screen, for the Tab order and for
 * the layout and screenshot.
 */
#include "services/settings_manager.h"
#include "support/focus_check.h"
#include "support/layout_check.h"
#include "templates/builtin_templates.h"
#include "ui/dialogs/personalization_panel.h"
#include "ui/dialogs/template_preview_dialog.h"
#include "ui/widgets/safe_text_browser.h"
#include "vonnel_paths.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace vonnel;

namespace {

// The bytes are read as UTF-8, so a literal such as the star becomes one QString character here
// and three bytes again when the footer counts it.
QString S(const char* s) {
    return QString::fromUtf8(s);
}

// The name is fixed to "Sample", and the window title and template_selected checks rely on it. A
// body without a subject gets a null subject, which the dialog shows as "(No subject)".
BuiltinTemplate makeTemplate(const QString& body, const QString& subject = QString()) {
    BuiltinTemplate t;
    t.name = S("Sample");
    t.category = TemplateCategory::EVENT;
    t.description = S("A sample");
    t.html_body = body;
    t.subject_template = subject;
    return t;
}

} // namespace

class TestTemplatePreviewDialog : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each data row. Without it the "Harbour Trust"
    // set in one test would still be in the shared settings for the next.
    void init() {
        get_settings_manager()->set_organization_name(QString());
        get_settings_manager()->set_organization_address(QString());
    }

    void footer_counts_bytes_and_tokens_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("footer");
        QTest::newRow("no tokens") << S("<p>Hi</p>") << S("") << S("HTML Size: 9 bytes | Tokens: 0");
        QTest::newRow("star is three bytes") << S("<p>★</p>") << S("") << S("HTML Size: 10 bytes | Tokens: 0");
        // The four tokens take 4 x 5 = 20 characters, so 12345 - 20 = 12325 fillers bring the body
        // to 12,345 bytes. The subject adds nothing to the size. Its {{e}} is new and its {{a}} is
        // a repeat, so the distinct tokens are a to e, which makes 5.
        QTest::newRow("grouped digits, subject tokens count")
            << S("{{a}}{{b}}{{c}}{{d}}") + QString(12345 - 20, QLatin1Char('x')) << S("{{e}} {{a}}")
            << S("HTML Size: 12,345 bytes | Tokens: 5");
    }
    void footer_counts_bytes_and_tokens() {
        QFETCH(QString, body);
        QFETCH(QString, subject);
        QFETCH(QString, footer);
        TemplatePreviewDialog dialog(makeTemplate(body, subject));
        QCOMPARE(dialog.size_label()->text(), footer);
        // The panel exists exactly when there are tokens, so a caller has to test panel() for null
        // before using it.
        QCOMPARE(dialog.panel() != nullptr, !dialog.tokens().isEmpty());
    }

    void without_tokens_there_is_no_panel_and_the_body_is_unchanged() {
        TemplatePreviewDialog dialog(makeTemplate(S("<p>Plain</p>")));
        QVERIFY(!dialog.panel());
        QCOMPARE(dialog.rendered_html(), S("<p>Plain</p>"));
        QCOMPARE(dialog.subject_label()->text(), S("(No subject)"));
        bool tokenGroup = false;
        // The group is looked for by its "title" property, so no widget type has to be named. A
        // widget without that property yields an empty string and does not match.
        for (QWidget* w : dialog.findChildren<QWidget*>())
            tokenGroup = tokenGroup || w->property("title").toString() == S("Personalization Tokens");
        QVERIFY(!tokenGroup);
        QCOMPARE(dialog.windowTitle(), S("Template Preview: Sample"));
    }

    void sample_values_fill_and_edits_rerender() {
        TemplatePreviewDialog dialog(
            makeTemplate(S("<p>Hello {{first_name}}, see {{mystery}}</p>"), S("For {{first_name}}")));
        QVERIFY(dialog.panel());
        // first_name has a sample value, while mystery has none and shows its own name in square
        // brackets.
        QCOMPARE(dialog.rendered_html(), S("<p>Hello Dana, see [mystery]</p>"));
        QCOMPARE(dialog.subject_label()->text(), S("For Dana"));
        // The HTML source keeps its tokens.
        QCOMPARE(dialog.source_view()->toPlainText(), S("<p>Hello {{first_name}}, see {{mystery}}</p>"));
        dialog.panel()->field(S("first_name"))->clear();
        // A field the user has emptied renders as nothing; it does not fall back to the sample or
        // to the bracketed name.
        QCOMPARE(dialog.rendered_html(), S("<p>Hello , see [mystery]</p>"));
        dialog.panel()->field(S("mystery"))->setText(S("<b>bold</b>"));
        // Field values go into the HTML as they are typed, with no escaping, so markup in a value
        // becomes markup in the preview.
        QCOMPARE(dialog.rendered_html(), S("<p>Hello , see <b>bold</b></p>"));
        dialog.panel()->reset_to_defaults();
        QCOMPARE(dialog.rendered_html(), S("<p>Hello Dana, see [mystery]</p>"));
    }

    void organisation_comes_from_the_settings() {
        // The name is set before the dialog is built, so this covers the value picked up at
        // construction, not a change made while it is open.
        get_settings_manager()->set_organization_name(S("Harbour Trust"));
        TemplatePreviewDialog dialog(makeTemplate(S("{{organization_name}}")));
        QCOMPARE(dialog.rendered_html(), S("Harbour Trust"));
    }

    void every_builtin_token_has_a_sample() {
        const OrderedStringMap samples = template_sample_data();
        // The exact count makes adding or dropping a sample a deliberate act: change the number
        // here together with the table.
        QCOMPARE(samples.size(), qsizetype(90));
        for (const BuiltinTemplate& t : builtin_templates()) {
            TemplatePreviewDialog dialog(t);
            QVERIFY2(!dialog.rendered_html().contains(S("{{")), qPrintable(t.name));
            // The rendered text alone would not show a token without a sample, because such a
            // token appears as [name] and leaves no braces behind. Hence the lookup of each token
            // in the table.
            for (const QString& token : dialog.tokens())
                QVERIFY2(samples.contains(token), qPrintable(t.name + S(": ") + token));
        }
    }

    void use_this_template_reports_then_accepts() {
        TemplatePreviewDialog dialog(makeTemplate(S("{{x}}")));
        // The start value -1 is neither Rejected (0) nor Accepted (1), so a signal that never
        // fires cannot pass for either.
        int resultWhenSignalled = -1;
        QString name;
        connect(&dialog, &TemplatePreviewDialog::template_selected, this, [&](const BuiltinTemplate& t) {
            resultWhenSignalled = dialog.result();
            name = t.name;
        });
        dialog.use_button()->click();
        QCOMPARE(name, S("Sample"));
        // The signal goes out before the dialog accepts, so a receiver still reads Rejected from
        // result(). Swapping the two steps in the dialog would break this line.
        QCOMPARE(resultWhenSignalled, int(QDialog::Rejected));
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // Tab goes round the dialog saying where it is at every press: the sample's links inside the preview are no
    // silent stops.
    void every_tab_stop_is_named() {
        TemplatePreviewDialog dialog(*get_template_by_name(QStringLiteral("Newsletter - Classic")));
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus moves only in an active window, so the Tab walk has to wait for
        // activation and not just for exposure.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QStringList problems = test::silent_tab_stops(&dialog);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("\n"))));
    }

    void the_preview_loads_only_embedded_images() {
        SafeTextBrowser browser;
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        const QUrl data(S("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
        // An embedded image comes back as a decoded QImage. For the refused requests below, an
        // invalid QVariant is the sign that nothing was loaded, whether the address is remote, a
        // local file or a style sheet.
        QVERIFY(browser.loadResource(QTextDocument::ImageResource, data).canConvert<QImage>());
        QVERIFY(!browser.loadResource(QTextDocument::ImageResource, QUrl(S("https://tracker.example/p.png"))).isValid());
        QVERIFY(!browser.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(S("/etc/hostname"))).isValid());
        QVERIFY(!browser.loadResource(QTextDocument::StyleSheetResource, QUrl(S("https://x.org/a.css"))).isValid());
        QVERIFY(SafeTextBrowser::is_openable_link(QUrl(S("https://example.org"))));
        QVERIFY(SafeTextBrowser::is_openable_link(QUrl(S("mailto:a@example.org"))));
        QVERIFY(!SafeTextBrowser::is_openable_link(QUrl(S("file:///etc/passwd"))));
        QVERIFY(!SafeTextBrowser::is_openable_link(QUrl(S("javascript:alert(1)"))));
        // A bare fragment has no scheme, so it does not count as a link to open, unlike the https
        // and mailto addresses above.
        QVERIFY(!SafeTextBrowser::is_openable_link(QUrl(S("#unsubscribe"))));
    }

    void embedded_images_are_decoded_once_under_short_names() {
        SafeTextBrowser browser;
        const QString uri = S("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
        browser.set_campaign_html(S("<p>a</p><img src=\"") + uri + S("\"><img src='https://x.org/t.png'>"));
        const QString shown = browser.toHtml();
        QVERIFY(!shown.contains(S("base64")));
        // The capture stops at the closing quote and yields the whole short address, scheme
        // included, so it can be passed straight to loadResource as the document would do. A name
        // that was not handed out must give an invalid result.
        const QRegularExpressionMatch m = QRegularExpression(S("src=\"(vonnel-embedded:[^\"]+)\"")).match(shown);
        QVERIFY2(m.hasMatch(), qPrintable(shown));
        QVERIFY(browser.loadResource(QTextDocument::ImageResource, QUrl(m.captured(1))).canConvert<QImage>());
        QVERIFY(!browser.loadResource(QTextDocument::ImageResource, QUrl(S("vonnel-embedded:unknown"))).isValid());
        // Without images the HTML goes in as it is.
        browser.set_campaign_html(S("<p>plain</p>"));
        QCOMPARE(browser.toPlainText(), S("plain"));
    }

    void screenshot() {
        const BuiltinTemplate* t = find_builtin_template(S("Event - Invitation"));
        QVERIFY(t);
        TemplatePreviewDialog dialog(*t);
        dialog.resize(1100, 760);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(test::fits_default_screen(&dialog));
        QCOMPARE(test::overlapping_widgets(&dialog), QStringList());
        // VONNEL_BINARY_DIR is a string literal joined to the file name by the preprocessor, so
        // the picture lands in that directory wherever the test is started.
        QVERIFY(dialog.grab().save(S(VONNEL_BINARY_DIR "/template_preview_dialog.png")));
    }
};

// QTEST_MAIN supplies main() with the application object the widgets need. The class has Q_OBJECT
// inside a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestTemplatePreviewDialog)
#include "test_template_preview_dialog.moc"
