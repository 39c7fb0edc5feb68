/*
 * Finds, creates, copies and switches on or off the templates in the email_templates table. The
 * overloads taking a TemplateCategory turn it into its stored text and call the text version, so
 * each query and insert exists once. Changes work on record values: a record is built or loaded,
 * altered in memory and then written through the session at once. Built-in and custom look-ups,
 * the look-up by name and the name check also see inactive templates; search and the category
 * counts see active ones only.
 */
#include "repositories/email_template_repository.h"

#include "utils/invalid_argument.h"

namespace vonnel {

EmailTemplateRepository::EmailTemplateRepository(Session& session)
    : BaseRepository<EmailTemplate>(session), m_moduleLogger(get_logger("vonnel_app.repositories.email_template")) {}

std::optional<EmailTemplate> EmailTemplateRepository::get_by_name(const QString& name) const {
    static const std::string sql = selectSql() + " WHERE name = ?";
    return one(sql.c_str(), {toSql(name)});
}

std::vector<EmailTemplate> EmailTemplateRepository::get_by_category(TemplateCategory category, bool active_only) const {
    return get_by_category(toString(category), active_only);
}

std::vector<EmailTemplate> EmailTemplateRepository::get_by_category(const QString& category, bool active_only) const {
    // Both texts are built at the first call, whichever is used, and active_only then just picks
    // one. The default leaves inactive templates out.
    static const std::string all = selectSql() + " WHERE category = ? ORDER BY name";
    static const std::string active = selectSql() + " WHERE category = ? AND is_active = 1 ORDER BY name";
    return list(active_only ? active.c_str() : all.c_str(), {toSql(category)});
}

std::vector<EmailTemplate> EmailTemplateRepository::get_active() const {
    static const std::string sql = selectSql() + " WHERE is_active = 1 ORDER BY category, name";
    return list(sql.c_str());
}

std::vector<EmailTemplate> EmailTemplateRepository::get_builtin() const {
    static const std::string sql = selectSql() + " WHERE is_builtin = 1 ORDER BY category, name";
    return list(sql.c_str());
}

std::vector<EmailTemplate> EmailTemplateRepository::get_custom() const {
    static const std::string sql = selectSql() + " WHERE is_builtin = 0 ORDER BY category, name";
    return list(sql.c_str());
}

std::vector<EmailTemplate> EmailTemplateRepository::search(const QString& query,
                                                           std::optional<QString> category) const {
    // An empty query becomes "%%", which matches any text that is not NULL, so it lists the active
    // templates instead of none.
    const QString pattern = QLatin1Char('%') + query + QLatin1Char('%');
    // The numbered placeholder ?1 occurs twice but takes one value, so the pattern is bound once.
    // The brackets matter: AND binds tighter than OR, and without them a match in the description
    // would bring in inactive templates. A NULL description does not match, which leaves the
    // decision to the name.
    static const std::string any =
        selectSql() + " WHERE is_active = 1 AND (name LIKE ?1 OR description LIKE ?1) ORDER BY name";
    static const std::string inCategory =
        selectSql() + " WHERE is_active = 1 AND (name LIKE ?1 OR description LIKE ?1) AND category = ?2 ORDER BY name";
    if (category)
        return list(inCategory.c_str(), {toSql(pattern), toSql(*category)});
    return list(any.c_str(), {toSql(pattern)});
}

std::vector<EmailTemplate> EmailTemplateRepository::search(const QString& query, TemplateCategory category) const {
    return search(query, toString(category));
}

EmailTemplate EmailTemplateRepository::create_template(const QString& name, TemplateCategory category,
                                                       const QString& html_body, const QString& subject_template,
                                                       std::optional<QString> description,
                                                       std::optional<QString> preview_text, bool is_builtin) {
    return create_template(name, toString(category), html_body, subject_template, std::move(description),
                           std::move(preview_text), is_builtin);
}

EmailTemplate EmailTemplateRepository::create_template(const QString& name, const QString& category,
                                                       const QString& html_body, const QString& subject_template,
                                                       std::optional<QString> description,
                                                       std::optional<QString> preview_text, bool is_builtin) {
    EmailTemplate tpl;
    tpl.set_name(name);
    tpl.set_category(category);
    tpl.set_html_body(html_body);
    tpl.set_subject_template(subject_template);
    tpl.set_description(std::move(description));
    tpl.set_preview_text(std::move(preview_text));
    tpl.set_is_builtin(is_builtin);
    // New templates start active, so the default look-ups and search find them at once; there is
    // no parameter to create one inactive.
    tpl.set_is_active(true);
    // Logging follows the insert, so a rejected record or a name already in use throws before
    // anything is reported as created.
    insertRecord(session(), tpl);
    m_moduleLogger->info("Created template: {} ({})", tpl.name(), tpl.category());
    return tpl;
}

EmailTemplate EmailTemplateRepository::clone_template(qint64 template_id, const QString& new_name) {
    // The source is only read. An unknown id throws before any write, and the copy goes through
    // the same insert as a new template, so its name must be free as well.
    auto source = get_by_id(template_id);
    if (!source)
        throw InvalidArgument(QStringLiteral("Template not found: %1").arg(template_id));
    EmailTemplate copy = source->clone(new_name);
    insertRecord(session(), copy);
    m_moduleLogger->info("Cloned template {} as '{}'", template_id, new_name);
    return copy;
}

bool EmailTemplateRepository::setActive(qint64 template_id, bool active) {
    // The flag is set on a loaded record, so an unknown id is noticed here and nothing is written.
    // A template already in the wanted state still returns true.
    auto tpl = get_by_id(template_id);
    if (!tpl)
        return false;
    tpl->set_is_active(active);
    // Records are values, not tracked by the session, so the change is written now; the caller still
    // decides with its commit or rollback.
    writeBack(session(), *tpl);
    if (active)
        m_moduleLogger->info("Activated template: {}", tpl->name());
    else
        m_moduleLogger->info("Deactivated template: {}", tpl->name());
    return true;
}

bool EmailTemplateRepository::deactivate(qint64 template_id) {
    return setActive(template_id, false);
}

bool EmailTemplateRepository::activate(qint64 template_id) {
    return setActive(template_id, true);
}

QMap<QString, qint64> EmailTemplateRepository::get_categories_with_counts() const {
    QMap<QString, qint64> counts;
    auto q = session().query("SELECT category, count(id) FROM email_templates WHERE is_active = 1 GROUP BY category");
    while (q.next())
        counts.insert(q.toText(0), q.toInt(1));
    return counts;
}

bool EmailTemplateRepository::name_exists(const QString& name, std::optional<qint64> exclude_id) const {
    // Lets a template keep its own name when it is edited: if template 5 is the only one called
    // "Welcome", the check with exclude_id 5 counts 0 and returns false, while without it the name
    // counts as in use.
    if (exclude_id)
        return scalar("SELECT count(*) FROM email_templates WHERE name = ? AND id <> ?",
                      {toSql(name), toSql(*exclude_id)}) > 0;
    return scalar("SELECT count(*) FROM email_templates WHERE name = ?", {toSql(name)}) > 0;
}

} // namespace vonnel
