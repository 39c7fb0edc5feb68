/*
 * Holds e-mail templates, fills in their tokens and maps them to database rows. Values set by
 * callers are checked in the setters, while a stored row is copied straight into the fields, so a
 * row may carry a category that no member matches. The column list, the value list and the row
 * indices share one order and must change together.
 */
#include "models/email_template.h"

#include "models/json_text.h"
#include "utils/header_text.h"
#include "utils/invalid_argument.h"

#include <QRegularExpression>

namespace vonnel {

namespace {
// How a map value reads inside rendered text.
QString valueText(const QVariant& v) {
    // Only a QString goes into the text as it is. Other types, such as numbers or lists, take the
    // form repr_value gives them.
    const int type = v.metaType().id();
    if (type == QMetaType::QString)
        return v.toString();
    return repr_value(v);
}
} // namespace

EmailTemplate::EmailTemplate(const QString& name, TemplateCategory category, const QString& html_body,
                             const QString& subject_template)
    : m_category(toString(category)) {
    // The body runs the checks in the order name, HTML body, subject, so the first bad argument
    // decides the error. The category arrives as a member and needs no check of its text.
    set_name(name);
    set_html_body(html_body);
    set_subject_template(subject_template);
}

void EmailTemplate::set_subject_template(const QString& subject) {
    // Runs before the assignment, so a refused subject leaves the previous one in place.
    require_header_value(QStringLiteral("Subject"), subject);
    m_subject_template = subject;
}

void EmailTemplate::set_name(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw InvalidArgument(QStringLiteral("Template name is required"));
    // Measured after trimming, so 255 letters with a space at each end are accepted. The limit
    // equals the width of the name column.
    if (charCount(trimmed) > 255)
        throw InvalidArgument(QStringLiteral("Template name must be 255 characters or less"));
    m_name = trimmed;
}

void EmailTemplate::set_category(const QString& category) {
    // The stored text is expected, not the display name: "thank_you" is accepted and "Thank You"
    // is refused.
    if (!enumFromString<TemplateCategory>(category))
        throw InvalidArgument(QStringLiteral("Invalid category: %1. Valid values: %2")
                                  .arg(category, formatValueList(enumValues<TemplateCategory>())));
    m_category = category;
}

void EmailTemplate::set_html_body(const QString& body) {
    if (body.trimmed().isEmpty())
        throw InvalidArgument(QStringLiteral("HTML body is required"));
    m_html_body = body;
}

TemplateCategory EmailTemplate::get_category() const {
    // Throws InvalidArgument when the text names no member, which can happen for a row loaded as
    // it stood or a template whose category was never set.
    return enumFromStoredText<TemplateCategory>(m_category);
}

QString EmailTemplate::get_category_display() const {
    // An unknown category is shown by its raw text, so to_dict and readable work where
    // get_category would throw.
    return template_category_display_name(m_category).value_or(m_category);
}

QStringList EmailTemplate::get_personalization_tokens() const {
    // The braces must touch the name, and the name may hold ASCII letters, digits and underscores
    // only, so "{{ name }}" with inner spaces is not found.
    static const QRegularExpression token(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));
    QStringList names;
    // Only the HTML body is searched. Tokens used solely in the subject are not listed.
    auto it = token.globalMatch(m_html_body);
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        // Keeps the first appearance of each name, so "{{b}} {{a}} {{b}}" gives b, then a.
        if (!names.contains(name))
            names << name;
    }
    return names;
}

namespace {
// Works on its own copy of the text, so the template stays unchanged. Each entry is replaced over
// the result of the one before: with a = "{{b}}" followed by b = "x", "{{a}}" ends as "x", while
// in the reverse order it ends as "{{b}}". Tokens without an entry stay in the text.
QString renderText(QString text, const RecordDict& values) {
    for (const auto& [name, value] : values)
        text.replace(QStringLiteral("{{") + name + QStringLiteral("}}"), valueText(value));
    return text;
}
} // namespace

QString EmailTemplate::render(const RecordDict& values) const {
    return renderText(m_html_body, values);
}

QString EmailTemplate::render_subject(const RecordDict& values) const {
    return renderText(m_subject_template, values);
}

// Name, category and body pass through their setters again, so copying a row with an unknown
// category throws. The id and timestamps are not copied, and the copy is active and not built in,
// whatever the source was.
EmailTemplate EmailTemplate::clone(const QString& new_name) const {
    EmailTemplate t;
    t.set_name(new_name);
    t.set_category(m_category);
    t.m_description = m_description;
    t.m_subject_template = m_subject_template;
    t.m_preview_text = m_preview_text;
    t.set_html_body(m_html_body);
    t.m_thumbnail_path = m_thumbnail_path;
    t.m_is_builtin = false;
    t.m_is_active = true;
    return t;
}

