/*
 * Fills double-brace tokens in a template's body, subject and preview text, checks templates and
 * renders previews. Each public entry point takes either an EmailTemplate or a map and first
 * reduces it to Fields, so that both kinds run through the same code. Subscriber rendering and
 * previews only assemble a value map and hand it to renderFields(), which lays it over the default
 * values and calls _replace_tokens() for each text. The escape setting and the defaults come from
 * the constructor and are only read afterwards.
 */
#include "services/template_renderer.h"

#include "models/email_template.h"
#include "utils/html_escape.h"

namespace vonnel {

namespace {

// Keeps the order of first appearance, which a set would lose; the lists are short enough for a
// linear search.
void addDistinct(QStringList& list, const QStringList& names) {
    for (const auto& name : names)
        if (!list.contains(name))
            list << name;
}

QString text(const QVariantMap& map, const QString& key) {
    return map.value(key).toString();
}

} // namespace

// A name is one or more word characters directly between the braces: {{first_name}} matches, while
// {{ first_name }} with blanks inside is ordinary text. The Unicode option lets \w take letters of
// other scripts as well. Extraction and replacement share this pattern, so they agree on what a
// token is.
const QRegularExpression& TemplateRenderer::TOKEN_PATTERN() {
    static const QRegularExpression pattern(QStringLiteral("\\{\\{(\\w+)\\}\\}"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

TemplateRenderer::TemplateRenderer(bool escape_html, QVariantMap default_values)
    : m_escape_html(escape_html), m_default_values(std::move(default_values)),
      m_log(get_logger("vonnel_app.services.template_renderer")) {}

QStringList TemplateRenderer::extract_tokens(const QString& content) const {
    QStringList names;
    auto it = TOKEN_PATTERN().globalMatch(content);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        if (!names.contains(name))
            names << name;
    }
    return names;
}

TemplateRenderer::Fields TemplateRenderer::fieldsOf(const EmailTemplate& tmpl) {
    return {tmpl.name(), tmpl.html_body(), tmpl.subject_template(), tmpl.preview_text()};
}

TemplateRenderer::Fields TemplateRenderer::fieldsOf(const QVariantMap& tmpl) {
    Fields fields;
    // "Unknown" stands in only when the key is absent; a name that is present but empty stays
    // empty. Of the shared steps, only the validation log uses it.
    fields.name =
        tmpl.contains(QStringLiteral("name")) ? text(tmpl, QStringLiteral("name")) : QStringLiteral("Unknown");
    fields.html_body = text(tmpl, QStringLiteral("html_body"));
    fields.subject_template = text(tmpl, QStringLiteral("subject_template"));
    const QVariant preview = tmpl.value(QStringLiteral("preview_text"));
    // A missing or null preview text leaves the optional unset instead of turning into an empty
    // string.
    if (preview.isValid() && !preview.isNull())
        fields.preview_text = preview.toString();
    return fields;
}

// Copies the text between matches and puts values in place of known tokens. An unknown token is
// noted once in missing and left standing, because last is not moved and the next copy takes it
// along. With name set to "Ana", "Hi {{name}}, {{x}}!" matches at 3 to 11, so last becomes 11; x
// is unknown, and the tail from 11 is added, giving "Hi Ana, {{x}}!". Matching runs over content,
// not result, so tokens inside a value are not filled.
QString TemplateRenderer::_replace_tokens(const QString& content, const QVariantMap& values,
                                          QStringList& missing) const {
    QString result;
    result.reserve(content.size());
    qsizetype last = 0;
    auto it = TOKEN_PATTERN().globalMatch(content);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString name = match.captured(1);
        const auto found = values.constFind(name);
        // Presence of the key decides, not its content: an empty or null value fills as empty text
        // and is not reported missing.
        if (found == values.constEnd()) {
            if (!missing.contains(name))
                missing << name;
            continue;
        }
        result += QStringView(content).mid(last, match.capturedStart() - last);
        const QString value = found->toString();
        result += m_escape_html ? escapeHtml(value) : value;
        last = match.capturedEnd();
    }
    result += QStringView(content).mid(last);
    return result;
}

// Only errors, an empty body or a bad token name, make a template invalid; a missing subject or
// compliance token gives a warning and leaves is_valid true. The preview text is not examined. A
// body with {{name}} and a subject with {{first_name}} {{name}} give the required tokens name,
// first_name.
ValidationResult TemplateRenderer::validateFields(const Fields& fields) const {
    ValidationResult result;
    if (fields.html_body.trimmed().isEmpty())
        result.errors << QStringLiteral("Template HTML body is empty");
    if (fields.subject_template.isEmpty())
        result.warnings << QStringLiteral("Template has no default subject line");

    const QStringList bodyTokens = extract_tokens(fields.html_body);
    result.required_tokens = bodyTokens;
    addDistinct(result.required_tokens, extract_tokens(fields.subject_template));

    // Looked up among the body's tokens alone, so an organization_name that appears only in the
    // subject still gives the warning.
    QStringList missingCompliance;
    for (const char* token : {"unsubscribe_url", "organization_name", "organization_address"})
        if (!bodyTokens.contains(QLatin1String(token)))
            missingCompliance << QLatin1String(token);
    if (!missingCompliance.isEmpty())
        result.warnings << QStringLiteral("Missing compliance tokens (recommended): ") +
                               missingCompliance.join(QStringLiteral(", "));

    for (const auto& token : result.required_tokens) {
        // Underscores are allowed but do not make a name by themselves: first_name is checked as
        // "firstname" and passes, while a token of underscores alone becomes empty and is an
        // error.
        const QString bare = QString(token).remove(QLatin1Char('_'));
        const bool alphanumeric =
            !bare.isEmpty() && std::all_of(bare.cbegin(), bare.cend(), [](QChar c) { return c.isLetterOrNumber(); });
        if (!alphanumeric)
            result.errors << QStringLiteral("Invalid token name: %1").arg(token);
    }

    result.is_valid = result.errors.isEmpty();
    m_log->debug("Template validation for '{}': valid={}, tokens={}, errors={}", fields.name,
                 result.is_valid ? "True" : "False", result.required_tokens.size(), result.errors.size());
    return result;
}

ValidationResult TemplateRenderer::validate_template(const EmailTemplate& tmpl) const {
    return validateFields(fieldsOf(tmpl));
}

ValidationResult TemplateRenderer::validate_template(const QVariantMap& tmpl) const {
    return validateFields(fieldsOf(tmpl));
}

RenderResult TemplateRenderer::renderFields(const Fields& fields, const QVariantMap& personalizations,
                                            const std::optional<QString>& subject_override) const {
    QVariantMap values = m_default_values;
    // Inserting a map overwrites equal keys, so the caller's values win over the defaults.
    values.insert(personalizations);

    // An empty override counts as none and falls back to the template's own subject.
    const QString subject =
        subject_override && !subject_override->isEmpty() ? *subject_override : fields.subject_template;

    RenderResult result;
    // One list goes through all three replacements, so a token unknown in both body and subject is
    // reported once, in the order first met.
    QStringList missing;
    result.html_body = _replace_tokens(fields.html_body, values, missing);
    result.subject = _replace_tokens(subject, values, missing);
    if (fields.preview_text && !fields.preview_text->isEmpty())
        result.preview_text = _replace_tokens(*fields.preview_text, values, missing);
    result.missing_tokens = missing;
    if (!missing.isEmpty())
        result.warnings << QStringLiteral("Missing personalizations: ") + missing.join(QStringLiteral(", "));
    return result;
}

RenderResult TemplateRenderer::render(const EmailTemplate& tmpl, const QVariantMap& personalizations,
                                      const std::optional<QString>& subject_override) const {
    return renderFields(fieldsOf(tmpl), personalizations, subject_override);
}

RenderResult TemplateRenderer::render(const QVariantMap& tmpl, const QVariantMap& personalizations,
                                      const std::optional<QString>& subject_override) const {
    return renderFields(fieldsOf(tmpl), personalizations, subject_override);
}

// Builds the standard tokens from the subscriber and organisation maps, then adds custom fields
// and the additional tokens. The standard keys are put in even when their source is absent, so
// they fill as empty text, are not reported missing and take precedence over the renderer's
// defaults.
RenderResult TemplateRenderer::renderForSubscriber(const Fields& fields, const QVariantMap& subscriber_data,
                                                   const QVariantMap& organization_data, const QString& unsubscribe_url,
                                                   const std::optional<QString>& preferences_url,
                                                   const QVariantMap& additional_tokens) const {
    const QString name = text(subscriber_data, QStringLiteral("name"));
    QString firstName = text(subscriber_data, QStringLiteral("first_name"));
    QString lastName = text(subscriber_data, QStringLiteral("last_name"));
    if (firstName.isEmpty() && !name.isEmpty()) {
        // A name of blanks alone has no first word: the names stay as given.
        const QStringList words = name.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty()) {
            // Reached only without a first name of its own. Both parts then come from the full
            // name, replacing a last name that was given: "Ana Maria Silva" yields "Ana" and
            // "Maria Silva".
            firstName = words.first();
            lastName = words.mid(1).join(QLatin1Char(' '));
        }
    }

    QVariantMap values{
        {QStringLiteral("name"), name},
        {QStringLiteral("first_name"), firstName},
        {QStringLiteral("last_name"), lastName},
        {QStringLiteral("email"), text(subscriber_data, QStringLiteral("email"))},
        {QStringLiteral("organization_name"), text(organization_data, QStringLiteral("name"))},
        {QStringLiteral("organization_address"), text(organization_data, QStringLiteral("address"))},
        {QStringLiteral("unsubscribe_url"), unsubscribe_url},
        {QStringLiteral("preferences_url"),
         preferences_url && !preferences_url->isEmpty() ? *preferences_url : unsubscribe_url},
    };
    const QVariantMap custom = subscriber_data.value(QStringLiteral("custom_fields")).toMap();
    // The prefix keeps custom fields apart from the standard tokens: a field "email" is filled by
    // {{custom_email}} and leaves {{email}} alone.
    for (auto it = custom.cbegin(); it != custom.cend(); ++it)
        values.insert(QStringLiteral("custom_") + it.key(), it.value().toString());
    // Inserted last, so an additional token replaces a standard or custom one of the same name.
    values.insert(additional_tokens);
    return renderFields(fields, values, std::nullopt);
}

RenderResult TemplateRenderer::render_for_subscriber(const EmailTemplate& tmpl, const QVariantMap& subscriber_data,
                                                     const QVariantMap& organization_data,
                                                     const QString& unsubscribe_url,
                                                     const std::optional<QString>& preferences_url,
                                                     const QVariantMap& additional_tokens) const {
    return renderForSubscriber(fieldsOf(tmpl), subscriber_data, organization_data, unsubscribe_url, preferences_url,
                               additional_tokens);
}

RenderResult TemplateRenderer::render_for_subscriber(const QVariantMap& tmpl, const QVariantMap& subscriber_data,
                                                     const QVariantMap& organization_data,
                                                     const QString& unsubscribe_url,
                                                     const std::optional<QString>& preferences_url,
                                                     const QVariantMap& additional_tokens) const {
    return renderForSubscriber(fieldsOf(tmpl), subscriber_data, organization_data, unsubscribe_url, preferences_url,
                               additional_tokens);
}

// Values are layered: built-in samples first, then the caller's sample data over them, then a
// placeholder for each listed token that still has none. The token list comes from the caller
// because an EmailTemplate supplies its own, while for a map it is extracted from the texts.
RenderResult TemplateRenderer::previewFields(const Fields& fields, const QStringList& tokens,
                                             const QVariantMap& sample_data) const {
    QVariantMap values{
        {QStringLiteral("name"), QStringLiteral("Jane Smith")},
        {QStringLiteral("first_name"), QStringLiteral("Jane")},
        {QStringLiteral("last_name"), QStringLiteral("Smith")},
        {QStringLiteral("email"), QStringLiteral("jane.smith@example.com")},
        {QStringLiteral("organization_name"), QStringLiteral("Sample Nonprofit Organization")},
        {QStringLiteral("organization_address"), QStringLiteral("123 Main Street\nAnytown, ST 12345")},
        {QStringLiteral("unsubscribe_url"), QStringLiteral("#unsubscribe")},
        {QStringLiteral("preferences_url"), QStringLiteral("#preferences")},
        {QStringLiteral("unsubscribe_links"),
         // One link, as the send fills it.
         QStringLiteral("<p style=\"font-size: 12px; color: #888888; margin: 0;\">"
                        "<a href=\"#unsubscribe\" style=\"color: #888888; text-decoration: underline;\">Unsubscribe</a>"
                        "</p>")},
        {QStringLiteral("button_url"), QStringLiteral("#button")},
        {QStringLiteral("button_text"), QStringLiteral("Click Here")},
    };
    values.insert(sample_data);
    // A listed token without a sample shows its name, {{gift_total}} as [gift_total], and so does
    // not count as missing in the result.
    for (const auto& token : tokens)
        if (!values.contains(token))
            values.insert(token, QStringLiteral("[%1]").arg(token));
    return renderFields(fields, values, std::nullopt);
}

RenderResult TemplateRenderer::preview_render(const EmailTemplate& tmpl, const QVariantMap& sample_data) const {
    return previewFields(fieldsOf(tmpl), tmpl.get_personalization_tokens(), sample_data);
}

RenderResult TemplateRenderer::preview_render(const QVariantMap& tmpl, const QVariantMap& sample_data) const {
    const Fields fields = fieldsOf(tmpl);
    // The line break keeps the two texts apart: a body ending in "{{na" and a subject starting
    // with "me}}" would otherwise join into a token that neither holds.
    return previewFields(fields, extract_tokens(fields.html_body + QLatin1Char('\n') + fields.subject_template),
                         sample_data);
}

// Turns the organisation's "name" and "address" into default values for the matching tokens; a key
// absent from the map becomes an empty default. Without an organisation there are no defaults, so
// render() reports these tokens as missing unless the caller passes them.
TemplateRenderer create_renderer(bool escape_html, const std::optional<QVariantMap>& default_organization) {
    QVariantMap defaults;
    if (default_organization) {
        defaults.insert(QStringLiteral("organization_name"), text(*default_organization, QStringLiteral("name")));
        defaults.insert(QStringLiteral("organization_address"), text(*default_organization, QStringLiteral("address")));
    }
    return TemplateRenderer(escape_html, defaults);
}

} // namespace vonnel
