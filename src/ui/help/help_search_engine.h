#pragma once

#include "ui/help/search_result.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace vonnel {

// An in-memory word index over the Markdown files below a folder, built on the first query.
class HelpSearchEngine {
public:
    explicit HelpSearchEngine(const QString& content_path);

    QString content_path() const { return m_contentPath; }
    bool is_indexed() const { return m_indexed; }

    void build_index();
    std::vector<SearchResult> search(const QString& query, int max_results = 20, double min_score = 0.1);
    QStringList get_suggestions(const QString& prefix, int max_suggestions = 10);
    void clear_index();

    // Runs of two or more letters a to z standing alone, from the lower-cased text, every occurrence.
    static QStringList terms(const QString& text);
    static QString topic_id_for(const QString& content_path, const QString& file_path);
    static QString clean_snippet(const QString& line);

private:
    struct Posting {
        int file; // index into m_files
        QString line;
        int line_number;
    };
    void indexFile(const QString& path);

    QString m_contentPath;
    QStringList m_files;
    QHash<QString, std::vector<Posting>> m_index;
    QStringList m_termOrder; // terms as indexing first met them
    QHash<QString, QString> m_titles;
    bool m_indexed = false;
};

} // namespace vonnel
