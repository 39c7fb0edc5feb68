/*
 * Exercises template filling, validation, preview and token extraction by building small
 * templates, handing them to a renderer and comparing the result field by field. Each slot whose
 * name ends in _data fills a table, and Qt Test then runs the slot of the same name once per row.
 * The test class has no fields, so slots pass nothing to one another and can run in any order.
 * Token lists are mostly compared as sets together with their size, which leaves their order open
 * but still catches duplicates.
 */
#include "models/email_template.h"
#include "services/template_renderer.h"
#include "support/log_capture.h"
#include "utils/logging.h"

#include <QtTest>

using namespace vonnel;

namespace {

// The body and subject keys are always written, even when the subject is a null string. A test
// that needs those keys to be absent passes a bare QVariantMap{} instead.
QVariantMap tmpl(const QString& body, const QString& subject = QString(),
                 const std::optional<QString>& preview = std::nullopt) {
    QVariantMap map{{QStringLiteral("html_body"), body}, {QStringLiteral("subject_template"), subject}};
    // The key is left out for nullopt but written for an empty string, so rows can tell "no
    // preview" apart from "empty preview".
    if (preview)
        map.insert(QStringLiteral("preview_text"), *preview);
    return map;
}

// Decoding as UTF-8 lets the expected lists hold names such as 名前 next to ASCII ones.
QStringList strings(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// Values always become strings; tests that need numbers or nested maps build their QVariantMap
// directly.
QVariantMap texts(std::initializer_list<std::pair<const char*, const char*>> entries) {
    QVariantMap map;
    for (const auto& [key, value] : entries)
        map.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return map;
}

// Drops order and repeats, so a caller that cares about duplicates has to compare sizes as well.
QSet<QString> asSet(const QStringList& list) {
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

// The slots are found through Qt's meta-object, so a test added here must stay under private slots
// to be run.
class TestTemplateRenderer : public QObject {
    Q_OBJECT
private slots:
    // Column names and types must match the QFETCH lines in valuesAreEscaped. Bare literals work
    // for the QString columns because Qt Test converts them.
    void valuesAreEscaped_data() {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ampersand, escaping on") << true << "Tom & Jerry"
                                                << "Tom &amp; Jerry";
        QTest::newRow("ampersand, escaping off") << false << "Tom & Jerry"
                                                 << "Tom & Jerry";
        // Covers the angle brackets and both kinds of quote; the apostrophe is expected as the
        // numeric entity &#x27;.
        QTest::newRow("markup and quotes") << true << "<a href=\"x\">it's</a>"
                                           << "&lt;a href=&quot;x&quot;&gt;it&#x27;s&lt;/a&gt;";
        // last_name is supplied as Reyes in the same call, so a renderer that scanned its own
        // output again would show Reyes here. Values are put in once and not searched for further
        // tokens.
        QTest::newRow("token in a value stays text") << true << "{{last_name}}"
                                                     << "{{last_name}}";
    }
    void valuesAreEscaped() {
        QFETCH(bool, escape);
        QFETCH(QString, value);
        QFETCH(QString, shown);
        const TemplateRenderer renderer(escape);
        // The token stands twice in the body and once each in subject and preview, so one call
        // checks repeats and all three outputs.
        const auto result = renderer.render(
            tmpl(QStringLiteral("<p>{{first_name}} and {{first_name}}</p>"), QStringLiteral("For {{first_name}}"),
                 QStringLiteral("Hi {{first_name}}")),
            {{QStringLiteral("first_name"), value}, {QStringLiteral("last_name"), QStringLiteral("Reyes")}});
        // arg replaces both %1 marks with the same text, matching the two uses of the token.
        QCOMPARE(result.html_body, QStringLiteral("<p>%1 and %1</p>").arg(shown));
        // Subject and preview follow the same escape setting as the body: with escaping on, Tom &
        // Jerry gives "For Tom &amp; Jerry".
        QCOMPARE(result.subject, QStringLiteral("For ") + shown);
        QCOMPARE(result.preview_text, std::optional<QString>(QStringLiteral("Hi ") + shown));
        QVERIFY(result.is_complete());
        // last_name is passed although no token in the template asks for it, and a surplus value
        // raises no warning.
        QVERIFY(result.warnings.isEmpty());
    }

    void missingTokensStayAsTyped() {
        // &copy; belongs to the template rather than to a value, so it is not escaped. {{ org }}
        // has inner spaces and is therefore plain text: it is neither filled nor reported.
        const auto result = TemplateRenderer().render(tmpl(QStringLiteral("&copy; {{year}} {{year}} {{ org }} {{x}}"),
                                                           QStringLiteral("{{year}}"), QStringLiteral("{{y}}")),
                                                      {{QStringLiteral("unused"), 1}});
        QCOMPARE(result.html_body, QStringLiteral("&copy; {{year}} {{year}} {{ org }} {{x}}"));
        QCOMPARE(result.subject, QStringLiteral("{{year}}"));
        QCOMPARE(result.preview_text, std::optional<QString>(QStringLiteral("{{y}}")));
        // year occurs three times across body and subject but counts once, which leaves year, x
        // and y.
        QCOMPARE(result.missing_tokens.size(), 3);
        QCOMPARE(asSet(result.missing_tokens), asSet(strings({"year", "x", "y"})));
        QVERIFY(!result.is_complete());
        // The missing names share one warning instead of getting one each.
        QCOMPARE(result.warnings.size(), 1);
        QVERIFY(result.warnings.front().startsWith(QStringLiteral("Missing personalizations: ")));
        // 26 is the length of "Missing personalizations: " with its trailing space; change both
        // together. What remains is the comma-separated list of names.
        QCOMPARE(asSet(result.warnings.front().mid(26).split(QStringLiteral(", "))), asSet(result.missing_tokens));
    }

    // The override and preview columns are QVariant so that an invalid one can stand for "not
    // given", which a QString column could not tell from an empty string.
    void subjectAndPreview_data() {
        QTest::addColumn<QVariantMap>("templateMap");
        QTest::addColumn<QVariant>("override");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QVariant>("preview");
        const QVariantMap withPreview =
            tmpl(QStringLiteral("b"), QStringLiteral("Hello {{n}}"), QStringLiteral("P {{n}}"));
        QTest::newRow("no override") << withPreview << QVariant() << "Hello Ann" << QVariant(QStringLiteral("P Ann"));
        // A QVariant holding a null QString is still valid, so this row really passes an empty
        // override, unlike the row before it.
        QTest::newRow("empty override keeps the subject")
            << withPreview << QVariant(QString()) << "Hello Ann" << QVariant(QStringLiteral("P Ann"));
        QTest::newRow("override is filled too")
            << withPreview << QVariant(QStringLiteral("Re: {{n}}")) << "Re: Ann" << QVariant(QStringLiteral("P Ann"));
        // The preview key is present with an empty value, yet the result has no preview at all,
        // the same outcome as when the key is missing.
        QTest::newRow("empty preview is absent")
            << tmpl(QStringLiteral("b"), QStringLiteral("S"), QString()) << QVariant() << "S" << QVariant();
        QTest::newRow("no preview") << tmpl(QStringLiteral("b"), QStringLiteral("S")) << QVariant() << "S"
                                    << QVariant();
    }
    void subjectAndPreview() {
        QFETCH(QVariantMap, templateMap);
        QFETCH(QVariant, override);
        QFETCH(QString, subject);
        QFETCH(QVariant, preview);
        // isValid rather than isNull decides here, because isNull would also be true for the null
        // string of the empty-override row and that case would go untested.
        const auto result =
            TemplateRenderer().render(templateMap, {{QStringLiteral("n"), QStringLiteral("Ann")}},
                                      override.isValid() ? std::optional<QString>(override.toString()) : std::nullopt);
        QCOMPARE(result.subject, subject);
        // Must come before the dereference below: a failing QCOMPARE leaves the slot, so the
        // optional is read only when it has a value.
        QCOMPARE(result.preview_text.has_value(), preview.isValid());
        if (preview.isValid())
            QCOMPARE(*result.preview_text, preview.toString());
    }

    void organisationDefaults() {
        // The organisation map's name key becomes the token organization_name. The address is left
        // out on purpose, to show what a missing entry turns into.
        const TemplateRenderer renderer =
            create_renderer(true, QVariantMap{{QStringLiteral("name"), QStringLiteral("Food & Shelter")}});
        const QVariantMap t = tmpl(QStringLiteral("{{organization_name}}|{{organization_address}}"));
        // The missing address is filled with an empty string instead of staying as
        // {{organization_address}}, and the default name is escaped like any other value.
        QCOMPARE(renderer.render(t).html_body, QStringLiteral("Food &amp; Shelter|"));
        // Values given for one call win over the renderer's defaults, while the address default
        // still applies.
        QCOMPARE(renderer.render(t, {{QStringLiteral("organization_name"), QStringLiteral("Other")}}).html_body,
                 QStringLiteral("Other|"));
        // The subscriber path always supplies the organisation's own values, even empty ones.
        const auto personal = renderer.render_for_subscriber(t, {}, {}, QStringLiteral("https://u"));
        // The organisation passed here is empty, so its blank name replaces the default Food &
        // Shelter. An empty value counts as supplied, hence nothing is missing.
        QCOMPARE(personal.html_body, QStringLiteral("|"));
        QVERIFY(personal.is_complete());

        // No organisation argument means no defaults, whereas the empty map further down still
        // yields an address default of an empty string.
        QVERIFY(create_renderer().default_values().isEmpty());
        QVERIFY(!create_renderer(false).escape_html());
        QCOMPARE(create_renderer(true, QVariantMap{}).default_values().value(QStringLiteral("organization_address")),
                 QVariant(QString()));
    }

    // The shown column reads first name, last name and full name, separated by bars.
    void subscriberNames_data() {
        QTest::addColumn<QVariantMap>("subscriber");
        QTest::addColumn<QString>("shown");
        // The first word becomes the first name and the rest the last name. The double space is
        // swallowed at the split but kept in the full name.
        QTest::newRow("three words, no first name")
            << texts({{"name", "Mary  Ann Smith"}}) << "Mary|Ann Smith|Mary  Ann Smith";
        // With a first name given, the full name is not split, so M and S stand.
        QTest::newRow("given names stay")
            << texts({{"name", "Mary Ann Smith"}, {"first_name", "M"}, {"last_name", "S"}}) << "M|S|Mary Ann Smith";
        // Without a first name the full name is split, and a single word leaves nothing for the
        // last name: the given X is replaced by an empty string.
        QTest::newRow("one word replaces the last name")
            << texts({{"name", "Cher"}, {"last_name", "X"}}) << "Cher||Cher";
        QTest::newRow("empty first name counts as none")
            << texts({{"name", "Dana Reyes"}, {"first_name", ""}}) << "Dana|Reyes|Dana Reyes";
        // With no full name to split, the given last name stays, and the two absent names are
        // filled with empty text rather than left as tokens.
        QTest::newRow("no name") << texts({{"last_name", "Reyes"}}) << "|Reyes|";
        // Blanks hold no words, so both parts are empty, while the full name is printed untouched
        // as three spaces.
        QTest::newRow("blank name") << texts({{"name", "   "}}) << "||   ";
    }
    void subscriberNames() {
        QFETCH(QVariantMap, subscriber);
        QFETCH(QString, shown);
        const auto result = TemplateRenderer().render_for_subscriber(
            tmpl(QStringLiteral("{{first_name}}|{{last_name}}|{{name}}")), subscriber, {}, QStringLiteral("u"));
        QCOMPARE(result.html_body, shown);
    }

    void subscriberValues() {
        // Entries under custom_fields are reached through a custom_ prefix, so tier answers to
        // {{custom_tier}}. The number 3 checks that a value need not be a string.
        const QVariantMap subscriber{
            {QStringLiteral("email"), QStringLiteral("dana@example.org")},
            {QStringLiteral("custom_fields"),
             QVariantMap{{QStringLiteral("tier"), QStringLiteral("gold")}, {QStringLiteral("visits"), 3}}},
        };
        const QVariantMap organisation{{QStringLiteral("name"), QStringLiteral("Shelter")},
                                       {QStringLiteral("address"), QStringLiteral("1 Road")}};
        // year, unsubscribe_links and month have no source in the first call below and must come
        // back as missing.
        const QVariantMap t = tmpl(QStringLiteral("{{email}} {{custom_tier}} {{custom_visits}} {{organization_name}} "
                                                  "{{organization_address}} {{unsubscribe_url}} {{preferences_url}} "
                                                  "{{year}} {{unsubscribe_links}}"),
                                   QStringLiteral("{{month}}"));
        const TemplateRenderer renderer;

        // No preferences address is passed, so preferences_url falls back to the unsubscribe one.
        // The ampersand inside the address is escaped in both places.
        auto result = renderer.render_for_subscriber(t, subscriber, organisation, QStringLiteral("https://u?a=1&b=2"));
        QCOMPARE(result.html_body, QStringLiteral("dana@example.org gold 3 Shelter 1 Road https://u?a=1&amp;b=2 "
                                                  "https://u?a=1&amp;b=2 {{year}} {{unsubscribe_links}}"));
        QCOMPARE(asSet(result.missing_tokens), asSet(strings({"year", "unsubscribe_links", "month"})));

        // The last argument overrides what the subscriber supplies, so email becomes x, and it can
        // fill tokens that had no value, such as year. An empty preferences address falls back
        // just like an omitted one.
        result = renderer.render_for_subscriber(
            t, subscriber, organisation, QStringLiteral("u"), QString(),
            {{QStringLiteral("year"), 2026}, {QStringLiteral("email"), QStringLiteral("x")}});
        QVERIFY(result.html_body.startsWith(QStringLiteral("x gold")));
        QVERIFY(result.html_body.contains(QStringLiteral(" u u 2026 ")));

        // A given preferences address is used as it is. year is unfilled again, which shows that
        // the extra values of the previous call did not stay in the shared renderer.
        result = renderer.render_for_subscriber(t, subscriber, organisation, QStringLiteral("u"), QStringLiteral("p"));
        QVERIFY(result.html_body.contains(QStringLiteral(" u p {{year}}")));
    }

    // Errors and warnings are compared as ordered lists, so their sequence in a row matters;
    // tokens may stand in any order.
    void validation_data() {
        QTest::addColumn<QVariantMap>("templateMap");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::addColumn<QStringList>("tokens");

        const QString compliance = QStringLiteral("Missing compliance tokens (recommended): ");
        const QString noSubject = QStringLiteral("Template has no default subject line");
        const QString footer = QStringLiteral("{{unsubscribe_url}} {{organization_name}} {{organization_address}}");
        // Only the empty body is an error here. A missing subject and missing compliance tokens
        // are warnings, with the subject warning first.
        QTest::newRow("no body at all")
            << QVariantMap{} << false << QStringList{QStringLiteral("Template HTML body is empty")}
            << QStringList{noSubject,
                           compliance + QStringLiteral("unsubscribe_url, organization_name, organization_address")}
            << QStringList{};
        // A body of nothing but spaces, tabs and line breaks counts as empty.
        QTest::newRow("blank body")
            << tmpl(QStringLiteral(" \n\t "), QStringLiteral("S")) << false
            << QStringList{QStringLiteral("Template HTML body is empty")}
            << QStringList{compliance + QStringLiteral("unsubscribe_url, organization_name, organization_address")}
            << QStringList{};
        // first_name is in body and subject but listed once, and month is found in the subject
        // alone, which makes five tokens.
        QTest::newRow("complete") << tmpl(QStringLiteral("<p>{{first_name}}</p>") + footer,
                                          QStringLiteral("News {{month}} {{first_name}}"))
                                  << true << QStringList{} << QStringList{}
                                  << strings({"first_name", "unsubscribe_url", "organization_name",
                                              "organization_address", "month"});
        // The compliance check looks at the body alone: unsubscribe_url in the subject is listed
        // as a token and still reported as missing.
        QTest::newRow("compliance only in the subject")
            << tmpl(QStringLiteral("{{organization_name}} {{organization_address}}"),
                    QStringLiteral("{{unsubscribe_url}}"))
            << true << QStringList{} << QStringList{compliance + QStringLiteral("unsubscribe_url")}
            << strings({"organization_name", "organization_address", "unsubscribe_url"});
        // Two underscores are picked up as a token and then rejected as a name, so __ appears
        // among the tokens as well as in the error.
        QTest::newRow("underscores alone")
            << tmpl(QStringLiteral("{{__}} ") + footer, QStringLiteral("S")) << false
            << QStringList{QStringLiteral("Invalid token name: __")} << QStringList{}
            << strings({"__", "unsubscribe_url", "organization_name", "organization_address"});
        // Letters outside ASCII are valid in names, also when mixed with digits and underscores.
        QTest::newRow("other scripts") << tmpl(QStringLiteral("{{prénom_2}} {{名前}} ") + footer, QStringLiteral("S"))
                                       << true << QStringList{} << QStringList{}
                                       << strings({"prénom_2", "名前", "unsubscribe_url", "organization_name",
                                                   "organization_address"});
    }
    void validation() {
        QFETCH(QVariantMap, templateMap);
        QFETCH(bool, valid);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        QFETCH(QStringList, tokens);
        const ValidationResult result = TemplateRenderer().validate_template(templateMap);
        QCOMPARE(result.is_valid, valid);
        QCOMPARE(result.errors, errors);
        QCOMPARE(result.warnings, warnings);
        QCOMPARE(asSet(result.required_tokens), asSet(tokens));
        // The set comparison above hides repeats, so the size check is what proves that each token
        // is listed once.
        QCOMPARE(result.required_tokens.size(), tokens.size());
    }

    void validationOfARecordIsLogged() {
        // The summary is logged at DEBUG level, so the level has to be set before the validation
        // runs.
        setup_logging(QStringLiteral("DEBUG"));
        test::LogCapture log;
        // {{_}} supplies the single error and, with first_name, the count of two tokens expected
        // in the log line.
        const EmailTemplate record(QStringLiteral("Spring"), TemplateCategory::NEWSLETTER,
                                   QStringLiteral("{{first_name}} {{_}}"), QStringLiteral("Hi"));
        const ValidationResult result = TemplateRenderer().validate_template(record);
        QVERIFY(!result.is_valid);
        QVERIFY(
            log.contains(QStringLiteral("DEBUG - Template validation for 'Spring': valid=False, tokens=2, errors=1")));
        // A mapping without a name is logged as Unknown; its one error is the empty body.
        TemplateRenderer().validate_template(QVariantMap{});
        QVERIFY(log.contains(QStringLiteral("Template validation for 'Unknown': valid=False, tokens=0, errors=1")));
    }

    void previewOfAMapping() {
        // Mixes tokens that have sample values with event_name and subject_line, which have none
        // and appear as their own name in square brackets.
        const QVariantMap t = tmpl(QStringLiteral("{{first_name}} {{last_name}} <{{event_name}}> "
                                                  "{{organization_address}} {{unsubscribe_links}} {{button_text}}"),
                                   QStringLiteral("{{subject_line}} for {{name}}"));
        const auto escaped =
            TemplateRenderer().preview_render(t, {{QStringLiteral("first_name"), QStringLiteral("Zed")}});
        // Sample values and bracketed names together cover each token, so a preview of a mapping
        // reports nothing as missing.
        QVERIFY(escaped.is_complete());
        QVERIFY2(escaped.html_body.startsWith(QStringLiteral("Zed ")), qPrintable(escaped.html_body));
        QVERIFY(escaped.html_body.contains(QStringLiteral("<[event_name]>")));
        QVERIFY(escaped.html_body.contains(QStringLiteral("Click Here")));
        QVERIFY(escaped.subject.startsWith(QStringLiteral("[subject_line] for ")));
        // The sample address keeps its bare line break; the sample links block shows as text when escaping.
        const QString address = escaped.html_body.section(QLatin1Char('>'), 1).section(QStringLiteral(" &lt;p"), 0, 0);
        // The address was cut out between the first > in the body, which closes <[event_name]>,
        // and the escaped start of the links block. This relies on values being escaped, so that
        // none brings in an earlier >.
        QVERIFY2(address.contains(QLatin1Char('\n')) && !address.contains(QLatin1Char('<')), qPrintable(address));
        QVERIFY(escaped.html_body.contains(QStringLiteral("&lt;p style=&quot;font-size: 12px; color: #888888;")));

        // With escaping off the links block arrives as real markup, so its exact text can be
        // checked.
        const auto raw = TemplateRenderer(false).preview_render(t);
        QVERIFY(raw.html_body.contains(QStringLiteral(
            "<p style=\"font-size: 12px; color: #888888; margin: 0;\"><a href=\"#unsubscribe\" style=\"color: "
            "#888888; text-decoration: underline;\">Unsubscribe</a></p>")));
        // The sample footer is the one the send fills: no second link that would unsubscribe as well.
        QVERIFY(!raw.html_body.contains(QStringLiteral("Update Preferences")));
        // Takes the second word of the body, which is the last name as long as the sample first
        // name is a single word.
        const QString lastName = raw.html_body.section(QLatin1Char(' '), 1, 1);
        QVERIFY(!lastName.isEmpty());
        // The sample full name must equal the sample first and last names joined by a space, so
        // that a preview shows one consistent person.
        QCOMPARE(raw.subject, QStringLiteral("[subject_line] for ") + raw.html_body.section(QLatin1Char(' '), 0, 0) +
                                  QLatin1Char(' ') + lastName);
    }

    // A record's preview fills the tokens of its body only; one found only in the subject stays as typed.
    void previewOfARecord() {
        const EmailTemplate record(QStringLiteral("R"), TemplateCategory::UPDATE, QStringLiteral("<p>{{headline}}</p>"),
                                   QStringLiteral("{{teaser}}"));
        const auto result = TemplateRenderer().preview_render(record);
        QCOMPARE(result.html_body, QStringLiteral("<p>[headline]</p>"));
        QCOMPARE(result.subject, QStringLiteral("{{teaser}}"));
        QCOMPARE(result.missing_tokens, QStringList{QStringLiteral("teaser")});
    }

    void extractTokens() {
        // The repeated a counts once. Single braces, inner spaces and a hyphen each keep text from
        // being a token, while {{{f}}} still yields f from its inner pair.
        const QStringList tokens =
            TemplateRenderer().extract_tokens(QStringLiteral("{{a}} {{b}} {{a}} {single} {{ c }} {{d-e}} {{{f}}}"));
        QCOMPARE(asSet(tokens), asSet(strings({"a", "b", "f"})));
        QCOMPARE(tokens.size(), 3);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in this source
// file; without it the meta-object code would be missing at link time.
QTEST_MAIN(TestTemplateRenderer)
#include "test_template_renderer.moc"
