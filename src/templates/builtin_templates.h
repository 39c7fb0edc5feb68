#pragma once

#include "models/enums.h"

#include <QString>
#include <vector>

namespace vonnel {

// One ready-made e-mail template. The records are built once and shared: callers hold references or pointers
// into builtin_templates(), never copies they expect to be told apart by address alone.
struct BuiltinTemplate {
    QString name;
    TemplateCategory category = TemplateCategory::UPDATE;
    QString description;
    QString subject_template;
    QString preview_text;
    QString html_body;

    friend bool operator==(const BuiltinTemplate&, const BuiltinTemplate&) = default;
};

// The thirteen templates in gallery order; built on first call, the same objects for the life of the process.
const std::vector<BuiltinTemplate>& builtin_templates();

// The first template whose name equals the argument exactly (case-sensitive), or nullptr.
const BuiltinTemplate* get_template_by_name(const QString& name);
inline const BuiltinTemplate* find_builtin_template(const QString& name) {
    return get_template_by_name(name);
}

// The templates of one category in list order. The text overload compares the stored value exactly, so "Update"
// or an unknown value gives an empty list.
std::vector<const BuiltinTemplate*> get_templates_by_category(TemplateCategory category);
std::vector<const BuiltinTemplate*> get_templates_by_category(const QString& category);

} // namespace vonnel
