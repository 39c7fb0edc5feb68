#pragma once

#include "models/email_template.h"
#include "repositories/base_repository.h"

#include <QMap>
#include <optional>
#include <vector>

namespace vonnel {

// Stored e-mail templates. A category may be given as the member or as its stored text.
class EmailTemplateRepository : public BaseRepository<EmailTemplate> {
public:
    explicit EmailTemplateRepository(Session& session);

    // Exact and case-sensitive.
    std::optional<EmailTemplate> get_by_name(const QString& name) const;
    // By name.
    std::vector<EmailTemplate> get_by_category(TemplateCategory category, bool active_only = true) const;
    std::vector<EmailTemplate> get_by_category(const QString& category, bool active_only = true) const;
    // By category, then name.
    std::vector<EmailTemplate> get_active() const;
    std::vector<EmailTemplate> get_builtin() const;
    std::vector<EmailTemplate> get_custom() const;
    // Active templates whose name or description contains the query (ASCII case ignored), by name.
    std::vector<EmailTemplate> search(const QString& query, std::optional<QString> category = std::nullopt) const;
    std::vector<EmailTemplate> search(const QString& query, TemplateCategory category) const;
    // The record's errors pass through; a stored name fails with the database's IntegrityError.
    EmailTemplate create_template(const QString& name, const QString& category, const QString& html_body,
                                  const QString& subject_template = QString(),
                                  std::optional<QString> description = std::nullopt,
                                  std::optional<QString> preview_text = std::nullopt, bool is_builtin = false);
    EmailTemplate create_template(const QString& name, TemplateCategory category, const QString& html_body,
                                  const QString& subject_template = QString(),
                                  std::optional<QString> description = std::nullopt,
                                  std::optional<QString> preview_text = std::nullopt, bool is_builtin = false);
    // Throws InvalidArgument "Template not found: {template_id}".
    EmailTemplate clone_template(qint64 template_id, const QString& new_name);
    // False when no template has the id. The change is written in the caller's transaction at the call.
    bool deactivate(qint64 template_id);
    bool activate(qint64 template_id);
    // Active templates per category value; only categories that occur.
    QMap<QString, qint64> get_categories_with_counts() const;
    // Exact and case-sensitive.
    bool name_exists(const QString& name, std::optional<qint64> exclude_id = std::nullopt) const;

private:
    bool setActive(qint64 template_id, bool active);

    Logger m_moduleLogger;
};

} // namespace vonnel
