/*
 * Ranks Markdown files against a typed query and completes word prefixes, using an in-memory index
 * of the words on each line. The index is built on demand and then kept, so later changes on disk
 * stay unseen until it is built again. Indexed lines and queries are split by the same function,
 * as a word is found only in the form it was stored in. Postings name files by their position in
 * one list, so list and index must be filled and cleared together.
 */
#include "ui/help/help_search_engine.h"

#include "utils/logging.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

namespace vonnel {

namespace {

Logger logger() {
    static Logger l = get_logger("vonnel_app.ui.help.help_search_engine");
    return l;
}

// Combining marks count as word characters, so a letter with a separate accent does not split its
// word in two.
bool isWordChar(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

// For a file without a heading: "whats-new.md" gives "Whats New".
QString titleFromFileName(const QString& path) {
    QStringList words =
        QFileInfo(path).completeBaseName().replace(QLatin1Char('-'), QLatin1Char(' ')).split(QLatin1Char(' '));
    for (QString& w : words)
        if (!w.isEmpty())
            w = w.left(1).toUpper() + w.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

} // namespace

HelpSearchEngine::HelpSearchEngine(const QString& content_path) : m_contentPath(content_path) {
    logger()->debug("HelpSearchEngine initialized with path: {}", content_path);
}

// A run with a digit, underscore or accented letter is dropped whole: "step_2" gives nothing,
// while "don't" splits into "don" and a "t" too short to keep. Repeats are kept, so a word twice
// on a line scores twice.
QStringList HelpSearchEngine::terms(const QString& text) {
    const QString lower = text.toLower();
    QStringList out;
    const qsizetype n = lower.size();
    qsizetype i = 0;
    while (i < n) {
        if (!isWordChar(lower.at(i))) {
            ++i;
            continue;
        }
        // A whole run of word characters is a term only when it is all a to z.
        const qsizetype start = i;
        bool plain = true;
        while (i < n && isWordChar(lower.at(i))) {
            const char16_t c = lower.at(i).unicode();
            if (c < u'a' || c > u'z')
                plain = false;
            ++i;
        }
        if (plain && i - start >= 2)
            out << lower.mid(start, i - start);
    }
    return out;
}

// For example, "features/import/csv.md" becomes "import-csv".
QString HelpSearchEngine::topic_id_for(const QString& content_path, const QString& file_path) {
    QString rel = QDir(content_path).relativeFilePath(file_path);
    const qsizetype dot = rel.lastIndexOf(QLatin1Char('.'));
    // Only a dot in the file name starts a suffix; one in a folder name must not cut the path.
    if (dot > rel.lastIndexOf(QLatin1Char('/')))
        rel.truncate(dot);
    rel.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
    if (rel.startsWith(QLatin1String("features-")))
        rel.remove(0, 9);
    return rel;
}

QString HelpSearchEngine::clean_snippet(const QString& line) {
    QString s = line;
    for (const QChar c : {u'#', u'*', u'_', u'`', u'[', u']'})
        s.remove(c);
    // Trimmed after the marks are gone, as removing a heading's # leaves a space in front.
    s = s.trimmed();
    if (s.size() > 150)
        s = s.left(150) + QStringLiteral("...");
    return s;
}

void HelpSearchEngine::clear_index() {
    m_files.clear();
    m_index.clear();
    m_termOrder.clear();
    m_titles.clear();
    m_indexed = false;
}

void HelpSearchEngine::build_index() {
    clear_index();
    if (!QFileInfo(m_contentPath).isDir()) {
        logger()->warn("Help content path does not exist: {}", m_contentPath);
        // m_indexed stays false here, so the next search or suggestion looks for the folder again.
        return;
    }
    QStringList files;
    QDirIterator it(m_contentPath, {QStringLiteral("*.md")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    files.sort(); // a stable order, whatever the file system's
    for (const QString& f : files)
        indexFile(f);
    m_indexed = true;
    logger()->info("Built search index for {} files, {} unique terms", m_files.size(), m_termOrder.size());
}

void HelpSearchEngine::indexFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger()->warn("Failed to read file for indexing: {}: {}", path, file.errorString());
        return;
    }
    const QString text = QString::fromUtf8(file.readAll());
    // Taken before the append, so it equals the path's position in m_files.
    const int fileIndex = int(m_files.size());
    m_files << path;

    // Only a single # followed by a blank fits, so "## Setup" is not taken as the title; the first
    // match wins.
    static const QRegularExpression heading(QStringLiteral("^#[ \\t]+(.+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = heading.match(text);
    m_titles.insert(path, m.hasMatch() ? m.captured(1).trimmed() : titleFromFileName(path));

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QStringList found = terms(lines.at(n));
        if (found.isEmpty())
            continue;
        const QString trimmed = lines.at(n).trimmed();
        for (const QString& term : found) {
            auto slot = m_index.find(term);
            if (slot == m_index.end()) {
                slot = m_index.insert(term, {});
                m_termOrder << term;
            }
            slot->push_back({fileIndex, trimmed, n + 1});
        }
    }
}

std::vector<SearchResult> HelpSearchEngine::search(const QString& query, int max_results, double min_score) {
    if (!m_indexed)
        build_index();
    if (query.trimmed().isEmpty())
        return {};
    QStringList queryTerms = terms(query);
    queryTerms.removeDuplicates();
    if (queryTerms.isEmpty())
        return {};

    struct Entry {
        double score = 0;
        QString line;
        int number = 0;
    };
    QHash<int, Entry> entries;
    std::vector<int> order; // files in the order they began to score
    const QString wholeQuery = query.toLower();
    for (const QString& term : queryTerms) {
        const auto postings = m_index.constFind(term);
        if (postings == m_index.constEnd())
            continue;
        for (const Posting& p : *postings) {
            auto e = entries.find(p.file);
            if (e == entries.end()) {
                e = entries.insert(p.file, Entry{0, p.line, p.line_number});
                order.push_back(p.file);
            }
            // With the query "import contacts", the line "# Import Contacts" in a file of that
            // title gives 1 + 2 + 1.5 + 1 = 5.5 for each word, 11 in all.
            double word = 1.0;
            if (p.line.toLower().contains(wholeQuery))
                word += 2.0;
            if (m_titles.value(m_files.at(p.file)).toLower().contains(term))
                word += 1.5;
            if (p.line.startsWith(QLatin1Char('#')))
                word += 1.0;
            e->score += word;
            // The last posting with a bonus supplies the snippet; a file without bonuses keeps its
            // first posting.
            if (word > 1.0) {
                e->line = p.line;
                e->number = p.line_number;
            }
        }
    }
    if (entries.isEmpty())
        return {};
    // Scores are relative to the best file: totals of 11 and 5.5 become 1.0 and 0.5, and min_score
    // cuts on that scale. Each entry holds at least 1.0, so the divisor is never zero.
    double best = 0;
    for (const Entry& e : entries)
        best = std::max(best, e.score);

    std::vector<SearchResult> results;
    for (int file : order) {
        const Entry& e = entries[file];
        const double score = e.score / best;
        if (score < min_score)
            continue;
        const QString path = m_files.at(file);
        SearchResult r;
        r.topic_id = topic_id_for(m_contentPath, path);
        r.title = m_titles.value(path, r.topic_id);
        r.file_path = path;
        r.snippet = clean_snippet(e.line);
        r.score = score;
        r.line_number = e.number;
        results.push_back(std::move(r));
    }
    // Stable, so results that compare equal keep the order in which their files began to score.
    std::stable_sort(results.begin(), results.end());
    if (int(results.size()) > max_results)
        results.resize(size_t(std::max(0, max_results)));
    return results;
}

QStringList HelpSearchEngine::get_suggestions(const QString& prefix, int max_suggestions) {
    if (!m_indexed)
        build_index();
    if (prefix.size() < 2)
        return {};
    const QString lower = prefix.toLower();
    QStringList out;
    // The limit takes the terms met first while indexing; only those taken are then sorted.
    for (const QString& term : m_termOrder) {
        if (out.size() >= max_suggestions)
            break;
        if (term.startsWith(lower))
            out << term;
    }
    out.sort();
    return out;
}

} // namespace vonnel
