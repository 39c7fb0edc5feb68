#pragma once

#include "models/base.h"
#include "models/enums.h"
#include "models/schema.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace vonnel {

// A stored e-mail template with personalisation tokens.
class EmailTemplate : public RecordBase {
public:
    static constexpr const char* TABLE = "email_templates";
    static constexpr const char* CLASS_NAME = "EmailTemplate";

    EmailTemplate() = default;
    // Validates each value (throws InvalidArgument).
    EmailTemplate(const QString& name, TemplateCategory category, const QString& html_body,
                  const QString& subject_template = QString());

    const QString& name() const { return m_name; }
    // Trims; throws "Template name is required" or "Template name must be 255 characters or less".
    void set_name(const QString& name);
    const QString& category() const { return m_category; }
    void set_category(TemplateCategory category) { m_category = toString(category); }
    // Throws "Invalid category: {category}. Valid values: [...]".
    void set_category(const QString& category);
    const std::optional<QString>& description() const { return m_description; }
    void set_description(std::optional<QString> description) { m_description = std::move(description); }
    const QString& subject_template() const { return m_subject_template; }
    // It becomes campaigns' subjects: throws the header rule's "Subject must not contain ...".
    void set_subject_template(const QString& subject);
    const std::optional<QString>& preview_text() const { return m_preview_text; }
    void set_preview_text(std::optional<QString> text) { m_preview_text = std::move(text); }
    const QString& html_body() const { return m_html_body; }
    // Stored unchanged; throws "HTML body is required" for a blank body.
    void set_html_body(const QString& body);
    const std::optional<QString>& thumbnail_path() const { return m_thumbnail_path; }
    void set_thumbnail_path(std::optional<QString> path) { m_thumbnail_path = std::move(path); }
    bool is_builtin() const { return m_is_builtin; }
    void set_is_builtin(bool builtin) { m_is_builtin = builtin; }
    bool is_active() const { return m_is_active; }
    void set_is_active(bool active) { m_is_active = active; }

    TemplateCategory get_category() const;
    QString get_category_display() const;
    QStringList get_personalization_tokens() const;
    // Replaces "{{name}}" for each entry in the given order; values are not escaped.
    QString render(const RecordDict& values) const;
    QString render_subject(const RecordDict& values) const;
    EmailTemplate clone(const QString& new_name) const;
    RecordDict to_dict() const;

    QString str() const;
    QString readable() const;

    static const QStringList& columns();
    SqlParams columnValues() const;
    static EmailTemplate fromRow(const Query& q);
    static void deleteChildren(Session&, qint64) {}
    static TableSchema schema();

private:
    QString m_name;
    QString m_category;
    std::optional<QString> m_description;
    QString m_subject_template;
    std::optional<QString> m_preview_text;
    QString m_html_body;
    std::optional<QString> m_thumbnail_path;
    bool m_is_builtin = false;
    bool m_is_active = true;
};

} // namespace vonnel
