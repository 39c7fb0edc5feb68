#pragma once

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTextBrowser;

namespace vonnel {

class HelpSystem;
class SafeTextBrowser;

// The Markdown help system's window: topics, search with results, back, forward and home, and the topic
// as HTML from its own small converter. It renders whatever its help system announces.
class HelpBrowser : public QDialog {
    Q_OBJECT
public:
    explicit HelpBrowser(HelpSystem* help_system, QWidget* parent = nullptr);

    HelpSystem* help_system() const { return m_help; }
    std::optional<QString> current_topic() const { return m_currentTopic; }
    // Renders a topic; the history is not touched.
    void show_topic(const QString& topic_id);

    // Escapes the text, then converts the guide files' Markdown.
    static QString _markdown_to_html(const QString& markdown);
    // The text of the first level-one heading, or "Help".
    static QString first_heading(const QString& markdown);

    QLabel* title_label() const { return m_title; }
    QTextBrowser* content_view() const;
    QListWidget* topic_list() const { return m_topics; }
    QListWidget* results_list() const { return m_results; }
    QLabel* results_label() const { return m_resultsLabel; }
    QLineEdit* search_field() const { return m_search; }
    QPushButton* back_button() const { return m_back; }
    QPushButton* forward_button() const { return m_forward; }
    QPushButton* home_button() const { return m_home; }
    QPushButton* search_button() const { return m_searchButton; }

signals:
    void topic_selected(const QString& topic_id);

private:
    void buildUi();
    void runSearch();
    void onItemActivated(QListWidgetItem* item);
    void updateButtons();

    HelpSystem* m_help;
    std::optional<QString> m_currentTopic;
    QLabel* m_title = nullptr;
    SafeTextBrowser* m_content = nullptr;
    QListWidget* m_topics = nullptr;
    QListWidget* m_results = nullptr;
    QLabel* m_resultsLabel = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_forward = nullptr;
    QPushButton* m_home = nullptr;
    QPushButton* m_searchButton = nullptr;
};

} // namespace vonnel
