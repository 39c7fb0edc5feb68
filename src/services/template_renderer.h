#pragma once

#include "services/render_result.h"
#include "services/validation_result.h"
#include "utils/logging.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace vonnel {

class EmailTemplate;

// Fills {{token}} placeholders in an e-mail template, checks templates and renders previews with sample data.
// A template is an EmailTemplate record or a mapping with the keys "html_body", "subject_template",
// "preview_text" and "name" (absent body or subject: empty; absent preview: none; absent name: "Unknown").
class TemplateRenderer {
public:
    // Letters and digits of any script and underscores between double braces.
    static const QRegularExpression& TOKEN_PATTERN();

    explicit TemplateRenderer(bool escape_html = true, QVariantMap default_values = {});

    bool escape_html() const { return m_escape_html; }
    const QVariantMap& default_values() const { return m_default_values; }

    // The distinct token names, in order of first appearance.
    QStringList extract_tokens(const QString& content) const;

    ValidationResult validate_template(const EmailTemplate& tmpl) const;
    ValidationResult validate_template(const QVariantMap& tmpl) const;

    // Defaults overlaid by the personalisations fill body, subject and preview text; a non-empty
    // subject_override replaces the template's subject.
    RenderResult render(const EmailTemplate& tmpl, const QVariantMap& personalizations = {},
                        const std::optional<QString>& subject_override = std::nullopt) const;
    RenderResult render(const QVariantMap& tmpl, const QVariantMap& personalizations = {},
                        const std::optional<QString>& subject_override = std::nullopt) const;

    // subscriber_data: "name", "first_name", "last_name", "email" and a "custom_fields" map (each entry becomes
    // the token custom_<key>); organization_data: "name" and "address".
    RenderResult render_for_subscriber(const EmailTemplate& tmpl, const QVariantMap& subscriber_data,
                                       const QVariantMap& organization_data, const QString& unsubscribe_url,
                                       const std::optional<QString>& preferences_url = std::nullopt,
                                       const QVariantMap& additional_tokens = {}) const;
    RenderResult render_for_subscriber(const QVariantMap& tmpl, const QVariantMap& subscriber_data,
                                       const QVariantMap& organization_data, const QString& unsubscribe_url,
                                       const std::optional<QString>& preferences_url = std::nullopt,
                                       const QVariantMap& additional_tokens = {}) const;

    // Sample values (overlaid by sample_data) for the common tokens, "[name]" for every other token.
    RenderResult preview_render(const EmailTemplate& tmpl, const QVariantMap& sample_data = {}) const;
    RenderResult preview_render(const QVariantMap& tmpl, const QVariantMap& sample_data = {}) const;

    // Replaces each token that has a value (escaped when escaping is on) and adds the names of the others to
    // missing. Inserted values are not searched for further tokens.
    QString _replace_tokens(const QString& content, const QVariantMap& values, QStringList& missing) const;

private:
    struct Fields {
        QString name;
        QString html_body;
        QString subject_template;
        std::optional<QString> preview_text;
    };
    static Fields fieldsOf(const EmailTemplate& tmpl);
    static Fields fieldsOf(const QVariantMap& tmpl);
    ValidationResult validateFields(const Fields& fields) const;
    RenderResult renderFields(const Fields& fields, const QVariantMap& personalizations,
                              const std::optional<QString>& subject_override) const;
    RenderResult renderForSubscriber(const Fields& fields, const QVariantMap& subscriber_data,
                                     const QVariantMap& organization_data, const QString& unsubscribe_url,
                                     const std::optional<QString>& preferences_url,
                                     const QVariantMap& additional_tokens) const;
    RenderResult previewFields(const Fields& fields, const QStringList& tokens, const QVariantMap& sample_data) const;

    bool m_escape_html;
    QVariantMap m_default_values;
    Logger m_log;
};

// A renderer whose defaults are the organisation's "name" and "address" (empty when absent) when one is given.
TemplateRenderer create_renderer(bool escape_html = true,
                                 const std::optional<QVariantMap>& default_organization = std::nullopt);

} // namespace vonnel
