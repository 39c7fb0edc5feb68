/*
 * Keeps tooltip contents in a table and the widgets they belong to in a separate hash, with the
 * widget id as the link between the two. The getters hand out copies, and the two signals carry
 * only an id, so a listener needs no pointer to a widget or a table entry.
 */
#pragma once

#include "ui/widgets/tooltip_config.h"
#include "ui/widgets/tooltip_content.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

namespace vonnel {

// Tooltip texts keyed by widget id, from tooltips.json or a built-in table.
class TooltipManager : public QObject {
    Q_OBJECT
public:
    explicit TooltipManager(const QString& content_path = QString(),
                            const std::optional<TooltipConfig>& config = std::nullopt, QObject* parent = nullptr);

    // The first that exists of the program's resources/tooltips/tooltips.json and the working folder's
    // src/resources/tooltips/tooltips.json; else the first.
    static QString default_content_path();
    static std::vector<TooltipContent> builtin_tooltips();

    TooltipConfig config() const { return m_config; }
    QString content_path() const { return m_contentPath; }
    // A copy of the whole table: changing it leaves the manager's own entries as they were.
    std::vector<TooltipContent> tooltips() const { return m_table; }
    bool is_whats_this_mode() const { return m_whatsThis; }

    void register_widget(QWidget* widget, const QString& widget_id, const QString& custom_text = QString());
    void unregister_widget(const QString& widget_id);
    std::optional<TooltipContent> get_tooltip_content(const QString& widget_id) const;
    void set_tooltip_content(const QString& widget_id, const QString& short_text, const QString& long_text = QString(),
                             const QString& example = QString(), const QString& help_topic = QString());
    void enter_whats_this_mode();
    void exit_whats_this_mode();
    void show_extended_tooltip(const QString& widget_id);
    void show_help_for_widget(const QString& widget_id);
    QStringList get_all_widget_ids() const;
    std::vector<TooltipContent> search_tooltips(const QString& query) const;

signals:
    void tooltip_shown(const QString& widget_id);
    void help_requested(const QString& topic_id);

private:
    void load();
    // m_table is a vector, so a pointer to one of its elements goes stale as soon as the table
    // grows or is replaced. Use the result at once and do not keep it.
    TooltipContent* find(const QString& widget_id);
    const TooltipContent* find(const QString& widget_id) const;

    TooltipConfig m_config;
    QString m_contentPath;
    std::vector<TooltipContent> m_table;
    // The widgets are watched, not owned. A QPointer turns null when its widget is destroyed but
    // its key stays in the hash, so an id that is found may still have no widget.
    QHash<QString, QPointer<QWidget>> m_widgets;
    bool m_whatsThis = false;
};

} // namespace vonnel
