#pragma once

#include "ui/help/help_context.h"

#include <QHash>
#include <QSet>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace vonnel {

// Maps screens, dialogs and widget classes to topics of the Markdown help guide.
class ContextMapper {
public:
    // Registers the default contexts and widget mappings.
    ContextMapper();

    // A copy, in registration order.
    std::vector<HelpContext> contexts() const { return m_contexts; }
    void register_context(const HelpContext& context);
    void register_widget_mapping(const QString& class_name, const QString& context_id);
    std::optional<HelpContext> get_context(const QString& context_id) const;
    // By class name, then by base class names nearest first, then by object name.
    std::optional<HelpContext> get_context_for_widget(const QWidget* widget) const;
    std::vector<HelpContext> get_context_by_keyword(const QString& keyword) const;
    QSet<QString> get_all_topic_ids() const;

private:
    const HelpContext* find(const QString& context_id) const;

    std::vector<HelpContext> m_contexts;
    QHash<QString, QString> m_widgetMappings;
};

} // namespace vonnel