// The display name and the token list are worked out on each call and have no column, so they
// follow the current category and body.
RecordDict EmailTemplate::to_dict() const {
    return {
        {QStringLiteral("id"), toDictValue(id)},
        {QStringLiteral("name"), toDictValue(m_name)},
        {QStringLiteral("category"), toDictValue(m_category)},
        {QStringLiteral("category_display"), get_category_display()},
        {QStringLiteral("description"), toDictValue(m_description)},
        {QStringLiteral("subject_template"), toDictValue(m_subject_template)},
        {QStringLiteral("preview_text"), toDictValue(m_preview_text)},
        {QStringLiteral("html_body"), toDictValue(m_html_body)},
        {QStringLiteral("thumbnail_path"), toDictValue(m_thumbnail_path)},
        {QStringLiteral("is_builtin"), toDictValue(m_is_builtin)},
        {QStringLiteral("is_active"), toDictValue(m_is_active)},
        {QStringLiteral("tokens"), get_personalization_tokens()},
        {QStringLiteral("created_at"), toDictValue(created_at)},
        {QStringLiteral("updated_at"), toDictValue(updated_at)},
    };
}

QString EmailTemplate::str() const {
    // The texts are filled in one pass, so a name containing "%3" is shown unchanged.
    return QStringLiteral("<EmailTemplate(id=%1, name='%2', category='%3')>").arg(reprOpt(id), m_name, m_category);
}

QString EmailTemplate::readable() const {
    return QStringLiteral("%1 (%2)").arg(m_name, get_category_display());
}

const QStringList& EmailTemplate::columns() {
    static const QStringList cols = {QStringLiteral("name"),           QStringLiteral("category"),
                                     QStringLiteral("description"),    QStringLiteral("subject_template"),
                                     QStringLiteral("preview_text"),   QStringLiteral("html_body"),
                                     QStringLiteral("thumbnail_path"), QStringLiteral("is_builtin"),
                                     QStringLiteral("is_active")};
    return cols;
}

SqlParams EmailTemplate::columnValues() const {
    // Must keep the order of columns(), as nothing but position links a value to its column.
    return {toSql(m_name),         toSql(m_category),  toSql(m_description),    toSql(m_subject_template),
            toSql(m_preview_text), toSql(m_html_body), toSql(m_thumbnail_path), toSql(m_is_builtin),
            toSql(m_is_active)};
}

EmailTemplate EmailTemplate::fromRow(const Query& q) {
    EmailTemplate t;
    t.m_name = q.toText(0);
    t.m_category = q.toText(1);
    t.m_description = q.toOptText(2);
    t.m_subject_template = q.toText(3);
    t.m_preview_text = q.toOptText(4);
    t.m_html_body = q.toText(5);
    t.m_thumbnail_path = q.toOptText(6);
    t.m_is_builtin = q.toBool(7);
    t.m_is_active = q.toBool(8);
    // Nine columns at indices 0 to 8 come first, so the base class fields start at 9.
    t.readCommon(q, 9);
    return t;
}

// The unique index on name means a clone can be stored only under a name no other template has.
TableSchema EmailTemplate::schema() {
    return {QStringLiteral("email_templates"),
            QStringLiteral("CREATE TABLE email_templates (\n"
                           "\tname VARCHAR(255) NOT NULL, \n"
                           "\tcategory VARCHAR(50) NOT NULL, \n"
                           "\tdescription TEXT, \n"
                           "\tsubject_template VARCHAR(998) NOT NULL, \n"
                           "\tpreview_text VARCHAR(255), \n"
                           "\thtml_body TEXT NOT NULL, \n"
                           "\tthumbnail_path VARCHAR(500), \n"
                           "\tis_builtin BOOLEAN NOT NULL, \n"
                           "\tis_active BOOLEAN NOT NULL, \n"
                           "\tid INTEGER NOT NULL, \n"
                           "\tcreated_at DATETIME NOT NULL, \n"
                           "\tupdated_at DATETIME NOT NULL, \n"
                           "\tPRIMARY KEY (id)\n"
                           ")"),
            {QStringLiteral("CREATE INDEX idx_templates_category_active ON email_templates (category, is_active)"),
             QStringLiteral("CREATE UNIQUE INDEX ix_email_templates_name ON email_templates (name)"),
             QStringLiteral("CREATE INDEX ix_email_templates_category ON email_templates (category)"),
             QStringLiteral("CREATE INDEX ix_email_templates_is_active ON email_templates (is_active)")}};
}

} // namespace vonnel
