#pragma once

#include "ui/help/context_mapper.h"
#include "ui/help/help_search_engine.h"

#include <QObject>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace vonnel {

// The Markdown help system: which file holds which topic, the topics shown with back and forward, context
// help through its mapper and searches through its engine. Topic ids name known topics or plain
// [a-z0-9-] file names, so no topic reads a file outside the content folder.
class HelpSystem : public QObject {
    Q_OBJECT
public:
    static constexpr int MAX_HISTORY = 50;

    explicit HelpSystem(const QString& content_path = QString(), QObject* parent = nullptr);

    QString help_content_path() const { return m_contentPath; }
    ContextMapper& context_mapper() { return m_mapper; }
    HelpSearchEngine& search_engine() { return m_engine; }
    QStringList history() const { return m_history; }
    int history_position() const { return m_position; }
    std::optional<HelpContext> current_context() const { return m_currentContext; }

    void show_help_for_widget(const QWidget* widget);
    void show_topic(const QString& topic_id);
    void show_context_help(const QString& context_id);
    std::vector<SearchResult> search(const QString& query);
    std::optional<QString> get_topic_content(const QString& topic_id) const;
    bool can_go_back() const;
    bool can_go_forward() const;
    std::optional<QString> go_back();
    std::optional<QString> go_forward();
    void clear_history();
    std::optional<QString> get_whats_new_content() const;
    static std::vector<std::pair<QString, QString>> get_available_topics();

    // The guide file of a known topic, relative to the content folder; empty for others.
    static QString mapped_file(const QString& topic_id);

signals:
    void help_requested(const QString& topic_id);
    void search_completed(const std::vector<vonnel::SearchResult>& results);

private:
    void addToHistory(const QString& topic_id);
    std::optional<QString> readInside(const QString& relative, const char* failureText) const;

    QString m_contentPath;
    ContextMapper m_mapper;
    HelpSearchEngine m_engine;
    QStringList m_history;
    int m_position = -1;
    std::optional<HelpContext> m_currentContext;
};

} // namespace vonnel
